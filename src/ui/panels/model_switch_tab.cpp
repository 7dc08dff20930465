/*
 * Lets the user point a chosen instance at a model provider. Two combo boxes list the instances
 * and the provider presets. The URL, model and key fields are filled from the preset, then from
 * the saved settings. Apply saves the choice, hands the key to the credential store and runs a
 * ModelSwitchWorker thread behind a progress dialog, while a separate ApiTestWorker thread lists
 * the models an endpoint offers. Worker results arrive through queued connections; worker_ and
 * api_test_worker_ block a second run while one is pending, and shutdown waits a bounded time for
 * both and disconnects them from the tab.
 */
#include "ui/panels/model_switch_tab.h"

#include "core/instances/instance_config_document.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "ui/credential_store.h"
#include "ui/deferred_page.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/instance_row.h"
#include "ui/work_progress_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>
#include <initializer_list>

namespace vintrell {

namespace {

// Provider ids that on_provider_changed treats specially: llamacpp gets its own info text, and
// custom is the only one whose base URL can be typed.
const QString kLlamacpp = QStringLiteral("llamacpp");
const QString kCustom = QStringLiteral("custom");

// The member at a path of nested objects; nullptr where any step is missing or no object.
const json* find_path(const json& root, std::initializer_list<const char*> path) {
    // Walks one key per step: for path {"a","b"} on {"a":{"b":1}} it returns the node holding 1,
    // while on {"a":5} the object check fails at the second step and gives nullptr; an empty path
    // returns the root itself.
    const json* node = &root;
    for (const char* key : path) {
        if (!node->is_object()) return nullptr;
        const auto it = node->find(key);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node;
}

// Empty when the key is absent or its value is not a string, so a malformed saved field clears the
// edit it fills instead of failing.
QString string_member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? from_std(it->get<std::string>()) : QString();
}

// Saved entries keyed by provider id; a stored value that is not an object becomes an empty
// object, so callers can find and index without checking its type.
json saved_configs() {
    json configs = Config::get_setting("model_switch_configs", json::object());
    return configs.is_object() ? configs : json::object();
}

// Whether a request to this address would carry a key in clear past the local machine.
bool sends_in_clear(const QUrl& url) {
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return false;
    const QHostAddress address(host);
    return address.isNull() || !address.isLoopback();
}

QLabel* make_label(QWidget* parent, const QString& object_name) {
    // Owned by parent, so it is deleted with it and needs no other cleanup.
    auto* label = new QLabel(parent);
    label->setObjectName(object_name);
    return label;
}

QLineEdit* make_edit(QWidget* parent, const QString& object_name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(object_name);
    return edit;
}

}  // namespace

ModelSwitchTab::ModelSwitchTab(QWidget* main_window) : Panel(main_window) {
    setObjectName(QStringLiteral("ModelSwitchTab"));
    // Parented to the tab, so it is deleted with the tab.
    key_store_ = new CredentialStore(this);
    build_widgets();
    apply_texts();
    // The instances and the saved choice (with its key from the credential store) are read
    // when the page is first shown.
    deferred_page::defer_until_shown(this, [this] {
        refresh_instance_list();
        rebuild_provider_list();
        // The combo signals are connected only after both lists are filled, so filling them
        // triggers no handler; load_saved_config then runs with the handlers live, so selecting
        // the saved provider fills the fields through on_provider_changed.
        connect(provider_combo_, &QComboBox::currentIndexChanged, this, &ModelSwitchTab::on_provider_changed);
        connect(instance_combo_, &QComboBox::currentIndexChanged, this, &ModelSwitchTab::on_instance_changed);
        load_saved_config();
    });
}

// shutdown waits for or detaches any running worker before the members they report to go away; it
// returns at once if it already ran.
ModelSwitchTab::~ModelSwitchTab() { shutdown(); }

// ---------------------------------------------------------------- layout and texts

void ModelSwitchTab::build_widgets() {
    // The groups scroll when the window is too low to show them all.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ModelSwitchScrollArea"));
    // Resizable so the content follows the viewport's width; with the horizontal bar off, content
    // is squeezed instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* root = new QVBoxLayout(content);
    root->setSpacing(15);

    instance_group_ = new QGroupBox(this);
    instance_group_->setObjectName(QStringLiteral("model_switch_instance_group"));
    auto* instance_layout = new QVBoxLayout(instance_group_);
    auto* instance_row = new QHBoxLayout();
    select_instance_label_ = make_label(instance_group_, QStringLiteral("model_switch_select_instance"));
    instance_combo_ = new QComboBox(instance_group_);
    instance_combo_->setObjectName(QStringLiteral("ModelSwitchInstanceList"));
    instance_combo_->setMinimumWidth(260);
    refresh_button_ = new QPushButton(instance_group_);
    refresh_button_->setObjectName(QStringLiteral("btn_refresh"));
    // Refreshing rebuilds the list and keeps the current selection when its name is still listed.
    connect(refresh_button_, &QPushButton::clicked, this, &ModelSwitchTab::refresh_instance_list);
    instance_row->addWidget(select_instance_label_);
    instance_row->addWidget(instance_combo_, 1);
    instance_row->addWidget(refresh_button_);
    instance_layout->addLayout(instance_row);
    current_model_label_ = make_label(instance_group_, QStringLiteral("ModelSwitchCurrentModel"));
    // Plain text so a model string read from an instance document is shown as written, never
    // parsed as markup.
    current_model_label_->setTextFormat(Qt::PlainText);
    widget_style::set_tone(current_model_label_, widget_style::Tone::Info);
    instance_layout->addWidget(current_model_label_);
    root->addWidget(instance_group_);

    provider_group_ = new QGroupBox(this);
    provider_group_->setObjectName(QStringLiteral("model_switch_provider_group"));
    auto* provider_layout = new QVBoxLayout(provider_group_);
    auto* provider_row = new QHBoxLayout();
    provider_label_ = make_label(provider_group_, QStringLiteral("model_switch_provider"));
    provider_combo_ = new QComboBox(provider_group_);
    provider_combo_->setObjectName(QStringLiteral("ModelSwitchProviderList"));
    provider_combo_->setMinimumWidth(260);
    provider_row->addWidget(provider_label_);
    provider_row->addWidget(provider_combo_);
    provider_row->addStretch();
    provider_layout->addLayout(provider_row);
    provider_type_label_ = make_label(provider_group_, QStringLiteral("ModelSwitchProviderType"));
    provider_type_label_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    provider_layout->addWidget(provider_type_label_);
    root->addWidget(provider_group_);

    config_group_ = new QGroupBox(this);
    config_group_->setObjectName(QStringLiteral("model_switch_config_group"));
    auto* config_layout = new QVBoxLayout(config_group_);
    auto* grid = new QGridLayout();
    base_url_label_ = make_label(config_group_, QStringLiteral("model_switch_base_url_label"));
    base_url_edit_ = make_edit(config_group_, QStringLiteral("model_switch_base_url"));
    api_key_label_ = make_label(config_group_, QStringLiteral("model_switch_api_key_label"));
    api_key_edit_ = make_edit(config_group_, QStringLiteral("model_switch_api_key"));
    api_key_edit_->setEchoMode(QLineEdit::Password);
    // textEdited fires only for the user's own typing, not for setText, so key_edits_ counts user
    // changes; load_saved_config compares it to decide whether a key that arrives later may still
    // fill the field.
    connect(api_key_edit_, &QLineEdit::textEdited, this, [this] { ++key_edits_; });
    show_key_button_ = new QPushButton(config_group_);
    show_key_button_->setObjectName(QStringLiteral("model_switch_show_key"));
    show_key_button_->setCheckable(true);
    connect(show_key_button_, &QPushButton::toggled, this, &ModelSwitchTab::on_show_key_toggled);
    model_id_label_ = make_label(config_group_, QStringLiteral("model_switch_model_id_label"));
    model_id_edit_ = make_edit(config_group_, QStringLiteral("model_switch_model_id"));
    model_name_label_ = make_label(config_group_, QStringLiteral("model_switch_model_name_label"));
    model_name_edit_ = make_edit(config_group_, QStringLiteral("model_switch_model_name"));
    // In row 1 the key edit and the show button share columns 1 and 2, while every other edit
    // spans both columns, so all fields line up.
    grid->addWidget(base_url_label_, 0, 0);
    grid->addWidget(base_url_edit_, 0, 1, 1, 2);
    grid->addWidget(api_key_label_, 1, 0);
    grid->addWidget(api_key_edit_, 1, 1);
    grid->addWidget(show_key_button_, 1, 2);
    grid->addWidget(model_id_label_, 2, 0);
    grid->addWidget(model_id_edit_, 2, 1, 1, 2);
    grid->addWidget(model_name_label_, 3, 0);
    grid->addWidget(model_name_edit_, 3, 1, 1, 2);
    // Only the edit column stretches, so the labels keep their natural width.
    grid->setColumnStretch(1, 1);
    config_layout->addLayout(grid);
    vision_check_ = new QCheckBox(config_group_);
    vision_check_->setObjectName(QStringLiteral("model_switch_use_vision_input"));
    config_layout->addWidget(vision_check_);
    root->addWidget(config_group_);

    info_label_ = make_label(this, QStringLiteral("ModelSwitchInfo"));
    info_label_->setWordWrap(true);
    info_label_->setTextFormat(Qt::PlainText);
    root->addWidget(info_label_);

    auto* buttons = new QHBoxLayout();
    test_button_ = new QPushButton(this);
    test_button_->setObjectName(QStringLiteral("model_switch_test_api"));
    connect(test_button_, &QPushButton::clicked, this, &ModelSwitchTab::test_api);
    apply_button_ = new QPushButton(this);
    apply_button_->setObjectName(QStringLiteral("model_switch_apply"));
    connect(apply_button_, &QPushButton::clicked, this, &ModelSwitchTab::apply_model_switch);
    buttons->addWidget(test_button_);
    buttons->addWidget(apply_button_);
    buttons->addStretch();
    root->addLayout(buttons);

    warning_label_ = make_label(this, QStringLiteral("model_switch_warning"));
    widget_style::set_tone(warning_label_, widget_style::Tone::Warning);
    warning_label_->setWordWrap(true);
    root->addWidget(warning_label_);
    root->addStretch();
    scroll->setWidget(content);
}

// Runs at construction and again on a language change through update_ui_texts; the show-key and
// test buttons get texts that depend on their state, so those go through helpers.
void ModelSwitchTab::apply_texts() {
    instance_group_->setTitle(tr_("model_switch_instance_group"));
    select_instance_label_->setText(tr_("model_switch_select_instance"));
    refresh_button_->setText(tr_("btn_refresh"));
    provider_group_->setTitle(tr_("model_switch_provider_group"));
    provider_label_->setText(tr_("model_switch_provider"));
    config_group_->setTitle(tr_("model_switch_config_group"));
    base_url_label_->setText(tr_("model_switch_base_url"));
    base_url_edit_->setPlaceholderText(tr_("model_switch_base_url_placeholder"));
    api_key_label_->setText(tr_("model_switch_api_key"));
    api_key_edit_->setPlaceholderText(tr_("model_switch_api_key_placeholder"));
    update_show_key_text();
    model_id_label_->setText(tr_("model_switch_model_id"));
    model_id_edit_->setPlaceholderText(tr_("model_switch_model_id_placeholder"));
    model_name_label_->setText(tr_("model_switch_model_name"));
    model_name_edit_->setPlaceholderText(tr_("model_switch_model_name_placeholder"));
    vision_check_->setText(tr_("model_switch_use_vision_input"));
    update_test_button_text();
    apply_button_->setText(tr_("model_switch_apply"));
    warning_label_->setText(tr_("model_switch_warning"));
    // The dialog exists only while a switch runs, so only then is there a title to change.
    if (progress_dialog_ != nullptr) progress_dialog_->setWindowTitle(tr_("model_switch_title"));
    // Rebuilds the info label from info_text_, so the key-store notice is retranslated while the
    // stored message stays as last set.
    show_info();
}

void ModelSwitchTab::update_ui_texts() {
    // Texts first, then both lists are rebuilt with translated entries and their selections kept.
    // on_provider_changed runs last: it sets the provider type and info in the new language and
    // also refills the URL and model fields from the preset.
    apply_texts();
    rebuild_provider_list();
    refresh_instance_list();
    on_provider_changed();
}

QString ModelSwitchTab::get_provider_display_name(const QString& provider_id) {
    const QString key = QStringLiteral("model_switch_provider_") + provider_id;
    const QString text = i18n().t(key);
    // A result equal to the key is treated as no translation: for id "custom" with no text under
    // "model_switch_provider_custom", the name shown is "custom".
    return text == key ? provider_id : text;
}

void ModelSwitchTab::update_show_key_text() {
    show_key_button_->setText(show_key_button_->isChecked() ? tr_("model_switch_hide_key") : tr_("model_switch_show_key"));
}

void ModelSwitchTab::update_test_button_text() {
    // Shows the testing text while a test worker is set; finish_api_test clears that pointer
    // before calling here.
    test_button_->setText(api_test_worker_ != nullptr ? tr_("model_switch_testing") : tr_("model_switch_test_api"));
}

void ModelSwitchTab::on_show_key_toggled(bool shown) {
    api_key_edit_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    update_show_key_text();
}

void ModelSwitchTab::set_provider_type(const QString& text, widget_style::Tone tone) {
    provider_type_label_->setText(text);
    widget_style::set_tone(provider_type_label_, tone);
}

void ModelSwitchTab::set_info(const QString& text, widget_style::Tone tone) {
    // The message is kept apart from the key-store notice so that show_info can append the notice
    // again after every change.
    info_text_ = text;
    widget_style::set_tone(info_label_, tone);
    show_info();
}

void ModelSwitchTab::show_info() {
    QString text = info_text_;
    // With message "A" and the store unavailable, the label reads "A", a blank line, then the
    // notice; with no message only the notice shows.
    if (key_store_unavailable_) {
        if (!text.isEmpty()) text += QStringLiteral("\n\n");
        text += tr_("model_switch_key_not_stored");
    }
    info_label_->setText(text);
}

// ---------------------------------------------------------------- lists

QString ModelSwitchTab::selected_instance() const { return instance_combo_->currentData().toString(); }

QString ModelSwitchTab::selected_provider() const { return provider_combo_->currentData().toString(); }

void ModelSwitchTab::refresh_instance_list() {
    // Remembered by instance name, the item data, so the choice survives a rebuild even when the
    // status shown in the item text has changed.
    const QString previous = selected_instance();
    {
        // Signals stay blocked while the list is cleared and refilled, so on_instance_changed runs
        // once afterwards instead of for each index passed through.
        const QSignalBlocker block(instance_combo_);
        instance_combo_->clear();
        const QList<InstanceListing> instances = ProcessManager::get_all_instances();
        if (instances.isEmpty()) {
            // Both placeholder rows carry empty data, which selected_instance returns and
            // apply_model_switch rejects.
            instance_combo_->addItem(tr_("model_switch_no_instances"), QString());
        } else {
            instance_combo_->addItem(tr_("model_switch_select_instance"), QString());
            for (const InstanceListing& instance : instances)
                instance_combo_->addItem(
                    instance.name + QStringLiteral(" (") + tr_(InstanceRow::status_key(instance.status)) + QLatin1Char(')'),
                    instance.name);
        }
        // If the previous name is gone, the combo stays on the placeholder row that clearing and
        // refilling left selected.
        const int index = previous.isEmpty() ? -1 : instance_combo_->findData(previous);
        if (index >= 0) instance_combo_->setCurrentIndex(index);
    }
    on_instance_changed();
}

void ModelSwitchTab::rebuild_provider_list() {
    // Unlike the instance list, no handler runs after the rebuild; callers call
    // on_provider_changed when the fields must follow.
    const QString previous = selected_provider();
    const QSignalBlocker block(provider_combo_);
    provider_combo_->clear();
    provider_combo_->addItem(tr_("model_switch_select_provider"), QString());
    // Items carry the preset id as data and a translated name as text, so lookups by id work in
    // any language.
    for (const ProviderPreset& preset : ProviderPreset::ONLINE_PROVIDERS())
        provider_combo_->addItem(get_provider_display_name(preset.id), preset.id);
    const int index = previous.isEmpty() ? -1 : provider_combo_->findData(previous);
    if (index >= 0) provider_combo_->setCurrentIndex(index);
}

void ModelSwitchTab::on_provider_changed() {
    const QString id = selected_provider();
    const ProviderPreset* preset = ProviderPreset::find(id);
    // The placeholder row's empty id finds no preset: the type and info labels are cleared, and
    // the edit fields keep their text.
    if (preset == nullptr) {
        set_provider_type(QString(), widget_style::Tone::Normal);
        set_info(QString(), widget_style::Tone::Normal);
        return;
    }
    // Every change to a real provider overwrites the URL and both model fields with the preset's
    // values; the display name starts as the default model id.
    base_url_edit_->setText(preset->base_url);
    model_id_edit_->setText(preset->default_model);
    model_name_edit_->setText(preset->default_model);
    if (preset->is_local()) {
        set_provider_type(QStringLiteral("🖥️ ") + tr_("model_switch_local_model"), widget_style::Tone::Success);
        // Local presets need no key, so the field is disabled; any text in it is left as it was.
        api_key_edit_->setEnabled(false);
        api_key_edit_->setPlaceholderText(tr_("model_switch_no_key_needed"));
        set_info(id == kLlamacpp ? tr_("model_switch_llamacpp_info") : tr_("model_switch_local_info"),
                 widget_style::Tone::Success);
    } else {
        set_provider_type(QStringLiteral("☁️ ") + tr_("model_switch_online_model"), widget_style::Tone::Info);
        api_key_edit_->setEnabled(true);
        api_key_edit_->setPlaceholderText(tr_("model_switch_api_key_placeholder"));
        set_info(tr_("model_switch_online_info"), widget_style::Tone::Info);
    }
    const bool custom = id == kCustom;
    // Only the custom provider's URL is editable; for it the URL placeholder is set again.
    base_url_edit_->setReadOnly(!custom);
    if (custom) base_url_edit_->setPlaceholderText(tr_("model_switch_base_url_placeholder"));
}

void ModelSwitchTab::on_instance_changed() {
    const QString name = selected_instance();
    // No instance selected, or a document that neither loaded nor is missing, shows the unknown
    // text. A missing document shows not configured. A loaded one shows
    // agents.defaults.model.primary when that is a string, and otherwise stays unknown.
    QString model = tr_("model_switch_unknown");
    if (!name.isEmpty()) {
        const auto loaded =
            InstanceConfigDocument::load_document(InstanceConfigDocument::document_path(Config::get_instance_path(name)));
        if (loaded.missing()) {
            model = tr_("model_switch_not_configured");
        } else if (loaded.loaded()) {
            const json* primary = find_path(loaded.document, {"agents", "defaults", "model", "primary"});
            if (primary != nullptr && primary->is_string()) model = from_std(primary->get<std::string>());
        }
    }
    current_model_label_->setText(tr_("model_switch_current_model", {{QStringLiteral("model"), model}}));
}

// ---------------------------------------------------------------- saved settings and the key

void ModelSwitchTab::load_saved_config() {
    const QString last = Config::get_string("model_switch_last_provider");
    const ProviderPreset* preset = ProviderPreset::find(last);
    // An empty or unknown saved id ends here and leaves the placeholder selected.
    if (preset == nullptr) return;
    const int index = provider_combo_->findData(last);
    // Setting the index that is already current emits no change signal, so the handler is called
    // by hand in that case. Either way the preset's defaults are written first and the saved entry
    // then overrides them.
    if (index == provider_combo_->currentIndex()) on_provider_changed();
    else provider_combo_->setCurrentIndex(index);

    const json configs = saved_configs();
    const auto found = configs.find(to_std(last));
    // An empty or malformed entry leaves the preset's defaults in place.
    if (found == configs.end() || !found->is_object() || found->empty()) return;
    const json& entry = *found;
    base_url_edit_->setText(string_member(entry, "base_url"));
    model_id_edit_->setText(string_member(entry, "model_id"));
    model_name_edit_->setText(string_member(entry, "model_name"));
    const auto vision = entry.find("use_vision_input");
    // A missing flag unchecks the box; a present one is judged by json_truthy.
    vision_check_->setChecked(vision != entry.end() && json_truthy(*vision));

    // A key of an older settings file, used while the credential store holds none.
    const QString legacy_key = string_member(entry, "api_key");
    // Local providers get no key from the store: the field takes the legacy value, or is cleared
    // when there is none.
    if (preset->is_local()) {
        api_key_edit_->setText(legacy_key);
        return;
    }
    // The edit count is captured so that the callback, which may run after the user has started
    // typing, can tell whether the field was touched meanwhile.
    const int edits = key_edits_;
    key_store_->read(last, [this, legacy_key, edits](const CredentialStore::Result& result) {
        QString key = legacy_key;
        // Any outcome other than Done keeps the legacy key; Unavailable also raises the not-stored
        // notice.
        if (result.outcome == CredentialStore::Outcome::Done) key = result.secret;
        else if (result.outcome == CredentialStore::Outcome::Unavailable) on_key_store_unavailable();
        // Whatever the user typed meanwhile wins.
        if (key_edits_ == edits) api_key_edit_->setText(key);
        // Emitted for every outcome, once the field is settled.
        Q_EMIT key_store_answered();
    });
}

void ModelSwitchTab::save_request(const QString& provider_id, const SwitchRequest& request) {
    // apply_model_switch runs this inside a try and stops before storing the key or starting the
    // worker if it throws.
    json configs = saved_configs();
    const std::string id = to_std(provider_id);
    // A fresh entry replaces the old one, so fields that are no longer written are dropped; only a
    // legacy api_key can carry over.
    json entry = json::object();
    entry["base_url"] = to_std(request.base_url);
    entry["model_id"] = to_std(request.model_id);
    entry["model_name"] = to_std(request.model_name);
    entry["use_vision_input"] = request.use_vision_input;
    // The key itself goes to the credential store. A key that an older file kept here
    // stays until the store holds the new one, so that a store that fails loses nothing.
    const auto old = configs.find(id);
    if (ProviderPreset::requires_key_for(provider_id) && old != configs.end() && old->is_object()) {
        const auto legacy = old->find("api_key");
        if (legacy != old->end()) entry["api_key"] = *legacy;
    }
    configs[id] = entry;
    Config::set_setting("model_switch_configs", configs);
    // The id saved here is what load_saved_config selects the next time the page loads.
    Config::set_setting("model_switch_last_provider", id);
}

void ModelSwitchTab::store_key(const QString& provider_id, const QString& key) {
    // Removes the legacy copy only once the store reports Done, and re-reads the settings at that
    // point, so entries saved after the write was requested are kept.
    key_store_->write(provider_id, key, [this, provider_id](const CredentialStore::Result& result) {
        if (result.outcome == CredentialStore::Outcome::Done) {
            // The store holds the key now: the copy of an older settings file goes.
            try {
                json configs = saved_configs();
                const auto entry = configs.find(to_std(provider_id));
                if (entry != configs.end() && entry->is_object() && entry->contains("api_key")) {
                    entry->erase("api_key");
                    Config::set_setting("model_switch_configs", configs);
                }
            } catch (const std::exception& e) {
                // On failure the legacy key stays in the settings; the new key is already stored,
                // so the failure is only logged.
                std::fprintf(stderr, "ModelSwitchTab: cannot remove the old API key from the settings: %s\n", e.what());
            }
        } else {
            // Every outcome other than Done raises the not-stored notice.
            on_key_store_unavailable();
        }
        Q_EMIT key_store_answered();
    });
}

void ModelSwitchTab::on_key_store_unavailable() {
    // The flag only goes from false to true, so repeated failures do not redraw the label.
    if (key_store_unavailable_) return;
    key_store_unavailable_ = true;
    show_info();
}

// ---------------------------------------------------------------- apply

void ModelSwitchTab::apply_model_switch() {
    // One switch at a time, and none after shutdown.
    if (worker_ != nullptr || shut_down_) return;
    const QString instance = selected_instance();
    if (instance.isEmpty()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("model_switch_select_instance_prompt"));
        return;
    }
    const QString provider = selected_provider();
    if (provider.isEmpty()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("model_switch_select_provider_prompt"));
        return;
    }

    SwitchRequest request;
    request.base_url = base_url_edit_->text().trimmed();
    request.api_key = api_key_edit_->text().trimmed();
    request.model_id = model_id_edit_->text().trimmed();
    request.model_name = model_name_edit_->text().trimmed();
    // All fields are trimmed, and an empty display name falls back to the model id: model id "m1"
    // with no name is saved with name "m1".
    if (request.model_name.isEmpty()) request.model_name = request.model_id;
    request.use_vision_input = vision_check_->isChecked();
    if (request.base_url.isEmpty()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("model_switch_base_url_required"));
        return;
    }
    if (request.model_id.isEmpty()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("model_switch_model_id_required"));
        return;
    }
    const bool key_required = ProviderPreset::requires_key_for(provider);
    // A required key may be left empty only after the user confirms.
    if (key_required && request.api_key.isEmpty() &&
        !Dialogs::question(this, tr_("title_confirm"), tr_("model_switch_no_key_confirm")))
        return;
    if (!Dialogs::question(this, tr_("title_confirm"),
                           tr_("model_switch_confirm", {{QStringLiteral("instance"), instance},
                                                        {QStringLiteral("provider"), get_provider_display_name(provider)}})))
        return;

    // The choice is saved before the switch runs, so it persists even if the worker then fails.
    try {
        save_request(provider, request);
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"),
                          tr_("model_switch_error", {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
        return;
    }
    // Written only for providers that require a key, including an empty key the user confirmed;
    // local providers never reach the store.
    if (key_required) store_key(provider, request.api_key);

    auto* dialog = new WorkProgressDialog(window());
    dialog->setObjectName(QStringLiteral("ModelSwitchProgressDialog"));
    dialog->setRange(0, 0);
    dialog->setLabelText(tr_("model_switch_in_progress"));
    dialog->setWindowTitle(tr_("model_switch_title"));
    dialog->setMinimumWidth(380);
    // Kept so progress texts, retitling and finish_switch can reach the dialog; it is parented to
    // the window, not the tab.
    progress_dialog_ = dialog;
    dialog->show();
    // Stays disabled until finish_switch, a second guard beside the worker_ check.
    apply_button_->setEnabled(false);

    // Parentless: it deletes itself once its thread has ended, so that it is never
    // destroyed while it runs.
    auto* worker = new ModelSwitchWorker(instance, provider, request);
    // Queued connections make the handlers run on the tab's thread, not the worker's.
    connect(worker, &ModelSwitchWorker::progress, this, &ModelSwitchTab::on_switch_progress, Qt::QueuedConnection);
    connect(worker, &ModelSwitchWorker::finished_success, this, &ModelSwitchTab::on_switch_success, Qt::QueuedConnection);
    connect(worker, &ModelSwitchWorker::error_occurred, this, &ModelSwitchTab::on_switch_error, Qt::QueuedConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker_ = worker;
    worker->start();
}

void ModelSwitchTab::on_switch_progress(const QString& text) {
    if (progress_dialog_ != nullptr) progress_dialog_->setLabelText(text);
}

void ModelSwitchTab::finish_switch() {
    // Shared end of both worker outcomes; worker_ is only cleared, since the worker deletes itself
    // once its thread ends.
    if (progress_dialog_ != nullptr) {
        progress_dialog_->hide();
        progress_dialog_->deleteLater();
        progress_dialog_ = nullptr;
    }
    apply_button_->setEnabled(true);
    worker_ = nullptr;
}

void ModelSwitchTab::on_switch_success() {
    finish_switch();
    Dialogs::information(this, tr_("title_success"), tr_("model_switch_success"));
    // Re-reads the instance document so the label shows the primary model just written.
    on_instance_changed();
}

void ModelSwitchTab::on_switch_error(const QString& message) {
    finish_switch();
    Dialogs::critical(this, tr_("title_error"), tr_("model_switch_error", {{QStringLiteral("error"), message}}));
}

// ---------------------------------------------------------------- API test

void ModelSwitchTab::test_api() {
    if (api_test_worker_ != nullptr || shut_down_) return;
    const QString provider = selected_provider();
    if (provider.isEmpty()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("model_switch_select_provider_prompt"));
        return;
    }
    const QString base_url = base_url_edit_->text().trimmed();
    if (base_url.isEmpty()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("model_switch_base_url_required"));
        return;
    }
    // models_url derives the listing address from the base URL; the plain-http check runs on that
    // derived address, not the typed one.
    const QString url = ApiTestWorker::models_url(base_url);
    QList<std::pair<QByteArray, QByteArray>> headers = {{"Accept", "application/json"}};
    const QString key = api_key_edit_->text().trimmed();
    // The key headers are added only for providers that need a key and only when one is typed;
    // otherwise the request carries just Accept.
    if (ProviderPreset::requires_key_for(provider) && !key.isEmpty()) {
        const QUrl address(url);
        // A key headed for a non-local host over plain http is sent only after the user confirms
        // that host.
        if (sends_in_clear(address) &&
            !Dialogs::question(this, tr_("title_confirm"),
                               tr_("model_switch_plain_http_confirm", {{QStringLiteral("host"), address.host()}})))
            return;
        // The same key goes out in both the Bearer form and the api-key header.
        headers.append({"Authorization", "Bearer " + key.toUtf8()});
        headers.append({"api-key", key.toUtf8()});
    }

    auto* worker = new ApiTestWorker(url, headers);
    connect(worker, &ApiTestWorker::models_listed, this, &ModelSwitchTab::on_models_listed, Qt::QueuedConnection);
    connect(worker, &ApiTestWorker::failed, this, &ModelSwitchTab::on_api_test_failed, Qt::QueuedConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    api_test_worker_ = worker;
    // Disabled until finish_api_test; together with the pointer check this keeps one test at a
    // time.
    test_button_->setEnabled(false);
    update_test_button_text();
    worker->start();
}

void ModelSwitchTab::finish_api_test() {
    // The pointer is cleared first so update_test_button_text restores the idle text.
    api_test_worker_ = nullptr;
    test_button_->setEnabled(true);
    update_test_button_text();
}

void ModelSwitchTab::on_models_listed(const QStringList& ids) {
    finish_api_test();
    // An empty list still means the endpoint answered, and it gets its own message.
    if (ids.isEmpty()) {
        Dialogs::information(this, tr_("title_success"), tr_("model_switch_test_no_models"));
        return;
    }
    QStringList lines;
    // One indented line per id: ids a and b give "  - a", a newline, then "  - b".
    for (const QString& id : ids) lines << QStringLiteral("  - ") + id;
    Dialogs::information(this, tr_("title_success"),
                         tr_("model_switch_test_success", {{QStringLiteral("models"), lines.join(QLatin1Char('\n'))}}));
}

void ModelSwitchTab::on_api_test_failed(const QString& message) {
    finish_api_test();
    Dialogs::warning(this, tr_("title_warning"), tr_("model_switch_test_failed", {{QStringLiteral("error"), message}}));
}

// ---------------------------------------------------------------- shutdown

void ModelSwitchTab::shutdown() {
    if (shut_down_) return;
    // The flag makes a second call a no-op and makes apply and test refuse new work from now on.
    shut_down_ = true;
    if (ApiTestWorker* test = api_test_worker_) {
        // Disconnected first, so its signals no longer reach the tab's handlers.
        disconnect(test, nullptr, this, nullptr);
        // The request notices this within a tenth of a second.
        test->requestInterruption();
        // Waits at most one second; the pointer is dropped either way, and the worker deletes
        // itself when its thread ends.
        test->wait_for_end(1000);
        api_test_worker_ = nullptr;
    }
    // Kept locally because worker_ is cleared before the wait.
    ModelSwitchWorker* worker = worker_;
    if (progress_dialog_ != nullptr) {
        progress_dialog_->hide();
        progress_dialog_->deleteLater();
        progress_dialog_ = nullptr;
    }
    worker_ = nullptr;
    if (worker == nullptr) return;
    disconnect(worker, nullptr, this, nullptr);
    // SHUTDOWN_WAIT_MS bounds the wait; when it expires, the worker keeps running with nothing
    // connected to it.
    if (!worker->wait_for_end(SHUTDOWN_WAIT_MS))
        // The launcher is quitting: the switch finishes on its own or ends with the process.
        // Its document write replaces the file whole, so it is never left half written.
        std::fprintf(stderr, "ModelSwitchTab: a model switch is still running at shutdown\n");
}

}  // namespace vintrell
