/*
 * Builds the launcher's first-run page: six step rows, a status line and a row of outside links.
 * evaluate() reads the runtime manager, the sample instance's directory and its process status
 * into three done flags. refresh_status() runs from the constructor, a repeating timer and the end
 * of each action, and turns those flags and the running tasks into labels, enabled buttons and the
 * status line. Installing dependencies and creating the sample run on worker threads; their
 * completion or error clears the worker pointer, shows a dialog and refreshes. The other steps
 * emit navigate_to_tab or open addresses, and shutdown() stops the timer and detaches and waits
 * for both workers.
 */
#include "ui/panels/onboard_panel.h"

#include "core/instances/instance_env.h"
#include "core/processes/process_manager.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/instance_panel.h"
#include "ui/widget_style.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace vintrell {

namespace {

// A done step's texts take the theme's secondary colour (a fixed gray would not be readable
// on the dark look); the sizes are the step's own.
const char* const kStepTitleStyle = "font-size: 15px; font-weight: 600;";
// _apply_step_style compares a label's current sheet against these exact strings, so the two must
// stay unchanged for that comparison to hold.
const char* const kStepStatusStyle = "font-size: 14px;";

QLabel* make_label(QWidget* parent, const char* object_name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(object_name));
    // Plain text keeps translated texts and error messages that contain "<" from being read as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* make_button(QWidget* parent, const char* object_name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(object_name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A button that leads out of the launcher: drawn as a link in the theme's accent colour, so
// that the steps' buttons stand out.
QPushButton* make_link_button(QWidget* parent, const char* object_name) {
    QPushButton* button = make_button(parent, object_name);
    button->setFlat(true);
    // A zero min-height and a transparent hover keep these links compact and free of a button
    // background.
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 0px; min-height: 0px; }"
                                         "QPushButton:hover { background: transparent; text-decoration: underline; }"));
    return button;
}

QProgressBar* make_bar(QWidget* parent, const char* object_name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QLatin1String(object_name));
    // Each bar starts hidden at 0 of 100. A worker's percentage signal drives it, and it is shown
    // only while that worker runs.
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setVisible(false);
    return bar;
}

QString what_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

OnboardPanel::OnboardPanel(QWidget* parent) : Panel(parent) {
    setObjectName(QStringLiteral("OnboardPanel"));
    // The widgets must exist before the texts are set and before the first refresh_status reaches
    // them.
    build_widgets();
    update_fixed_texts();
    lbl_status_->setText(tr_("status_ready"));

    // The timer belongs to the panel and re-runs refresh_status every REFRESH_INTERVAL_MS, so the
    // flags follow state the panel did not change itself.
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(REFRESH_INTERVAL_MS);
    connect(refresh_timer_, &QTimer::timeout, this, &OnboardPanel::refresh_status);
    refresh_timer_->start();
    refresh_status();
}

// shutdown() returns at once when it has already run, so an earlier explicit call makes this one
// harmless.
OnboardPanel::~OnboardPanel() { shutdown(); }

// ---------------------------------------------------------------- widgets and texts

QWidget* OnboardPanel::add_step_row(QLayout* layout, QLabel*& title, const char* title_name) {
    // The title label is handed back through the reference, so the caller's member points at it
    // after this call.
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("OnboardStepRow"));
    // A framed strip with the step's title at the left and its controls at the right.
    widget_style::make_card(row);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(10, 8, 10, 8);
    title = make_label(row, title_name);
    row_layout->addWidget(title);
    // The stretch sits between the title and whatever the caller adds later, pushing those
    // controls to the right end.
    row_layout->addStretch();
    layout->addWidget(row);
    return row;
}

