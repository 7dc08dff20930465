#include "ui/panels/dependency_panel.h"

#include "core/processes/process_manager.h"
#include "core/runtimes/runtime_manager.h"
#include "ui/deferred_page.h"
#include "ui/dialogs.h"
#include "ui/focus_order.h"
#include "ui/i18n.h"
#include "ui/panels/download_worker.h"
#include "ui/panels/release_list_worker.h"
#include "ui/panels/software_card.h"
#include "ui/progress_texts.h"
#include "ui/widget_style.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace vintrell {

std::function<bool()> DependencyPanel::running_instances_probe = [] { return ProcessManager::has_running_instances(); };

namespace {

// The download dialog stays open until the download has ended: its Cancel
// button, Escape and the title bar's close button only ask for the end (the
// panel then waits for the install to stop and clean up).
class DownloadProgressDialog : public QProgressDialog {
public:
    explicit DownloadProgressDialog(QWidget* parent) : QProgressDialog(parent) {
        setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
        // QProgressDialog would hide itself at once. It connects the two by name (Qt 6.4);
        // the second form covers a Qt that connects them by member function.
        disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
        disconnect(this, &QProgressDialog::canceled, this, &QProgressDialog::cancel);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            Q_EMIT canceled();
            return;
        }
        QProgressDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        Q_EMIT canceled();
    }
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
    last_refresh_label_->setStyleSheet(QStringLiteral("font-size: 11px;"));
    widget_style::set_tone(last_refresh_label_, widget_style::Tone::Secondary);
    top->addWidget(last_refresh_label_);
    refresh_button_ = new QPushButton(this);
    refresh_button_->setObjectName(QStringLiteral("RefreshVersionsButton"));
    connect(refresh_button_, &QPushButton::clicked, this, [this] { refresh_all_cards(true); });
    top->addWidget(refresh_button_);
    root->addLayout(top);

    // A failed fetch of the release list says why, under the line with the time of the
    // list that is still shown.
    refresh_error_label_ = new QLabel(this);
    refresh_error_label_->setObjectName(QStringLiteral("RefreshErrorLabel"));
    refresh_error_label_->setStyleSheet(QStringLiteral("font-size: 11px;"));
    widget_style::set_tone(refresh_error_label_, widget_style::Tone::Danger);
    refresh_error_label_->setTextFormat(Qt::PlainText);
    refresh_error_label_->setWordWrap(true);
    refresh_error_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    refresh_error_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    refresh_error_label_->setVisible(false);
    root->addWidget(refresh_error_label_);

    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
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

    update_refresh_button();
    update_last_refresh_label();
    // The installed and offered versions are read and the cards filled when the page is
    // first shown.
    deferred_page::defer_until_shown(this, [this] {
        for (SoftwareCard* c : cards_) c->refresh_ui();
    });
}

