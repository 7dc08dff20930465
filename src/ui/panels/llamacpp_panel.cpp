#include "ui/panels/llamacpp_panel.h"

#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/llamacpp_worker.h"
#include "ui/widget_style.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <exception>

namespace vintrell {

namespace {

// Settings key under which current_config() is saved and from which load_config() reads the same
// object.
const char* const kConfigKey = "llamacpp_config";
// Marks the one item of an empty model list, so that its text is never taken for a model.
constexpr int kPlaceholderRole = Qt::UserRole + 1;

// Only the object name is set here; update_ui_texts gives every button its text, so a language
// change relabels them.
QPushButton* make_button(QWidget* parent, const QString& object_name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(object_name);
    return button;
}

// Editable with NoInsert: typed text stays edit text and is never added as an item, so the list
// holds only scanned files.
QComboBox* make_model_combo(QWidget* parent, const QString& object_name) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(object_name);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return combo;
}

// Selects the item with exactly this text, or shows the text as typed.
void set_combo_text(QComboBox* combo, const QString& text) {
    // The match is exact and case-sensitive, so "Model.gguf" never selects "model.gguf". An
    // absolute path from Browse or the settings is not in the list, so it becomes the edit text.
    const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) combo->setCurrentIndex(index);
    else combo->setEditText(text);
}

// The list's text unless it is the untouched "no models" item.
QString typed_text(const QComboBox* combo) {
    const int index = combo->currentIndex();
    // The text comparison covers typing over the placeholder. The index stays 0, but currentText
    // differs from the item, so the typed text is returned and not the empty string.
    if (index >= 0 && combo->itemData(index, kPlaceholderRole).toBool() && combo->currentText() == combo->itemText(index))
        return {};
    return combo->currentText();
}

// A missing or non-integer value gives the fallback. Unsigned values are capped at LLONG_MAX and
// everything is clamped to int. For example, 4294967296 becomes INT_MAX, and the spin box then
// clamps it again to its own range.
int stored_int(const json& object, const char* key, int fallback) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return fallback;
    const long long value = it->is_number_unsigned() ? static_cast<long long>(std::min<unsigned long long>(it->get<unsigned long long>(), LLONG_MAX))
                                                     : it->get<long long>();
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// A missing or non-string value gives an empty string, which callers treat as "keep what the field
// already shows".
QString stored_text(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? from_std(it->get<std::string>()) : QString();
}

}  // namespace

LlamaCppTab::LlamaCppTab(QWidget* main_window) : Panel(main_window), main_window_(main_window) {
    network_ = new QNetworkAccessManager(this);
    network_->setProxy(QNetworkProxy::NoProxy);
    health_timer_ = new QTimer(this);
    health_timer_->setInterval(HEALTH_INTERVAL_MS);
    connect(health_timer_, &QTimer::timeout, this, &LlamaCppTab::poll_health);

    build_widgets();
    update_ui_texts();  // also scans the model directory
    // Runs after update_ui_texts has filled the list, so a stored file name that is in the
    // directory selects its item instead of only becoming edit text.
    load_config();
}

// shutdown clears worker_, so the destructor after an earlier shutdown call only stops polling.
LlamaCppTab::~LlamaCppTab() { shutdown(); }