void OnboardPanel::build_widgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);

    lbl_title_ = make_label(this, "lbl_title");
    lbl_title_->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(lbl_title_);

    lbl_desc_ = make_label(this, "lbl_desc");
    lbl_desc_->setWordWrap(true);
    layout->addWidget(lbl_desc_);

    btn_wiki_ = make_link_button(this, "btn_wiki");
    connect(btn_wiki_, &QPushButton::clicked, this, [this] { open_url(QLatin1String(onboard_links::PROJECT_PAGE)); });
    layout->addWidget(btn_wiki_, 0, Qt::AlignLeft);
    layout->addSpacing(12);

    // 1. Dependencies.
    QWidget* row = add_step_row(layout, lbl_step_dep_, "lbl_step_dep");
    lbl_dep_status_ = make_label(row, "lbl_dep_status");
    btn_install_deps_ = make_button(row, "btn_install_deps");
    connect(btn_install_deps_, &QPushButton::clicked, this, &OnboardPanel::install_dependencies);
    row->layout()->addWidget(lbl_dep_status_);
    row->layout()->addWidget(btn_install_deps_);
    // The bar belongs to the panel and sits below its row in the main layout rather than inside
    // the row.
    progress_dep_ = make_bar(this, "progress_dep");
    layout->addWidget(progress_dep_);

    // 2. The sample instance.
    row = add_step_row(layout, lbl_step_sample_, "lbl_step_sample");
    lbl_sample_status_ = make_label(row, "lbl_sample_status");
    btn_create_sample_ = make_button(row, "btn_create_sample");
    connect(btn_create_sample_, &QPushButton::clicked, this, &OnboardPanel::create_sample);
    row->layout()->addWidget(lbl_sample_status_);
    row->layout()->addWidget(btn_create_sample_);
    progress_sample_ = make_bar(this, "progress_sample");
    layout->addWidget(progress_sample_);

    // 3. A model.
    row = add_step_row(layout, lbl_step_model_, "lbl_step_model");
    // Steps 3, 4 and 6 have no done state, so their titles are styled once here. Steps 1, 2 and 5
    // are restyled by _apply_step_style on every refresh.
    lbl_step_model_->setStyleSheet(QLatin1String(kStepTitleStyle));
    btn_open_llamacpp_ = make_button(row, "btn_open_llamacpp");
    btn_open_model_switch_ = make_button(row, "btn_open_model_switch");
    connect(btn_open_llamacpp_, &QPushButton::clicked, this, &OnboardPanel::open_llamacpp_tab);
    connect(btn_open_model_switch_, &QPushButton::clicked, this, &OnboardPanel::open_model_switch_tab);
    row->layout()->addWidget(btn_open_llamacpp_);
    row->layout()->addWidget(btn_open_model_switch_);

    // 4. Channels.
    row = add_step_row(layout, lbl_step_channel_, "lbl_step_channel");
    lbl_step_channel_->setStyleSheet(QLatin1String(kStepTitleStyle));
    btn_open_channel_config_ = make_button(row, "btn_open_channel_config");
    connect(btn_open_channel_config_, &QPushButton::clicked, this, &OnboardPanel::open_channel_config_tab);
    row->layout()->addWidget(btn_open_channel_config_);

    // 5. Start.
    row = add_step_row(layout, lbl_step_start_, "lbl_step_start");
    lbl_start_status_ = make_label(row, "lbl_start_status");
    btn_start_sample_ = make_button(row, "btn_start_sample");
    connect(btn_start_sample_, &QPushButton::clicked, this, &OnboardPanel::start_sample_instance);
    row->layout()->addWidget(lbl_start_status_);
    row->layout()->addWidget(btn_start_sample_);

    // 6. The web UI.
    row = add_step_row(layout, lbl_step_webui_, "lbl_step_webui");
    lbl_step_webui_->setStyleSheet(QLatin1String(kStepTitleStyle));
    btn_open_webui_ = make_button(row, "btn_open_webui");
    connect(btn_open_webui_, &QPushButton::clicked, this, &OnboardPanel::open_sample_webui);
    row->layout()->addWidget(btn_open_webui_);

    layout->addSpacing(8);
    lbl_status_ = make_label(this, "lbl_status");
    lbl_status_->setWordWrap(true);
    layout->addWidget(lbl_status_);
    // The stretch keeps the steps at the top and pushes the support links to the bottom.
    layout->addStretch();
    layout->addSpacing(10);

    lbl_support_ = make_label(this, "lbl_support");
    lbl_support_->setStyleSheet(QLatin1String(kStepTitleStyle));
    layout->addWidget(lbl_support_);
    auto* support = new QHBoxLayout;
    btn_afdian_ = make_link_button(this, "btn_afdian");
    btn_bilibili_ = make_link_button(this, "btn_bilibili");
    btn_kofi_ = make_link_button(this, "btn_kofi");
    connect(btn_afdian_, &QPushButton::clicked, this, [this] { open_url(QLatin1String(onboard_links::SUPPORT_AFDIAN)); });
    connect(btn_bilibili_, &QPushButton::clicked, this,
            [this] { open_url(QLatin1String(onboard_links::SUPPORT_BILIBILI)); });
    connect(btn_kofi_, &QPushButton::clicked, this, [this] { open_url(QLatin1String(onboard_links::SUPPORT_KOFI)); });
    support->setSpacing(24);
    support->addWidget(btn_afdian_);
    support->addWidget(btn_bilibili_);
    support->addWidget(btn_kofi_);
    support->addStretch();
    layout->addLayout(support);
}