DependencyPanel::~DependencyPanel() {
    if (download_worker_ != nullptr || release_worker_ != nullptr) shutdown();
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
    cancel_requested_ = false;
    meter_.reset();

    auto* dialog = new DownloadProgressDialog(window());
    dialog->setObjectName(QStringLiteral("DownloadProgressDialog"));
    dialog->setLabelText(tr_("status_downloading", {{"version", version}}));
    dialog->setRange(0, 0);
    dialog->setWindowTitle(tr_("btn_downloading"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setCancelButtonText(tr_("btn_cancel"));
    connect(dialog, &QProgressDialog::canceled, this, &DependencyPanel::cancel_download);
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
    connect(worker, &DownloadWorker::network_error, this, &DependencyPanel::on_download_network_error,
            Qt::QueuedConnection);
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
    // Once a cancel is asked for, the dialog says so until the install has stopped.
    if (progress_dialog_ == nullptr || cancel_requested_) return;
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
    QString text = message.isEmpty() ? tr_("status_downloading", {{"version", current_download_version_}})
                                     : progress_texts::install_progress(message).text();
    if (current_stage_ != QStringLiteral("download") || current < 0 || !meter_.active()) return text;
    return text + QLatin1Char('\n') + meter_.summary();
}

void DependencyPanel::cancel_download() {
    if (download_worker_ == nullptr || cancel_requested_) return;
    cancel_requested_ = true;
    download_worker_->requestInterruption();
    if (QProgressDialog* dialog = progress_dialog_) {
        dialog->setLabelText(tr_("status_cancelling_download", {{"version", current_download_version_}}));
        dialog->setRange(0, 0);
        if (auto* button = dialog->findChild<QPushButton*>()) button->setEnabled(false);
    }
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
    cancel_requested_ = false;
    meter_.reset();
    download_worker_ = nullptr;
}

void DependencyPanel::on_download_finished() {
    finish_download();
    refresh_all_cards();
    Dialogs::information(this, tr_("title_success"), tr_("msg_download_complete"));
}

void DependencyPanel::on_download_error(const QString& error_text) {
    const bool cancelled = cancel_requested_;
    finish_download();
    refresh_all_cards();
    // A cancelled install has removed what it wrote; the row offers the download again.
    if (cancelled) return;
    Dialogs::critical(this, tr_("title_error"), tr_("msg_download_failed", {{"error", error_text}}));
}

void DependencyPanel::on_download_network_error(const QString& error_text) {
    const QString version = current_download_version_;
    if (cancel_requested_) {
        on_download_error(error_text);
        return;
    }
    finish_download();
    refresh_all_cards();
    // The usual cause is a network that reaches GitHub or nodejs.org only through a
    // proxy or mirror: say so plainly, keep the network layer's text as details, and
    // lead to the settings that hold the proxy and mirror when that page exists.
    const bool settings = sibling_panel(QStringLiteral("advanced")) != nullptr;
    if (Dialogs::critical_with_details(this, tr_("title_error"), tr_("msg_download_network_failed", {{"version", version}}),
                                       error_text, settings ? tr_("btn_open_settings") : QString()))
        Q_EMIT navigate_to_panel(QStringLiteral("advanced"));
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
    if (force_remote_refresh) start_release_refresh();
    update_last_refresh_label();
    // Rebuilding the cards takes away the button that had the focus, and the focus moving on
    // would scroll to wherever it lands: the focus stays where it was (on the rebuilt
    // button, or near it) and the page where the user had it.
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int position = bar->value();
    focus_order::FocusKeeper focus(scroll_->widget());
    for (SoftwareCard* c : cards_) c->refresh_ui();
    scroll_->widget()->layout()->activate();
    focus.restore();
    bar->setValue(position);
}

void DependencyPanel::start_release_refresh() {
    if (release_worker_ != nullptr) return;
    // The fetch may take up to its time-out: it runs on its own thread, and the list
    // shown meanwhile is the one from the last fetch.
    auto* worker = new ReleaseListWorker;
    connect(worker, &ReleaseListWorker::fetched, this, &DependencyPanel::on_release_list_fetched, Qt::QueuedConnection);
    connect(worker, &ReleaseListWorker::failed, this, &DependencyPanel::on_release_list_failed, Qt::QueuedConnection);
    // Parentless, like the download worker: it deletes itself once its thread has ended.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    release_worker_ = worker;
    update_refresh_button();
    worker->start();
}

void DependencyPanel::finish_release_refresh() {
    if (release_worker_ != nullptr) disconnect(release_worker_, nullptr, this, nullptr);
    release_worker_ = nullptr;
    update_refresh_button();
}

void DependencyPanel::on_release_list_fetched(const VersionList& versions) {
    finish_release_refresh();
    runtime_manager_->set_fetched_versions(RuntimeManager::SOFTWARE_VINTRELL, versions);
    refresh_error_.clear();
    refresh_all_cards();
}

void DependencyPanel::on_release_list_failed(const QString& reason) {
    finish_release_refresh();
    // The list and its time stay as they were; the failure is told beside them.
    refresh_error_ = reason;
    refresh_all_cards();
}

void DependencyPanel::update_refresh_button() {
    const bool fetching = release_worker_ != nullptr;
    refresh_button_->setEnabled(!fetching);
    refresh_button_->setText(fetching ? tr_("btn_refreshing") : tr_("btn_refresh"));
}

void DependencyPanel::update_last_refresh_label() {
    const auto stamp = runtime_manager_->get_available_versions_refreshed_at(RuntimeManager::SOFTWARE_VINTRELL);
    last_refresh_label_->setText(stamp.has_value() ? tr_("lbl_vintrell_last_refresh", {{"time", *stamp}})
                                                   : tr_("lbl_vintrell_last_refresh_never"));
    refresh_error_label_->setVisible(!refresh_error_.isEmpty());
    if (!refresh_error_.isEmpty())
        refresh_error_label_->setText(tr_("msg_vintrell_refresh_failed", {{"error", refresh_error_}}));
}

void DependencyPanel::update_ui_texts() {
    update_refresh_button();
    if (progress_dialog_ != nullptr) {
        progress_dialog_->setWindowTitle(tr_("btn_downloading"));
        progress_dialog_->setCancelButtonText(tr_("btn_cancel"));
    }
    refresh_all_cards();
}

void DependencyPanel::shutdown() {
    WorkerThread* release = release_worker_;
    finish_release_refresh();
    DownloadWorker* download = download_worker_;
    finish_download();
    // Nothing the workers still report may reach the panel now.
    for (WorkerThread* worker : {release, static_cast<WorkerThread*>(download)})
        if (worker != nullptr) disconnect(worker, nullptr, this, nullptr);
    // Both stop between two chunks, or within a tenth of a second while no data comes.
    for (WorkerThread* worker : {release, static_cast<WorkerThread*>(download)})
        if (worker != nullptr && worker->isRunning()) worker->requestInterruption();
    // A worker that is still busy after both waits is left to end on its own and delete itself.
    for (WorkerThread* worker : {release, static_cast<WorkerThread*>(download)})
        if (worker != nullptr && worker->isRunning() && !worker->wait_for_end(STOP_WAIT_MS)) worker->wait_for_end(END_WAIT_MS);
}

}  // namespace vintrell