void LlamaCppTab::build_widgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    model_group_ = new QGroupBox(this);
    model_group_->setObjectName(QStringLiteral("llamacpp_model_group"));
    auto* model_layout = new QVBoxLayout(model_group_);

    auto* model_row = new QHBoxLayout();
    model_label_ = new QLabel(model_group_);
    model_combo_ = make_model_combo(model_group_, QStringLiteral("llamacpp_model_combo"));
    btn_browse_model_ = make_button(model_group_, QStringLiteral("llamacpp_browse_model"));
    model_row->addWidget(model_label_);
    model_row->addWidget(model_combo_, 1);
    model_row->addWidget(btn_browse_model_);
    model_layout->addLayout(model_row);

    auto* mmproj_row = new QHBoxLayout();
    mmproj_label_ = new QLabel(model_group_);
    mmproj_combo_ = make_model_combo(model_group_, QStringLiteral("llamacpp_mmproj_combo"));
    btn_browse_mmproj_ = make_button(model_group_, QStringLiteral("llamacpp_browse_mmproj"));
    mmproj_row->addWidget(mmproj_label_);
    mmproj_row->addWidget(mmproj_combo_, 1);
    mmproj_row->addWidget(btn_browse_mmproj_);
    model_layout->addLayout(mmproj_row);

    auto* dir_row = new QHBoxLayout();
    btn_refresh_ = make_button(model_group_, QStringLiteral("btn_refresh"));
    btn_open_dir_ = make_button(model_group_, QStringLiteral("llamacpp_open_model_dir"));
    dir_row->addWidget(btn_refresh_);
    dir_row->addWidget(btn_open_dir_);
    dir_row->addStretch();
    model_layout->addLayout(dir_row);

    auto* port_row = new QHBoxLayout();
    port_label_ = new QLabel(model_group_);
    port_spin_ = new QSpinBox(model_group_);
    port_spin_->setObjectName(QStringLiteral("llamacpp_port"));
    // Ports below 1024 are outside the range. setValue clamps a stored port such as 80 up to 1024.
    port_spin_->setRange(1024, 65535);
    port_spin_->setValue(LlamaCppProcessWorker::DEFAULT_PORT);
    port_row->addWidget(port_label_);
    port_row->addWidget(port_spin_);
    port_row->addStretch();
    model_layout->addLayout(port_row);

    auto* gpu_row = new QHBoxLayout();
    gpu_label_ = new QLabel(model_group_);
    gpu_spin_ = new QSpinBox(model_group_);
    gpu_spin_->setObjectName(QStringLiteral("llamacpp_gpu_layers"));
    // Zero shows the special value text set in update_ui_texts instead of the number.
    gpu_spin_->setRange(0, 1000);
    gpu_spin_->setValue(LlamaCppProcessWorker::DEFAULT_GPU_LAYERS);
    gpu_row->addWidget(gpu_label_);
    gpu_row->addWidget(gpu_spin_);
    gpu_row->addStretch();
    model_layout->addLayout(gpu_row);

    auto* api_row = new QHBoxLayout();
    api_label_ = new QLabel(model_group_);
    api_address_ = new QLineEdit(model_group_);
    api_address_->setObjectName(QStringLiteral("llamacpp_api_address"));
    // Read-only: update_api_address derives it from the port whenever the port changes.
    api_address_->setReadOnly(true);
    api_row->addWidget(api_label_);
    api_row->addWidget(api_address_, 1);
    model_layout->addLayout(api_row);

    extra_desc_ = new QLabel(model_group_);
    widget_style::set_tone(extra_desc_, widget_style::Tone::Secondary);
    extra_desc_->setWordWrap(true);
    extra_params_ = new QPlainTextEdit(model_group_);
    // Command-line parameters hold no tabs: Tab moves on to the next control.
    extra_params_->setTabChangesFocus(true);
    extra_params_->setObjectName(QStringLiteral("llamacpp_extra_params"));
    extra_params_->setMaximumHeight(80);
    model_layout->addWidget(extra_desc_);
    model_layout->addWidget(extra_params_);
    layout->addWidget(model_group_);

    runtime_group_ = new QGroupBox(this);
    runtime_group_->setObjectName(QStringLiteral("llamacpp_runtime_group"));
    auto* runtime_layout = new QVBoxLayout(runtime_group_);

    auto* button_row = new QHBoxLayout();
    btn_start_ = make_button(runtime_group_, QStringLiteral("llamacpp_start_server"));
    btn_stop_ = make_button(runtime_group_, QStringLiteral("llamacpp_stop_server"));
    // Stop is enabled only through set_state, once a worker exists and reports itself running.
    btn_stop_->setEnabled(false);
    button_row->addWidget(btn_start_);
    button_row->addWidget(btn_stop_);
    button_row->addStretch();
    runtime_layout->addLayout(button_row);

    auto* status_row = new QHBoxLayout();
    status_label_ = new QLabel(runtime_group_);
    status_value_ = new QLabel(runtime_group_);
    status_value_->setObjectName(QStringLiteral("llamacpp_status_value"));
    status_value_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    status_row->addWidget(status_label_);
    status_row->addWidget(status_value_);
    status_row->addStretch();
    runtime_layout->addLayout(status_row);

    output_label_ = new QLabel(runtime_group_);
    output_ = new QPlainTextEdit(runtime_group_);
    output_->setObjectName(QStringLiteral("llamacpp_output"));
    output_->setReadOnly(true);
    output_->setMaximumHeight(150);
    // A server that runs for days writes without end: only the newest lines are kept.
    output_->setMaximumBlockCount(MAX_OUTPUT_LINES);
    runtime_layout->addWidget(output_label_);
    runtime_layout->addWidget(output_);
    layout->addWidget(runtime_group_);
    layout->addStretch(1);

    connect(btn_browse_model_, &QPushButton::clicked, this, &LlamaCppTab::browse_model);
    connect(btn_browse_mmproj_, &QPushButton::clicked, this, &LlamaCppTab::browse_mmproj);
    connect(btn_refresh_, &QPushButton::clicked, this, &LlamaCppTab::refresh_model_list);
    connect(btn_open_dir_, &QPushButton::clicked, this, &LlamaCppTab::open_model_dir);
    // The shown address follows each port change. Polling of a running server keeps its own
    // health_port_.
    connect(port_spin_, &QSpinBox::valueChanged, this, &LlamaCppTab::update_api_address);
    connect(btn_start_, &QPushButton::clicked, this, &LlamaCppTab::start_server);
    connect(btn_stop_, &QPushButton::clicked, this, &LlamaCppTab::stop_server);
}