// Only the texts that never depend on state are set here; refresh_status sets the state-dependent
// ones.
void OnboardPanel::update_fixed_texts() {
    lbl_title_->setText(tr_("onboard_title"));
    lbl_desc_->setText(tr_("onboard_desc"));
    btn_wiki_->setText(tr_("onboard_btn_wiki"));
    lbl_step_dep_->setText(tr_("onboard_step_dependencies"));
    lbl_step_sample_->setText(tr_("onboard_step_sample"));
    lbl_step_model_->setText(tr_("onboard_step_model"));
    lbl_step_channel_->setText(tr_("onboard_step_channels"));
    lbl_step_start_->setText(tr_("onboard_step_start_instance"));
    lbl_step_webui_->setText(tr_("onboard_step_open_webui"));
    btn_open_llamacpp_->setText(tr_("onboard_btn_config_llamacpp"));
    btn_open_model_switch_->setText(tr_("onboard_btn_config_model"));
    btn_open_channel_config_->setText(tr_("onboard_btn_config_channels"));
    btn_open_webui_->setText(tr_("onboard_btn_open_webui"));
    lbl_support_->setText(tr_("onboard_support_title"));
    btn_afdian_->setText(tr_("onboard_btn_afdian"));
    btn_bilibili_->setText(tr_("onboard_btn_bilibili"));
    btn_kofi_->setText(tr_("onboard_btn_kofi"));
}

void OnboardPanel::update_ui_texts() {
    update_fixed_texts();
    // Refreshing after a language change rewrites the state texts in the new language too.
    refresh_status();
}

void OnboardPanel::set_status_line(const QString& text) { lbl_status_->setText(text); }

void OnboardPanel::_apply_step_style(QLabel* title, QLabel* status, bool done) {
    // A new style sheet polishes the widget again: leave an unchanged one alone.
    const auto apply = [done](QLabel* label, const char* style) {
        // Skipping an equal sheet avoids a repolish on every timer tick.
        if (label->styleSheet() != QLatin1String(style)) label->setStyleSheet(QLatin1String(style));
        widget_style::set_tone(label, done ? widget_style::Tone::Secondary : widget_style::Tone::Normal);
    };
    apply(title, kStepTitleStyle);
    apply(status, kStepStatusStyle);
}

// ---------------------------------------------------------------- the steps

