/*
 * Edits the chat channel credentials stored under "channels" in an instance's config document. The
 * panel builds one line edit per kFields row, fills them from channels.<key> on each refresh, and
 * disables the fields of a plugin that is not installed. On save it merges the values back as one
 * entry per channel. When the instance's gateway is running, the save first asks for confirmation
 * and then hands off to ChannelStopWorker on its own thread; the worker's stopped, timed_out or
 * failed signal either continues with write_document or reports the problem. stop_worker_ is the
 * busy flag shared by the enabled state, update_ui_texts, save_channel_config and shutdown.
 */
#include "ui/panels/channel_config_panel.h"

#include "core/instances/instance_config_document.h"
#include "core/instances/instance_env.h"
#include "core/instances/instance_plugins.h"
#include "core/processes/process_manager.h"
#include "ui/deferred_page.h"
#include "ui/dialogs.h"
#include "ui/panels/instance_selector.h"
#include "ui/panels/panel_parts.h"
#include "ui/widget_style.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <exception>

namespace vintrell {

const QString ChannelConfigPanel::DINGTALK_PLUGIN = QStringLiteral("@dingtalk-real-ai/dingtalk-connector");
const QString ChannelConfigPanel::QQ_PLUGIN = QStringLiteral("@morvane/qqbot");
const QStringList ChannelConfigPanel::TELEGRAM_KEYS = {QStringLiteral("telegram")};

namespace {

enum class Plugin { None, DingTalk, QQ };

// One field of the form: where its value is read from and written to in channels.<channel>.
// An empty channel stands for the Telegram entry, whose key is found at load time.
struct FormField {
    // This becomes the line edit's objectName, which field() searches by.
    const char* object_name;
    // Translation key of the channel's name; the label is this text, a space, then field_label's
    // text.
    const char* channel_label;
    const char* field_label;
    const char* placeholder;
    bool password;
    // A channel shared by adjacent rows becomes one entry on save.
    const char* channel;
    const char* read_first;
    const char* read_second;  // read when the first is absent or empty; nullptr: none
    // This can differ from the read keys: a DingTalk id found only under appId is saved under
    // clientId.
    const char* write;
    // Rows of a plugin that is not installed are disabled on load and left out on save.
    Plugin plugin;
};

// The form, top to bottom; the fields of one channel stand together.
constexpr std::array<FormField, 8> kFields{{
    {"discord_token", "channel_discord", "lbl_bot_token", "ph_bot_token", true, "discord", "token", "botToken", "token", Plugin::None},
    {"telegram_bot_token", "channel_telegram", "lbl_bot_token", "ph_bot_token", true, "", "botToken", nullptr, "botToken", Plugin::None},
    {"feishu_app_id", "channel_feishu", "lbl_app_id", "ph_app_id", false, "feishu", "appId", nullptr, "appId", Plugin::None},
    {"feishu_app_secret", "channel_feishu", "lbl_app_secret", "ph_app_secret", true, "feishu", "appSecret", nullptr, "appSecret", Plugin::None},
    {"dingtalk_client_id", "channel_dingtalk", "lbl_app_id", "ph_app_id", false, "dingtalk-connector", "clientId", "appId", "clientId", Plugin::DingTalk},
    {"dingtalk_client_secret", "channel_dingtalk", "lbl_app_secret", "ph_app_secret", true, "dingtalk-connector", "clientSecret", "appSecret", "clientSecret", Plugin::DingTalk},
    {"qq_app_id", "channel_qq", "lbl_app_id", "ph_app_id", false, "qqbot", "appId", nullptr, "appId", Plugin::QQ},
    {"qq_client_secret", "channel_qq", "lbl_app_secret", "ph_app_secret", true, "qqbot", "clientSecret", "appSecret", "clientSecret", Plugin::QQ},
}};

// Load and save both resolve the key through this function, so a Telegram entry found under
// another key in TELEGRAM_KEYS is written back to that same key.
QString key_of(const FormField& row, const QString& telegram_key) {
    return *row.channel == '\0' ? telegram_key : QString::fromUtf8(row.channel);
}

// A member of an entry as text; a missing or non-string member is empty.
QString string_member(const json& entry, const char* key) {
    // A null key returns empty, which is how a row without read_second falls through.
    if (key == nullptr || !entry.is_object()) return {};
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? from_std(it->get<std::string>()) : QString();
}

// A document or member that is not an object yields an empty object, so a missing or malformed
// "channels" just leaves the fields empty.
json object_or_empty(const json& object, const std::string& key) {
    if (!object.is_object()) return json::object();
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : json::object();
}

QString what_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

// ------------------------------------------------------------------ stop worker

ChannelStopWorker::ChannelStopWorker(const QString& instance_name, QObject* parent)
    : WorkerThread(parent), instance_name_(instance_name) {}

// Stops the gateway, then polls its status up to POLL_ATTEMPTS times with POLL_INTERVAL_MS between
// checks. It sends exactly one of stopped, timed_out or failed, or nothing when interrupted.
void ChannelStopWorker::work() {
    try {
        ProcessManager::stop_instance(instance_name_);
    } catch (const std::exception& e) {
        Q_EMIT failed(what_of(e));
        return;
    } catch (...) {
        Q_EMIT failed(QStringLiteral("Unknown error"));
        return;
    }
    for (int attempt = 1; attempt <= POLL_ATTEMPTS; ++attempt) {
        if (ProcessManager::get_status(instance_name_) != ProcessManager::STATUS_RUNNING) {
            Q_EMIT stopped();
            return;
        }
        // There is no wait after the last check, so timed_out follows right after it.
        if (attempt == POLL_ATTEMPTS) break;
        // The wait is cut into 50 ms steps so an interruption is noticed quickly. An interval that
        // is not a multiple of 50 is rounded up.
        for (int waited = 0; waited < POLL_INTERVAL_MS; waited += 50) {
            // Returning here sends no signal; the thread still finishes, so deleteLater still
            // runs.
            if (isInterruptionRequested()) return;
            msleep(50);
        }
    }
    Q_EMIT timed_out();
}

// ------------------------------------------------------------------ panel

ChannelConfigPanel::ChannelConfigPanel(QWidget* parent) : Panel(parent), telegram_key_(TELEGRAM_KEYS.first()) {
    // apply_texts needs the widgets, so the widgets must be built first.
    build_widgets();
    apply_texts();
    // The instances and their settings are read when the page is first shown.
    deferred_page::defer_until_shown(this, [this] { refresh(); });
}

// shutdown() returns early once shut_down_ is set, so an earlier explicit shutdown makes this call
// a no-op.
ChannelConfigPanel::~ChannelConfigPanel() { shutdown(); }

void ChannelConfigPanel::build_widgets() {
    auto* layout = new QVBoxLayout(this);

    selector_row_ = new InstanceSelectorRow(this);
    layout->addWidget(selector_row_);
    connect(selector_row_, &InstanceSelectorRow::refresh_requested, this, &ChannelConfigPanel::refresh);
    // Both a manual refresh and a change of instance rebuild the whole view, which discards
    // unsaved edits.
    connect(selector_row_, &InstanceSelectorRow::selection_changed, this, &ChannelConfigPanel::refresh);

    status_label_ = new QLabel(this);
    status_label_->setObjectName(QStringLiteral("status_label"));
    status_label_->setTextFormat(Qt::PlainText);
    status_label_->setWordWrap(true);
    layout->addWidget(status_label_);

    // Shown while a running gateway is being stopped before a save.
    busy_bar_ = new QProgressBar(this);
    busy_bar_->setObjectName(QStringLiteral("busy_bar"));
    // A 0–0 range makes Qt show a moving busy bar instead of a percentage.
    busy_bar_->setRange(0, 0);
    busy_bar_->setTextVisible(false);
    busy_bar_->setMaximumHeight(6);
    busy_bar_->setVisible(false);
    layout->addWidget(busy_bar_);

    field_container_ = new QWidget(this);
    field_container_->setObjectName(QStringLiteral("field_container"));
    auto* container_layout = new QVBoxLayout(field_container_);
    container_layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout();
    // fields_[i], field_labels_[i] and kFields[i] are the same row. Every loop below indexes
    // kFields through this order, so rows must not be added to fields_ anywhere else.
    for (const FormField& row : kFields) {
        auto* label = new QLabel(field_container_);
        auto* edit = new QLineEdit(field_container_);
        edit->setObjectName(QString::fromLatin1(row.object_name));
        edit->setEchoMode(row.password ? QLineEdit::Password : QLineEdit::Normal);
        // The buddy lets the label's mnemonic move focus to its edit.
        label->setBuddy(edit);
        form->addRow(label, edit);
        field_labels_.append(label);
        fields_.append(edit);
    }
    container_layout->addLayout(form);
    for (QLabel** hint : {&dingtalk_hint_, &qq_hint_}) {
        *hint = new QLabel(field_container_);
        widget_style::set_tone(*hint, widget_style::Tone::Warning);
        (*hint)->setWordWrap(true);
        container_layout->addWidget(*hint);
    }
    dingtalk_hint_->setObjectName(QStringLiteral("dingtalk_hint"));
    qq_hint_->setObjectName(QStringLiteral("qq_hint"));
    layout->addWidget(field_container_);

    auto* save_row = new QHBoxLayout();
    btn_save_ = new QPushButton(this);
    btn_save_->setObjectName(QStringLiteral("btn_save"));
    btn_save_->setDefault(true);
    save_row->addWidget(btn_save_);
    save_row->addStretch();
    layout->addLayout(save_row);
    layout->addStretch();
    connect(btn_save_, &QPushButton::clicked, this, &ChannelConfigPanel::save_channel_config);
}

void ChannelConfigPanel::apply_texts() {
    selector_row_->update_texts();
    btn_save_->setText(tr_("btn_save"));
    for (qsizetype i = 0; i < fields_.size(); ++i) {
        const FormField& row = kFields[static_cast<size_t>(i)];
        field_labels_[i]->setText(tr_(QString::fromLatin1(row.channel_label)) + QLatin1Char(' ') +
                                  tr_(QString::fromLatin1(row.field_label)));
        fields_[i]->setPlaceholderText(tr_(QString::fromLatin1(row.placeholder)));
    }
    // Keeping the key and its fields lets a language change translate the current status again.
    if (!status_key_.isEmpty()) status_label_->setText(tr_(status_key_, status_fields_));
    // A hint is translated again only while it shows text, so the hint of an installed plugin
    // stays empty.
    if (!dingtalk_hint_->text().isEmpty()) dingtalk_hint_->setText(tr_("msg_channel_requires_plugin_dingtalk"));
    if (!qq_hint_->text().isEmpty()) qq_hint_->setText(tr_("msg_channel_requires_plugin_qq"));
}

void ChannelConfigPanel::update_ui_texts() {
    apply_texts();
    // A save in progress keeps what the user entered; the view is rebuilt once it ends.
    if (!stop_worker_) refresh();
}

QComboBox* ChannelConfigPanel::instance_selector() const { return selector_row_->selector(); }

QPushButton* ChannelConfigPanel::refresh_button() const { return selector_row_->refresh_button(); }

// Linear search by object name; returns nullptr for an unknown name.
QLineEdit* ChannelConfigPanel::field(const QString& object_name) const {
    for (QLineEdit* edit : fields_)
        if (edit->objectName() == object_name) return edit;
    return nullptr;
}

void ChannelConfigPanel::set_status(const QString& key, const Fields& fields) {
    status_key_ = key;
    status_fields_ = fields;
    status_label_->setText(tr_(key, fields));
}

// ------------------------------------------------------------------ refresh

void ChannelConfigPanel::refresh() {
    // check_plugins runs after update_enabled_state because it sets the enabled state of the
    // plugin rows one by one, inside the container enabled just before.
    selector_row_->reload();
    update_enabled_state();
    load_values();
    check_plugins();
}

void ChannelConfigPanel::update_enabled_state() {
    // The panel counts as busy exactly while a stop worker is held.
    const bool busy = stop_worker_ != nullptr;
    const bool selected = !selector_row_->selected_instance().isEmpty();
    selector_row_->set_input_enabled(!busy);
    field_container_->setEnabled(selected && !busy);
    btn_save_->setEnabled(selected && !busy);
}

void ChannelConfigPanel::load_values() {
    // Clearing first means every early return below leaves an empty form and the default Telegram
    // key.
    for (QLineEdit* edit : std::as_const(fields_)) edit->clear();
    telegram_key_ = TELEGRAM_KEYS.first();

    const QString name = selector_row_->selected_instance();
    if (name.isEmpty()) {
        set_status(QStringLiteral("msg_select_instance_required"));
        return;
    }
    const QString path = Config::get_instance_path(name);
    if (!QFileInfo(path).isDir()) {
        set_status(QStringLiteral("msg_instance_not_found"));
        return;
    }
    const auto loaded = InstanceConfigDocument::load_document(InstanceConfigDocument::document_path(path));
    if (loaded.failed()) {
        set_status(QStringLiteral("msg_channel_config_load_failed"));
        Dialogs::warning(this, tr_("title_warning"), loaded.error);
        return;
    }
    const json channels = object_or_empty(loaded.document, "channels");
    // The first listed key whose value is an object wins. If none matches, the first key stays and
    // is used for reading and saving.
    for (const QString& key : TELEGRAM_KEYS) {
        const auto it = channels.find(to_std(key));
        if (it != channels.end() && it->is_object()) {
            telegram_key_ = key;
            break;
        }
    }
    for (qsizetype i = 0; i < fields_.size(); ++i) {
        const FormField& row = kFields[static_cast<size_t>(i)];
        const json entry = object_or_empty(channels, to_std(key_of(row, telegram_key_)));
        // For example, a discord entry holding only {"botToken": "abc"} has an empty token, so
        // "abc" is shown; a save then writes it under "token".
        QString value = string_member(entry, row.read_first);
        if (value.isEmpty()) value = string_member(entry, row.read_second);
        fields_[i]->setText(value);
    }
    set_status(QStringLiteral("status_ready"));
}

void ChannelConfigPanel::check_plugins() {
    const QString name = selector_row_->selected_instance();
    // With no instance selected the path is empty, so both plugins count as missing and their
    // hints show.
    const QString path = name.isEmpty() ? QString() : Config::get_instance_path(name);
    const auto installed = [&path](const QString& plugin) {
        return !path.isEmpty() && instance_plugins::is_installed(path, plugin, true);
    };
    dingtalk_available_ = installed(DINGTALK_PLUGIN);
    qq_available_ = installed(QQ_PLUGIN);
    for (qsizetype i = 0; i < fields_.size(); ++i) {
        const Plugin plugin = kFields[static_cast<size_t>(i)].plugin;
        // A disabled row keeps its loaded text, but write_document skips the row because the
        // request carries the same availability.
        if (plugin == Plugin::DingTalk) fields_[i]->setEnabled(dingtalk_available_);
        if (plugin == Plugin::QQ) fields_[i]->setEnabled(qq_available_);
    }
    dingtalk_hint_->setText(dingtalk_available_ ? QString() : tr_("msg_channel_requires_plugin_dingtalk"));
    qq_hint_->setText(qq_available_ ? QString() : tr_("msg_channel_requires_plugin_qq"));
    // An empty hint takes no room.
    dingtalk_hint_->setVisible(!dingtalk_available_);
    qq_hint_->setVisible(!qq_available_);
}

// ------------------------------------------------------------------ save

void ChannelConfigPanel::save_channel_config() {
    // Repeated clicks while a stop runs, or clicks after shutdown, do nothing.
    if (shut_down_ || stop_worker_) return;
    SaveRequest request;
    request.instance = selector_row_->selected_instance();
    if (request.instance.isEmpty()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_select_instance_required"));
        return;
    }
    const QString path = Config::get_instance_path(request.instance);
    if (!QFileInfo(path).isDir()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_instance_not_found"));
        return;
    }
    // The values are taken at click time and the request is copied into the stopped handler, so
    // the fields being locked during the stop does not change what is written.
    for (QLineEdit* edit : std::as_const(fields_)) request.values.append(edit->text().trimmed());
    request.dingtalk = dingtalk_available_;
    request.qq = qq_available_;
    request.telegram_key = telegram_key_;

    // A document that cannot be read is reported before a running gateway is stopped for nothing.
    const auto loaded = InstanceConfigDocument::load_document(InstanceConfigDocument::document_path(path));
    if (loaded.failed()) {
        report_save_failure(loaded.error);
        return;
    }
    // With the gateway not running, the document is written at once and no worker is created.
    if (ProcessManager::get_status(request.instance) != ProcessManager::STATUS_RUNNING) {
        write_document(request);
        return;
    }
    const Fields name{{QStringLiteral("name"), request.instance}};
    // Declining leaves everything as it was; no status changes.
    if (!Dialogs::question(this, tr_("title_confirm"), tr_("msg_channel_save_requires_stop_confirm", name))) return;
    start_stop(request);
}

void ChannelConfigPanel::set_busy(bool busy) {
    busy_bar_->setVisible(busy);
    update_enabled_state();
}

void ChannelConfigPanel::start_stop(const SaveRequest& request) {
    const Fields name{{QStringLiteral("name"), request.instance}};
    set_status(QStringLiteral("msg_channel_stopping_instance"), name);
    auto* worker = new ChannelStopWorker(request.instance, this);
    stop_worker_ = worker;
    set_busy(true);
    // The worker is forgotten before the panel reacts, so the controls open again.
    const auto finish = [this, worker] {
        // Cutting the worker's remaining connections to the panel means a late signal cannot run a
        // second handler.
        worker->disconnect(this);
        stop_worker_ = nullptr;
        set_busy(false);
    };
    // The worker deletes itself once its thread ends, even after an interruption that sent no
    // signal.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &ChannelStopWorker::stopped, this, [this, finish, request] {
        finish();
        write_document(request);
    });
    connect(worker, &ChannelStopWorker::timed_out, this, [this, finish, name] {
        finish();
        set_status(QStringLiteral("msg_channel_stop_timeout"), name);
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_channel_stop_timeout", name));
    });
    connect(worker, &ChannelStopWorker::failed, this, [this, finish, name](const QString& error) {
        finish();
        Fields fields = name;
        fields.append({QStringLiteral("error"), error});
        set_status(QStringLiteral("msg_channel_stop_failed"), fields);
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_channel_stop_failed", fields));
    });
    worker->start();
}