// ---------------------------------------------------------------- texts and models

void LlamaCppTab::update_ui_texts() {
    // Besides relabelling, this redraws the state text and rescans the list, because the status
    // and the placeholder item are translated texts.
    model_group_->setTitle(tr_("llamacpp_model_group"));
    model_label_->setText(tr_("llamacpp_model_file"));
    btn_browse_model_->setText(tr_("btn_browse"));
    mmproj_label_->setText(tr_("llamacpp_mmproj_file"));
    btn_browse_mmproj_->setText(tr_("btn_browse"));
    btn_refresh_->setText(tr_("btn_refresh"));
    btn_open_dir_->setText(tr_("llamacpp_open_model_dir"));
    port_label_->setText(tr_("llamacpp_port"));
    gpu_label_->setText(tr_("llamacpp_gpu_layers"));
    gpu_spin_->setSpecialValueText(tr_("llamacpp_cpu_only"));
    api_label_->setText(tr_("llamacpp_api_address"));
    extra_desc_->setText(tr_("llamacpp_extra_params_desc"));
    extra_params_->setPlaceholderText(tr_("llamacpp_extra_params_placeholder"));
    runtime_group_->setTitle(tr_("llamacpp_runtime_group"));
    btn_start_->setText(tr_("llamacpp_start_server"));
    btn_stop_->setText(tr_("llamacpp_stop_server"));
    status_label_->setText(tr_("llamacpp_status"));
    output_label_->setText(tr_("llamacpp_output_log"));
    output_->setPlaceholderText(tr_("llamacpp_output_placeholder"));
    // The rows' labels share one width, so that their fields line up.
    int label_width = 0;
    for (QLabel* label : {model_label_, mmproj_label_, port_label_, gpu_label_, api_label_}) {
        // The minimum is reset before measuring; otherwise the widest label of the previous
        // language would remain the floor and labels could never shrink.
        label->setMinimumWidth(0);
        label_width = std::max(label_width, label->sizeHint().width());
    }
    for (QLabel* label : {model_label_, mmproj_label_, port_label_, gpu_label_, api_label_})
        label->setMinimumWidth(label_width);
    // The status text is translated, so the current state is shown again in the new language.
    set_state(state_);
    update_api_address();
    // The rescan rebuilds the placeholder in the new language. typed_text drops the old
    // placeholder, so it is not carried over as a model name.
    refresh_model_list();
}

void LlamaCppTab::update_api_address() {
    api_address_->setText(tr_("llamacpp_default_api_url", {{QStringLiteral("port"), port_spin_->value()}}));
}

// Only a blank check uses the trimmed text; the returned path keeps the text as given. For
// example, "a.gguf" becomes <model_dir>/a.gguf, "/m/a.gguf" is unchanged, and "  " gives an empty
// string.
QString LlamaCppTab::resolve_model_text(const QString& text) {
    if (text.trimmed().isEmpty()) return {};
    if (QDir::isAbsolutePath(text)) return text;
    return QDir(LlamaCppProcessWorker::model_dir()).filePath(text);
}

