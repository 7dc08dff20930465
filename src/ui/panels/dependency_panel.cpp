#include "ui/panels/dependency_panel.h"

#include "core/processes/process_manager.h"
#include "core/runtimes/runtime_manager.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/download_worker.h"
#include "ui/panels/software_card.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace vintrell {

std::function<bool()> DependencyPanel::running_instances_probe = [] { return ProcessManager::has_running_instances(); };

namespace {

// The download dialog has no cancel button; neither Escape nor the title bar
// closes it while the download runs.
class DownloadProgressDialog : public QProgressDialog {
public:
    explicit DownloadProgressDialog(QWidget* parent) : QProgressDialog(parent) {
        setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint & ~Qt::WindowContextHelpButtonHint);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QProgressDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

struct CardLayout {
    const char* title_key;
    const QString& software;
    bool collapsed;
};

}  // namespace

DependencyPanel::DependencyPanel(QWidget* parent)
    : Panel(parent), runtime_manager_(std::make_shared<RuntimeManager>()) {
    setObjectName(QStringLiteral("DependencyPanel"));
    auto* root = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addStretch();
    last_refresh_label_ = new QLabel(this);
    last_refresh_label_->setObjectName(QStringLiteral("LastRefreshLabel"));
    last_refresh_label_->setStyleSheet(QStringLiteral("color: gray; font-size: 11px;"));
    top->addWidget(last_refresh_label_);
    refresh_button_ = new QPushButton(this);
    refresh_button_->setObjectName(QStringLiteral("RefreshVersionsButton"));
    connect(refresh_button_, &QPushButton::clicked, this, [this] { refresh_all_cards(true); });
    top->addWidget(refresh_button_);
    root->addLayout(top);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    inner->setObjectName(QStringLiteral("DependencyCards"));
    auto* list = new QVBoxLayout(inner);
    list->setSpacing(20);
    const CardLayout layouts[] = {
        {"runtime_vintrell", RuntimeManager::SOFTWARE_VINTRELL, false},
        {"runtime_node", RuntimeManager::SOFTWARE_NODE, false},
        {"runtime_python", RuntimeManager::SOFTWARE_PYTHON, true},
        {"runtime_uv", RuntimeManager::SOFTWARE_UV, true},
    };
    for (const CardLayout& entry : layouts) {
        auto* card = new SoftwareCard(QString::fromLatin1(entry.title_key), entry.software, runtime_manager_, this,
                                      entry.collapsed, inner);
        cards_.append(card);
        list->addWidget(card);
    }
    list->addStretch();
    scroll->setWidget(inner);
    root->addWidget(scroll, 1);

    refresh_button_->setText(tr_("btn_refresh"));
    update_last_refresh_label();
}

DependencyPanel::~DependencyPanel() {
    if (download_worker_ != nullptr) shutdown();
}

SoftwareCard* DependencyPanel::card(const QString& software) const {
    for (SoftwareCard* c : cards_)
        if (c->software() == software) return c;
    return nullptr;
}

void DependencyPanel::start_download(const QString& software, const QString& version) {
    if (download_worker_ != nullptr) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_download_busy"));
        return;
    }
    current_download_software_ = software;
    current_download_version_ = version;
    current_stage_.clear();
    meter_.reset();