void ChannelConfigPanel::write_document(const SaveRequest& request) {
    const QString path = Config::get_instance_path(request.instance);
    try {
        // The entries to write, in the order they are merged, each with its members in order.
        QList<QPair<QString, json>> entries;
        // A new entry starts only when the key differs from the previous row's key, which works
        // because rows of one channel stand together. For example, the two feishu rows give
        // {"enabled": true, "appId": …, "appSecret": …}. Empty values are written as empty
        // strings, and "enabled" is set even then.
        for (size_t i = 0; i < kFields.size(); ++i) {
            const FormField& row = kFields[i];
            if ((row.plugin == Plugin::DingTalk && !request.dingtalk) || (row.plugin == Plugin::QQ && !request.qq))
                continue;
            const QString key = key_of(row, request.telegram_key);
            if (entries.isEmpty() || entries.last().first != key) entries.append({key, json{{"enabled", true}}});
            entries.last().second[row.write] = to_std(request.values[static_cast<qsizetype>(i)]);
        }
        // The gateway token is added only to a DingTalk entry that is actually written, that is,
        // when the plugin is available.
        for (auto& [key, members] : entries)
            if (key == QStringLiteral("dingtalk-connector"))
                members["gatewayToken"] = to_std(InstanceEnv::get_instance_gateway_token(path, request.instance));

        // Each entry is merged into the existing document rather than replacing "channels". Any
        // throw here, or earlier in the try, reports a failure and skips the success message.
        InstanceConfigDocument::edit(InstanceConfigDocument::document_path(path), [&entries](json& document) {
            for (const auto& [key, members] : entries) InstanceConfigDocument::merge_channel_entry(document, key, members);
        });
    } catch (const std::exception& e) {
        report_save_failure(what_of(e));
        return;
    }
    set_status(QStringLiteral("msg_channel_config_saved"));
    Dialogs::information(this, tr_("title_success"), tr_("msg_channel_config_saved"));
}

void ChannelConfigPanel::report_save_failure(const QString& error) {
    set_status(QStringLiteral("msg_channel_config_save_failed"));
    Dialogs::critical(this, tr_("title_error"),
                      tr_("msg_channel_config_save_failed_with_error", {{QStringLiteral("error"), error}}));
}

// ------------------------------------------------------------------ shutdown

void ChannelConfigPanel::shutdown() {
    // A second call, for example from the destructor after an explicit shutdown, returns here.
    if (shut_down_) return;
    shut_down_ = true;
    // The pointer is taken and cleared first, so the panel no longer counts as busy whatever
    // happens to the worker.
    ChannelStopWorker* worker = stop_worker_.data();
    stop_worker_ = nullptr;
    if (worker == nullptr) return;
    // A worker still inside the process manager's stop, which ends by itself within
    // seconds, goes once it has.
    end_worker_at_shutdown(worker, "ChannelConfigPanel");
}

}  // namespace vintrell