void LlamaCppTab::refresh_model_list() {
    // The model text goes through typed_text so the placeholder is not restored as a choice. The
    // projector list has no placeholder, so its text is read directly.
    const QString model_text = typed_text(model_combo_);
    const QString mmproj_text = mmproj_combo_->currentText();
    model_combo_->clear();
    mmproj_combo_->clear();
    // The blank first item means "no projector": it resolves to an empty path, and then no
    // --mmproj is passed.
    mmproj_combo_->addItem(QString());

    // Directory order, as listed; the suffix is compared with case.
    QStringList names;
    const QDir dir(LlamaCppProcessWorker::model_dir());
    // Hidden files are included. The unsorted listing keeps the directory's own order.
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted))
        if (info.fileName().endsWith(QStringLiteral(".gguf"), Qt::CaseSensitive)) names << info.fileName();

    // With no files, the projector list keeps only its blank item.
    if (names.isEmpty()) {
        model_combo_->addItem(tr_("llamacpp_no_models_found"));
        // The role mark lets typed_text tell this item from a real file name.
        model_combo_->setItemData(0, true, kPlaceholderRole);
    } else {
        model_combo_->addItems(names);
        mmproj_combo_->addItems(names);
    }
    // Empty texts are not restored, so the combo keeps the first listed file that clearing and
    // refilling made current.
    if (!model_text.isEmpty()) set_combo_text(model_combo_, model_text);
    if (!mmproj_text.isEmpty()) set_combo_text(mmproj_combo_, mmproj_text);
}

void LlamaCppTab::browse_model() {
    const QString path = Dialogs::get_open_file_name(this, tr_("llamacpp_select_model"), LlamaCppProcessWorker::model_dir(),
                                                     tr_("llamacpp_model_file_filter"));
    // Cancel returns an empty path, which leaves the current text as it was.
    if (!path.isEmpty()) model_combo_->setEditText(path);
}

void LlamaCppTab::browse_mmproj() {
    const QString path = Dialogs::get_open_file_name(this, tr_("llamacpp_select_mmproj"),
                                                     LlamaCppProcessWorker::model_dir(), tr_("llamacpp_model_file_filter"));
    if (!path.isEmpty()) mmproj_combo_->setEditText(path);
}

void LlamaCppTab::open_model_dir() {
    const QString dir = LlamaCppProcessWorker::model_dir();
    // The directory is created first, so opening it works before any model has been placed there.
    QDir().mkpath(dir);
    DesktopServices::open_path_or_show(this, dir);
}

// ---------------------------------------------------------------- settings

json LlamaCppTab::current_config() const {
    // Stores the texts as shown, file names or absolute paths, and not the resolved paths, so a
    // relative name still follows the model directory on the next load.
    json config = json::object();
    config["model"] = to_std(model_combo_->currentText());
    config["mmproj_model"] = to_std(mmproj_combo_->currentText());
    config["port"] = port_spin_->value();
    config["gpu_layers"] = gpu_spin_->value();
    config["extra_params"] = to_std(extra_params_->toPlainText());
    return config;
}

void LlamaCppTab::save_config(const json& config) {
    // A failed write only brings up a warning; the running server is unaffected.
    try {
        Config::set_setting(kConfigKey, config);
    } catch (const std::exception& e) {
        Dialogs::warning(this, tr_("title_warning"),
                         tr_("msg_save_setting_failed",
                             {{QStringLiteral("key"), QString::fromLatin1(kConfigKey)}, {QStringLiteral("error"), QString::fromUtf8(e.what())}}));
    }
}

void LlamaCppTab::load_config() {
    // A stored value that is not an object is ignored, so every field keeps its default.
    const json stored = Config::get_setting(kConfigKey, json::object());
    if (!stored.is_object()) return;
    const QString model = stored_text(stored, "model");
    // Empty stored names are skipped, leaving the selection made by the directory scan.
    if (!model.isEmpty()) set_combo_text(model_combo_, model);
    const QString mmproj = stored_text(stored, "mmproj_model");
    if (!mmproj.isEmpty()) set_combo_text(mmproj_combo_, mmproj);
    // Values out of the spin box range are clamped by setValue, for example gpu_layers 5000
    // becomes 1000.
    port_spin_->setValue(stored_int(stored, "port", LlamaCppProcessWorker::DEFAULT_PORT));
    gpu_spin_->setValue(stored_int(stored, "gpu_layers", LlamaCppProcessWorker::DEFAULT_GPU_LAYERS));
    // A missing extra_params entry clears the box.
    extra_params_->setPlainText(stored_text(stored, "extra_params"));
}

// ---------------------------------------------------------------- server