void OnboardPanel::evaluate() {
    // The running flag is taken first so the sample's directory can be judged with it.
    const bool sample_running = sample_worker_ != nullptr && sample_worker_->isRunning();
    const RuntimeManager runtimes;
    // The dependencies count as done only when both pieces of software have a default version.
    dependencies_done_ = runtimes.get_default_version(RuntimeManager::SOFTWARE_NODE).has_value() &&
                         runtimes.get_default_version(RuntimeManager::SOFTWARE_VINTRELL).has_value();
    // A sample that is still being made is not there yet, although its directory is.
    sample_done_ = !sample_running && QFileInfo(Config::get_instance_path(SAMPLE_INSTANCE_NAME)).isDir();
    // This depends on sample_done_, so a running process under the sample's name counts only once
    // creation has finished.
    start_done_ = sample_done_ && ProcessManager::get_status(SAMPLE_INSTANCE_NAME) == ProcessManager::STATUS_RUNNING;
}

void OnboardPanel::refresh_status() {
    const bool dep_running = dep_worker_ != nullptr && dep_worker_->isRunning();
    const bool sample_running = sample_worker_ != nullptr && sample_worker_->isRunning();
    evaluate();

    const QString done_text = tr_("onboard_step_done");
    const QString pending_text = tr_("onboard_step_pending");

    // A running task wins over done, and done wins over pending.
    lbl_dep_status_->setText(dep_running ? tr_("onboard_btn_installing") : dependencies_done_ ? done_text : pending_text);
    btn_install_deps_->setEnabled(!dep_running && !dependencies_done_);
    btn_install_deps_->setText(dep_running          ? tr_("onboard_btn_installing")
                               : dependencies_done_ ? tr_("onboard_done")
                                                    : tr_("onboard_btn_install_dependencies"));

    lbl_sample_status_->setText(sample_running ? tr_("onboard_btn_creating") : sample_done_ ? done_text : pending_text);
    // Creating the sample also requires the dependencies, so this button stays off until step 1 is
    // done.
    btn_create_sample_->setEnabled(!sample_running && !sample_done_ && dependencies_done_);
    btn_create_sample_->setText(sample_running ? tr_("onboard_btn_creating")
                                : sample_done_ ? tr_("onboard_done")
                                               : tr_("onboard_btn_create_sample"));

    lbl_start_status_->setText(start_done_ ? done_text : pending_text);
    btn_start_sample_->setEnabled(sample_done_ && !start_done_);
    btn_start_sample_->setText(start_done_ ? tr_("onboard_done") : tr_("onboard_btn_start_instance"));

    btn_open_llamacpp_->setEnabled(sample_done_);
    btn_open_model_switch_->setEnabled(sample_done_);
    btn_open_channel_config_->setEnabled(sample_done_);
    btn_open_webui_->setEnabled(start_done_);

    _apply_step_style(lbl_step_dep_, lbl_dep_status_, dependencies_done_);
    _apply_step_style(lbl_step_sample_, lbl_sample_status_, sample_done_);
    _apply_step_style(lbl_step_start_, lbl_start_status_, start_done_);

    // While the dependencies install, the line shows what the task reports.
    if (dep_running) return;
    // The branches are tried in order. With dependencies and sample done but the instance stopped,
    // the first four fail and the last hint shows.
    if (sample_running)
        set_status_line(tr_("onboard_status_creating_sample", {{QStringLiteral("name"), SAMPLE_INSTANCE_NAME}}));
    else if (dependencies_done_ && sample_done_ && start_done_)
        set_status_line(tr_("onboard_all_done"));
    else if (!dependencies_done_)
        set_status_line(tr_("onboard_hint_install_dependencies"));
    else if (!sample_done_)
        set_status_line(tr_("onboard_hint_create_sample"));
    else
        set_status_line(tr_("onboard_hint_configure_before_start"));
}

// ---------------------------------------------------------------- dependencies