    auto* dialog = new DownloadProgressDialog(window());
    dialog->setObjectName(QStringLiteral("DownloadProgressDialog"));
    dialog->setLabelText(tr_("status_downloading", {{"version", version}}));
    dialog->setRange(0, 0);
    dialog->setWindowTitle(tr_("btn_downloading"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setCancelButton(nullptr);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumWidth(440);
    progress_dialog_ = dialog;
    dialog->show();

    // The worker is parentless: it deletes itself once its thread has ended, so
    // that it is never destroyed while still running.
    auto* worker = new DownloadWorker(runtime_manager_, software, version);
    connect(worker, &DownloadWorker::stage_changed, this, &DependencyPanel::on_download_stage, Qt::QueuedConnection);
    connect(worker, &DownloadWorker::progress, this, &DependencyPanel::on_download_progress, Qt::QueuedConnection);
    connect(worker, &DownloadWorker::completed, this, &DependencyPanel::on_download_finished, Qt::QueuedConnection);
    connect(worker, &DownloadWorker::error, this, &DependencyPanel::on_download_error, Qt::QueuedConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    download_worker_ = worker;
    worker->start();

    refresh_all_cards();
}

bool DependencyPanel::is_downloading_version(const QString& software, const QString& version) const {
    return download_worker_ != nullptr && current_download_software_ == software &&
           current_download_version_ == version;
}

void DependencyPanel::on_download_stage(const QString& stage) {
    current_stage_ = stage;
    if (stage != QStringLiteral("download")) meter_.reset();
}

void DependencyPanel::on_download_progress(qint64 current, qint64 total, const QString& message) {
    if (progress_dialog_ == nullptr) return;
    if (current_stage_ == QStringLiteral("download")) meter_.record(current, total);
    QProgressDialog* dialog = progress_dialog_;
    dialog->setLabelText(progress_label(current, message));
    if (total > 0 && current >= 0) {
        if (dialog->maximum() == 0) dialog->setRange(0, 100);
        // Last: a modal progress dialog handles pending events inside setValue, and
        // the download may end there, closing the dialog.
        dialog->setValue(int(std::clamp<qint64>(current * 100 / total, 0, 100)));
    } else {
        dialog->setRange(0, 0);
    }
}

QString DependencyPanel::progress_label(qint64 current, const QString& message) const {
    QString text = message.isEmpty() ? tr_("status_downloading", {{"version", current_download_version_}}) : message;
    if (current_stage_ != QStringLiteral("download") || current < 0 || !meter_.active()) return text;
    return text + QLatin1Char('\n') + meter_.summary();
}

void DependencyPanel::finish_download() {
    if (progress_dialog_ != nullptr) {
        progress_dialog_->hide();
        progress_dialog_->deleteLater();
        progress_dialog_ = nullptr;
    }
    current_download_software_.clear();
    current_download_version_.clear();
    current_stage_.clear();
    meter_.reset();
    download_worker_ = nullptr;
}

void DependencyPanel::on_download_finished() {
    finish_download();
    refresh_all_cards();
    Dialogs::information(this, tr_("title_success"), tr_("msg_download_complete"));
}

void DependencyPanel::on_download_error(const QString& error_text) {
    finish_download();
    refresh_all_cards();
    Dialogs::critical(this, tr_("title_error"), tr_("msg_download_failed", {{"error", error_text}}));
}

void DependencyPanel::set_default_version(const QString& software, const QString& version) {
    try {
        runtime_manager_->set_default_version(software, version);
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"),
                          tr_("msg_set_default_failed", {{"error", QString::fromUtf8(e.what())}}));
        return;
    }
    QString message = tr_("msg_set_default_success", {{"version", version}});
    bool running = false;
    try {
        running = running_instances_probe();
    } catch (...) {
        running = false;
    }
    // Running gateways keep the runtime they were started with.
    if (running) message += QLatin1Char('\n') + tr_("msg_default_restart_hint");
    refresh_all_cards();
    Dialogs::information(this, tr_("title_success"), message);
}

void DependencyPanel::refresh_all_cards(bool force_remote_refresh) {
    if (force_remote_refresh) {
        // The fetch blocks for at most its time-out; keep the button from being pressed again meanwhile.
        refresh_button_->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            runtime_manager_->refresh_available_versions(RuntimeManager::SOFTWARE_VINTRELL);
        } catch (...) {
            // A failed fetch already leaves an empty list behind.
        }
        QApplication::restoreOverrideCursor();
        refresh_button_->setEnabled(true);
    }
    update_last_refresh_label();
    for (SoftwareCard* c : cards_) c->refresh_ui();
}

void DependencyPanel::update_last_refresh_label() {
    const auto stamp = runtime_manager_->get_available_versions_refreshed_at(RuntimeManager::SOFTWARE_VINTRELL);
    last_refresh_label_->setText(stamp.has_value() ? tr_("lbl_vintrell_last_refresh", {{"time", *stamp}})
                                                   : tr_("lbl_vintrell_last_refresh_never"));
}

void DependencyPanel::update_ui_texts() {
    refresh_button_->setText(tr_("btn_refresh"));
    if (progress_dialog_ != nullptr) progress_dialog_->setWindowTitle(tr_("btn_downloading"));
    update_last_refresh_label();
    refresh_all_cards();
}

void DependencyPanel::shutdown() {
    DownloadWorker* worker = download_worker_;
    finish_download();
    if (worker == nullptr) return;
    // Nothing the worker still reports may reach the panel now.
    disconnect(worker, nullptr, this, nullptr);
    if (worker->isRunning()) {
        worker->requestInterruption();
        // The install stops between two chunks; a worker that is still busy after
        // both waits is left to end on its own and delete itself.
        if (!worker->wait(STOP_WAIT_MS)) worker->wait(END_WAIT_MS);
    }
}

}  // namespace vintrell