void LlamaCppTab::start_server() {
    // Running, or a start under way: one server at a time.
    if (worker_ != nullptr) return;

    // The raw text is kept for the placeholder check and the log line; the resolved path is what
    // the worker receives.
    const QString model_text = model_combo_->currentText();
    const QString model_path = resolve_model_text(model_text);
    // Three ways to have no model: an empty text, the untouched placeholder text, or whitespace
    // only, which resolve_model_text turns into an empty path.
    if (model_text.isEmpty() || model_text == tr_("llamacpp_no_models_found") || model_path.isEmpty()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("llamacpp_no_model_selected"));
        return;
    }
    // Existence is checked before any thread starts, so a wrong path gets a dialog instead of a
    // failed server.
    if (!QFileInfo::exists(model_path)) {
        Dialogs::warning(this, tr_("title_warning"),
                         tr_("llamacpp_model_not_found", {{QStringLiteral("path"), QDir::toNativeSeparators(model_path)}}));
        return;
    }
    const QString mmproj_path = resolve_model_text(mmproj_combo_->currentText());
    // An empty projector is allowed; only a named projector that does not exist blocks the start.
    if (!mmproj_path.isEmpty() && !QFileInfo::exists(mmproj_path)) {
        Dialogs::warning(this, tr_("title_warning"),
                         tr_("llamacpp_mmproj_not_found", {{QStringLiteral("path"), QDir::toNativeSeparators(mmproj_path)}}));
        return;
    }

    output_->clear();
    append_output(tr_("llamacpp_starting_server", {{QStringLiteral("model"), model_text}}));
    // Captured now but saved only in on_process_started. Settings that never started a process are
    // not saved, and edits made while running do not change what is saved.
    pending_config_ = current_config();
    // Kept apart from the spin box, so changing the port while the server runs does not retarget
    // health polling.
    health_port_ = port_spin_->value();

    auto* worker = new LlamaCppProcessWorker(model_path, mmproj_path, port_spin_->value(), gpu_spin_->value(),
                                             extra_params_->toPlainText(), this);
    // Set before start(), so a second Start click returns at the guard above.
    worker_ = worker;
    connect(worker, &LlamaCppProcessWorker::output_ready, this, &LlamaCppTab::append_output);
    connect(worker, &LlamaCppProcessWorker::process_started, this, &LlamaCppTab::on_process_started);
    connect(worker, &LlamaCppProcessWorker::process_stopped, this, &LlamaCppTab::on_process_stopped);
    connect(worker, &LlamaCppProcessWorker::error_occurred, this, &LlamaCppTab::on_error);
    // The state stays Stopped until process_started, and set_state would not disable Start, so it
    // is disabled here directly.
    btn_start_->setEnabled(false);
    worker->start();
}

void LlamaCppTab::stop_server() {
    if (worker_ == nullptr) return;
    append_output(tr_("llamacpp_stopping_server"));
    // Stop is disabled at once to prevent repeated requests. The state changes only when
    // process_stopped arrives.
    btn_stop_->setEnabled(false);
    worker_->stop();  // the worker thread waits for the end and kills when it must
}

void LlamaCppTab::on_process_started() {
    // Loading must be set first, because poll_health does nothing in any other state.
    set_state(ServerState::Loading);
    save_config(pending_config_);
    // The clock starts before the first poll, so HEALTH_LIMIT_MS counts from process start. The
    // immediate poll saves waiting one interval.
    health_clock_.start();
    health_timer_->start();
    poll_health();
}

void LlamaCppTab::on_process_stopped() {
    // Polling ends before release, and Stopped is set last so set_state sees worker_ empty and
    // enables Start again.
    end_health_polling();
    release_worker();
    set_state(ServerState::Stopped);
}

void LlamaCppTab::on_error(const QString& message) {
    // The state is left alone here; the worker emits process_stopped after any error, and that
    // resets it.
    append_output(QStringLiteral("[ERROR] ") + message);
    Dialogs::critical(this, tr_("title_error"), tr_("llamacpp_server_error", {{QStringLiteral("error"), message}}));
}