void OnboardPanel::install_dependencies() {
    // This guard blocks a second concurrent install and any start after shutdown.
    if (shut_down_ || dep_worker_ != nullptr) return;
    // Parentless: the worker deletes itself once its thread has ended, never while it runs.
    auto* worker = new InstallDependenciesWorker;
    // The worker is deleted only after its thread has finished, which also turns the pointer
    // member back to null.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &InstallDependenciesWorker::progress, this, &OnboardPanel::on_dep_progress);
    connect(worker, &InstallDependenciesWorker::transfer_progress, this, &OnboardPanel::on_dep_transfer);
    // The percentage goes straight to the bar, which is why shutdown() also disconnects the bars.
    connect(worker, &InstallDependenciesWorker::progress_percentage, progress_dep_, &QProgressBar::setValue);
    connect(worker, &InstallDependenciesWorker::completed, this, &OnboardPanel::on_dep_completed);
    connect(worker, &InstallDependenciesWorker::error, this, &OnboardPanel::on_dep_error);
    // The pointer is set before the start and refresh_status runs after it, so the refresh sees a
    // running task.
    dep_worker_ = worker;
    // Old text and meter readings are cleared so a new run does not show the previous run's
    // figures.
    dep_progress_text_.clear();
    dep_meter_.reset();
    worker->start();
    progress_dep_->setValue(0);
    progress_dep_->show();
    refresh_status();
}

void OnboardPanel::on_dep_progress(const QString& text) {
    dep_progress_text_ = text;
    // Each new phase restarts the meter, so its summary covers only the transfer after the latest
    // phase text.
    dep_meter_.reset();
    set_status_line(text);
}

void OnboardPanel::on_dep_transfer(qint64 received, qint64 total) {
    dep_meter_.record(received, total);
    // The line shows the phase text, then on a second line the meter's summary.
    set_status_line(dep_progress_text_ + QLatin1Char('\n') + dep_meter_.summary());
}

void OnboardPanel::on_dep_completed() {
    // The pointer is cleared before the dialog, so refresh_status sees no running task and the
    // button can be used again if needed.
    dep_worker_ = nullptr;
    progress_dep_->hide();
    Dialogs::information(this, tr_("title_success"), tr_("onboard_msg_dependencies_done"));
    Q_EMIT dependencies_ready();
    refresh_status();
}

void OnboardPanel::on_dep_error(const QString& message) {
    dep_worker_ = nullptr;
    progress_dep_->hide();
    Dialogs::critical(this, tr_("title_error"), tr_("onboard_msg_dependencies_failed", {{QStringLiteral("error"), message}}));
    refresh_status();
}

// ---------------------------------------------------------------- the sample instance

void OnboardPanel::create_sample() {
    if (shut_down_) return;
    // Fresh flags are read here rather than the ones from the last timer tick.
    evaluate();
    if (!dependencies_done_) {
        Dialogs::warning(this, tr_("title_warning"), tr_("onboard_msg_dependencies_required"));
        return;
    }
    if (sample_worker_ != nullptr) return;
    // If the directory already exists there is nothing to create; refresh_status then marks the
    // step done.
    if (QFileInfo(Config::get_instance_path(SAMPLE_INSTANCE_NAME)).isDir()) {
        refresh_status();
        return;
    }
    auto* worker = new CreateSampleWorker(SAMPLE_INSTANCE_NAME, SAMPLE_INSTANCE_PORT);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &CreateSampleWorker::progress_percentage, progress_sample_, &QProgressBar::setValue);
    connect(worker, &CreateSampleWorker::completed, this, &OnboardPanel::on_sample_completed);
    connect(worker, &CreateSampleWorker::error, this, &OnboardPanel::on_sample_error);
    sample_worker_ = worker;
    worker->start();
    // refresh_status below writes this same line, since the sample worker now counts as running.
    set_status_line(tr_("onboard_status_creating_sample", {{QStringLiteral("name"), SAMPLE_INSTANCE_NAME}}));
    progress_sample_->setValue(0);
    progress_sample_->show();
    refresh_status();
}

void OnboardPanel::on_sample_completed() {
    sample_worker_ = nullptr;
    progress_sample_->hide();
    Dialogs::information(this, tr_("title_success"),
                         tr_("onboard_msg_sample_done", {{QStringLiteral("name"), SAMPLE_INSTANCE_NAME}}));
    Q_EMIT sample_ready();
    refresh_status();
}