void LlamaCppTab::append_output(const QString& line) {
    // With the maximum block count set, appending drops the oldest line once MAX_OUTPUT_LINES
    // (5000) is reached.
    output_->appendPlainText(line);
    QScrollBar* bar = output_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// Start is enabled only when Stopped with no worker. Stop is enabled only when not Stopped and the
// worker says it is running, which turns false as soon as a stop is requested.
void LlamaCppTab::set_state(ServerState state) {
    state_ = state;
    const bool stopped = state == ServerState::Stopped;
    btn_start_->setEnabled(stopped && worker_ == nullptr);
    btn_stop_->setEnabled(!stopped && worker_ != nullptr && worker_->is_running());
    switch (state) {
    case ServerState::Stopped:
        status_value_->setText(tr_("llamacpp_status_stopped"));
        widget_style::set_tone(status_value_, widget_style::Tone::Danger);
        break;
    case ServerState::Loading:
        status_value_->setText(tr_("llamacpp_status_loading"));
        widget_style::set_tone(status_value_, widget_style::Tone::Warning);
        break;
    case ServerState::Running:
        status_value_->setText(tr_("llamacpp_status_running"));
        widget_style::set_tone(status_value_, widget_style::Tone::Success);
        break;
    }
}

// ---------------------------------------------------------------- readiness

void LlamaCppTab::poll_health() {
    // Only one request at a time: a timer tick that comes while a request is pending does nothing.
    if (state_ != ServerState::Loading || health_reply_ != nullptr) return;
    // With the default limits, no 200 reply within 60000 ms logs 60 seconds and marks the server
    // Running anyway.
    if (health_clock_.elapsed() >= HEALTH_LIMIT_MS) {
        // Big models can take longer: the process runs, so say so and stop asking.
        end_health_polling();
        append_output(tr_("llamacpp_health_timeout", {{QStringLiteral("seconds"), HEALTH_LIMIT_MS / 1000}}));
        set_state(ServerState::Running);
        return;
    }
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(health_port_)));
    // The transfer times out after 1000 ms, so a hanging request ends and frees health_reply_ for
    // a later tick.
    request.setTransferTimeout(2 * HEALTH_INTERVAL_MS);
    QNetworkReply* reply = network_->get(request);
    health_reply_ = reply;
    // deleteLater comes first so that every path frees the reply. Comparing with health_reply_
    // skips a reply that has already been replaced.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (reply != health_reply_) return;
        health_reply_ = nullptr;
        // A network error or any status other than 200 leaves the timer running for the next try.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The state is checked again because a stop may have come while the request was pending.
        if (reply->error() == QNetworkReply::NoError && status == 200 && state_ == ServerState::Loading) {
            end_health_polling();
            set_state(ServerState::Running);
        }
    });
}

// Also used on stop and on the timeout, so it must work when no request is pending.
void LlamaCppTab::end_health_polling() {
    health_timer_->stop();
    if (QNetworkReply* reply = health_reply_.data()) {
        health_reply_ = nullptr;
        // Disconnecting before abort keeps the finished lambda from running for this reply during
        // or after the abort.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

// ---------------------------------------------------------------- ending

void LlamaCppTab::release_worker() {
    // Called from the process_stopped slot. The worker has sent its last signal, so the wait is
    // brief.
    LlamaCppProcessWorker* worker = worker_.data();
    worker_ = nullptr;
    if (worker == nullptr) return;
    worker->disconnect(this);
    worker->wait_for_end();  // it has sent its last signal and returns at once
    // deleteLater, because this runs inside a slot called by the worker's own signal.
    worker->deleteLater();
}

// worker_ and state_ are cleared first, so any later handler finds no worker.
void LlamaCppTab::shutdown() {
    end_health_polling();
    LlamaCppProcessWorker* worker = worker_.data();
    worker_ = nullptr;
    // Set directly, so no widget is touched.
    state_ = ServerState::Stopped;
    if (worker == nullptr) return;
    worker->disconnect(this);
    worker->stop();
    // The stop asks the process to terminate and waits up to SHUTDOWN_WAIT_MS (3000 ms); a kill
    // follows only if it has not ended by then.
    if (!worker->wait_for_end(SHUTDOWN_WAIT_MS)) {
        // A server that ignores the request: the launcher is closing, so end it now.
        worker->kill();
        worker->wait_for_end(LlamaCppProcessWorker::KILL_WAIT_MS);
    }
    // A thread still running after both waits must not be destroyed with its parent panel. It is
    // detached and deletes itself when its thread finishes.
    if (worker->isRunning()) {
        worker->setParent(nullptr);
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    } else {
        // The thread has ended, so the worker can be deleted right away.
        delete worker;
    }
}

}  // namespace vintrell