void OnboardPanel::on_sample_error(const QString& message) {
    sample_worker_ = nullptr;
    progress_sample_->hide();
    Dialogs::critical(this, tr_("title_error"), tr_("onboard_msg_sample_failed", {{QStringLiteral("error"), message}}));
    refresh_status();
}

void OnboardPanel::start_sample_instance() {
    evaluate();
    if (!sample_done_) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_instance_not_found"));
        refresh_status();
        return;
    }
    // If the instance is already running there is no second start; the panel only refreshes.
    if (start_done_) {
        refresh_status();
        return;
    }
    try {
        // A start failure is shown as a dialog and leaves the flags to the next refresh.
        ProcessManager::start_instance(SAMPLE_INSTANCE_NAME, Config::get_instance_path(SAMPLE_INSTANCE_NAME));
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"),
                          tr_("onboard_msg_instance_start_failed", {{QStringLiteral("error"), what_of(e)}}));
        refresh_status();
        return;
    }
    Dialogs::information(this, tr_("title_success"),
                         tr_("onboard_msg_instance_started", {{QStringLiteral("name"), SAMPLE_INSTANCE_NAME}}));
    refresh_status();
}

void OnboardPanel::open_sample_webui() {
    evaluate();
    if (!sample_done_) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_instance_not_found"));
        refresh_status();
        return;
    }
    QString address;
    try {
        // Reading the port or the token may throw; the message is then shown as it stands and the
        // status line is left alone.
        const QString path = Config::get_instance_path(SAMPLE_INSTANCE_NAME);
        // The token is encoded the way the instance list does it, so that one holding
        // "&", "#", "%" or "+" reaches the web UI whole.
        address = InstancePanel::webui_url(InstanceEnv::get_instance_port(path),
                                           InstanceEnv::get_instance_gateway_token(path, SAMPLE_INSTANCE_NAME));
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"), what_of(e));
        return;
    }
    // The token stays off the status line, as in the instance list.
    if (open_url(address))
        set_status_line(tr_("onboard_msg_webui_opened", {{QStringLiteral("url"), InstancePanel::masked_url(address)}}));
}

bool OnboardPanel::open_url(const QString& url) { return DesktopServices::open_url_or_show(this, url); }

// These three buttons only emit the key of a tab; the receiver does the switching.
void OnboardPanel::open_llamacpp_tab() { Q_EMIT navigate_to_tab(QStringLiteral("llamacpp")); }

void OnboardPanel::open_model_switch_tab() { Q_EMIT navigate_to_tab(QStringLiteral("model_switch")); }

void OnboardPanel::open_channel_config_tab() { Q_EMIT navigate_to_tab(QStringLiteral("channels")); }

// ---------------------------------------------------------------- shutdown

void OnboardPanel::end_at_shutdown(WorkerThread* task) {
    // The task first gets SHUTDOWN_WAIT_MS, then SHUTDOWN_EXTRA_WAIT_MS more if needed, and no
    // further wait follows.
    if (task == nullptr || !task->isRunning()) return;
    task->requestInterruption();
    if (!task->wait_for_end(SHUTDOWN_WAIT_MS)) task->wait_for_end(SHUTDOWN_EXTRA_WAIT_MS);
}

void OnboardPanel::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    if (refresh_timer_ != nullptr) refresh_timer_->stop();
    // Both workers are handled the same way, and a null one is skipped.
    for (WorkerThread* task : {static_cast<WorkerThread*>(dep_worker_.data()), static_cast<WorkerThread*>(sample_worker_.data())}) {
        if (task == nullptr) continue;
        // Nothing the task still reports may reach the panel now.
        disconnect(task, nullptr, this, nullptr);
        // The percentage signals were connected to the bars rather than to the panel, so these
        // bars need their own disconnects.
        disconnect(task, nullptr, progress_dep_, nullptr);
        disconnect(task, nullptr, progress_sample_, nullptr);
        end_at_shutdown(task);
    }
    // The pointers are cleared even for a task that outlived the waits, so no later call treats it
    // as the panel's.
    dep_worker_ = nullptr;
    sample_worker_ = nullptr;
}

}  // namespace vintrell
