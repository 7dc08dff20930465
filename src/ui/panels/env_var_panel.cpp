/*
 * Lets the user pick an instance from a combo filled with the instance directories, and edit that
 * instance's environment entries in a two-column key/value table. Every refresh rebuilds the
 * combo, keeping the selection while it still exists, and enables the table and buttons only for a
 * real instance. It then reads the entries from disk again. Add, edit and delete gather input
 * through dialogs and refuse keys or values that would break the file's lines. They write through
 * the static set_entry and delete_entry hooks and reload the table only after a write succeeds.
 * Refresh runs on construction, on showing, on the Refresh button, on a change of selection and on
 * a language change.
 */
#include "ui/panels/env_var_panel.h"

#include "core/instances/instance_env.h"
#include "core/instances/instance_name.h"
#include "core/settings/config.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace vintrell {

// Bound to the InstanceEnv writers unless reassigned; every write the panel makes goes through
// these two, never through InstanceEnv directly.
EnvVarPanel::SetEntry EnvVarPanel::set_entry = &InstanceEnv::set_instance_env_entry;
EnvVarPanel::DeleteEntry EnvVarPanel::delete_entry = &InstanceEnv::delete_instance_env_entry;

namespace {

// Order by character codes (Unicode code points), so upper-case letters come first.
bool code_point_less(const QString& a, const QString& b) {
    // toUcs4 joins surrogate pairs into single code points, so a character beyond the BMP compares
    // by its full value; e.g. "Zeta" sorts before "alpha" since 'Z' is 90 and 'a' is 97.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

// A line break would end the entry's line in .env.local and make the rest a line of its own.
bool has_line_break(const QString& text) {
    // A lone carriage return is refused as well as a line feed.
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

QString what_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

// Order matters: the widgets must exist before _load_instances fills the combo, and both the
// controls' state and the table read the selection it sets. With no name passed the placeholder is
// current, so the panel starts with an empty table and the select-an-instance message.
EnvVarPanel::EnvVarPanel(QWidget* parent) : Panel(parent) {
    build_widgets();
    _load_instances(QString());
    _update_controls_state();
    _reload_table();
}

void EnvVarPanel::build_widgets() {
    auto* layout = new QVBoxLayout(this);

    auto* instance_row = new QHBoxLayout();
    instance_label_ = new QLabel(this);
    instance_label_->setObjectName(QStringLiteral("instance_label"));
    instance_selector_ = new QComboBox(this);
    instance_selector_->setObjectName(QStringLiteral("instance_selector"));
    instance_selector_->setMinimumContentsLength(16);
    instance_selector_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    btn_refresh_ = new QPushButton(this);
    btn_refresh_->setObjectName(QStringLiteral("btn_refresh"));
    // No loop arises: _load_instances blocks the combo's signals while refilling it, so only a
    // user's choice reaches refresh through this connection.
    connect(instance_selector_, &QComboBox::currentIndexChanged, this, &EnvVarPanel::refresh);
    connect(btn_refresh_, &QPushButton::clicked, this, &EnvVarPanel::refresh);
    instance_row->addWidget(instance_label_);
    instance_row->addWidget(instance_selector_, 1);
    instance_row->addWidget(btn_refresh_);
    layout->addLayout(instance_row);

    table_ = new QTableWidget(0, 2, this);
    table_->setObjectName(QStringLiteral("table"));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are never edited in place; every change goes through the dialogs and the file.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    table_->setColumnWidth(0, 260);
    table_->verticalHeader()->setVisible(false);
    table_->setWordWrap(false);
    // A double click edits the entry, as the Edit button does.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { edit_env_var(); });
    layout->addWidget(table_, 1);

    auto* buttons = new QHBoxLayout();
    btn_add_ = new QPushButton(this);
    btn_add_->setObjectName(QStringLiteral("btn_add"));
    btn_edit_ = new QPushButton(this);
    btn_edit_->setObjectName(QStringLiteral("btn_edit"));
    btn_delete_ = new QPushButton(this);
    btn_delete_->setObjectName(QStringLiteral("btn_delete"));
    connect(btn_add_, &QPushButton::clicked, this, &EnvVarPanel::add_env_var);
    connect(btn_edit_, &QPushButton::clicked, this, &EnvVarPanel::edit_env_var);
    connect(btn_delete_, &QPushButton::clicked, this, &EnvVarPanel::delete_env_var);
    buttons->addWidget(btn_add_);
    buttons->addWidget(btn_edit_);
    buttons->addWidget(btn_delete_);
    buttons->addStretch();
    layout->addLayout(buttons);

    status_label_ = new QLabel(this);
    status_label_->setObjectName(QStringLiteral("status_label"));
    status_label_->setTextFormat(Qt::PlainText);
    status_label_->setWordWrap(true);
    layout->addWidget(status_label_);
    layout->addStretch(0);

    // Runs after every widget exists, since set_texts touches each one; the combo is still empty
    // here, so its placeholder is named later by _load_instances.
    set_texts();
    status_label_->setText(tr_("status_ready"));
}

void EnvVarPanel::set_texts() {
    instance_label_->setText(tr_("lbl_select_instance"));
    // Item 0 is always the placeholder, whose data is an empty string.
    if (instance_selector_->count() > 0) instance_selector_->setItemText(0, tr_("opt_select_instance"));
    btn_refresh_->setText(tr_("btn_refresh"));
    btn_add_->setText(tr_("btn_add"));
    btn_edit_->setText(tr_("btn_edit"));
    btn_delete_->setText(tr_("btn_delete"));
    table_->setHorizontalHeaderLabels({tr_("env_var_col_key"), tr_("env_var_col_value")});
}

void EnvVarPanel::update_ui_texts() {
    // The refresh after set_texts also rewrites the status line in the new language, through
    // _reload_table.
    set_texts();
    refresh();
}

void EnvVarPanel::showEvent(QShowEvent* event) {
    Panel::showEvent(event);
    refresh();
}

// The placeholder's data is an empty QString, which is how every caller tells that no instance is
// chosen.
QString EnvVarPanel::selected_instance() const { return instance_selector_->currentData().toString(); }

// ---------------------------------------------------------------- instances and table

void EnvVarPanel::refresh() {
    _load_instances(selected_instance());
    _update_controls_state();
    _reload_table();
}

void EnvVarPanel::_load_instances(const QString& selected_name) {
    // Without the blocker, clear() and setCurrentIndex would emit currentIndexChanged, which is
    // connected to refresh and would call back into this method.
    const QSignalBlocker blocker(instance_selector_);
    instance_selector_->clear();
    instance_selector_->addItem(tr_("opt_select_instance"), QString());
    QStringList names = instance_directory_names();
    // Case-insensitive order for display; stable_sort keeps names equal but for case in the order
    // instance_directory_names gave them.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    for (const QString& name : std::as_const(names)) instance_selector_->addItem(name, name);
    // An empty name, or one no longer listed (findData gives -1), falls back to index 0, the
    // placeholder; e.g. with "dev" selected and then deleted, the next refresh shows the
    // placeholder and an empty table.
    const int index = selected_name.isEmpty() ? -1 : instance_selector_->findData(selected_name);
    instance_selector_->setCurrentIndex(index > 0 ? index : 0);
}

void EnvVarPanel::_update_controls_state() {
    // The table and the three edit buttons follow the selection; Refresh and the combo stay
    // usable.
    const bool selected = !selected_instance().isEmpty();
    for (QWidget* widget : {static_cast<QWidget*>(table_), static_cast<QWidget*>(btn_add_),
                            static_cast<QWidget*>(btn_edit_), static_cast<QWidget*>(btn_delete_)})
        widget->setEnabled(selected);
}

void EnvVarPanel::_reload_table() {
    // Rows are dropped first, so that with no selection the previous instance's entries do not
    // stay on screen.
    table_->setRowCount(0);
    const QString name = selected_instance();
    if (name.isEmpty()) {
        status_label_->setText(tr_("msg_select_instance_required"));
        return;
    }
    EnvEntries entries = InstanceEnv::get_instance_env_entries(Config::get_instance_path(name));
    // Sorted by code point whatever the file's order, so "PATH" comes before "node_env".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return code_point_less(a.first, b.first); });
    table_->setRowCount(static_cast<int>(entries.size()));
    for (int row = 0; row < entries.size(); ++row) {
        table_->setItem(row, 0, new QTableWidgetItem(entries[row].first));
        table_->setItem(row, 1, new QTableWidgetItem(entries[row].second));
    }
    // The ready text replaces the select-an-instance message left by an earlier pass.
    status_label_->setText(tr_("status_ready"));
}

// ---------------------------------------------------------------- questions

std::optional<QPair<QString, QString>> EnvVarPanel::_ask_for_key_value(const QString& title, const QString& initial_key,
                                                                       const QString& initial_value) {
    // A cancel on either prompt gives nullopt without a warning; invalid input warns and also
    // gives nullopt, and callers do nothing in both cases.
    const std::optional<QString> typed_key = Dialogs::get_text(this, title, tr_("env_var_key_prompt"), initial_key);
    if (!typed_key) return std::nullopt;
    // Only the key is trimmed; the value is stored exactly as typed, spaces included.
    const QString key = typed_key->trimmed();
    // A key that begins with "#" would be written as a comment line and never read back.
    if (key.isEmpty() || key.contains(QLatin1Char('=')) || key.startsWith(QLatin1Char('#'))) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_invalid_env_key"));
        return std::nullopt;
    }
    // trimmed() has already removed breaks at either end, so only a break inside the key reaches
    // this check.
    if (has_line_break(key)) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_env_var_line_break"));
        return std::nullopt;
    }
    const std::optional<QString> value = Dialogs::get_text(this, title, tr_("env_var_value_prompt"), initial_value);
    if (!value) return std::nullopt;
    // The value is not trimmed, so a break anywhere in it, ends included, is refused.
    if (has_line_break(*value)) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_env_var_line_break"));
        return std::nullopt;
    }
    return QPair<QString, QString>(key, *value);
}

bool EnvVarPanel::refused_without_instance() {
    // A non-empty data string means a real instance is current.
    if (!selected_instance().isEmpty()) return false;
    Dialogs::warning(this, tr_("title_warning"), tr_("msg_select_instance_required"));
    return true;
}

std::optional<QPair<QString, QString>> EnvVarPanel::current_entry() {
    // currentRow is -1 when there is no current cell, e.g. right after _reload_table emptied or
    // refilled the table.
    const int row = table_->currentRow();
    if (row < 0) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_env_var_select_required"));
        return std::nullopt;
    }
    const QTableWidgetItem* key_item = table_->item(row, 0);
    // A row without a key item gives nullopt without any warning.
    if (key_item == nullptr) return std::nullopt;
    const QTableWidgetItem* value_item = table_->item(row, 1);
    // The key is trimmed here too, so that edit_env_var compares like with like against the new
    // trimmed key; a missing value cell reads as empty.
    return QPair<QString, QString>(key_item->text().trimmed(), value_item != nullptr ? value_item->text() : QString());
}

void EnvVarPanel::show_failure(const QString& message) {
    // The underlying message fills the error field of the translated template.
    Dialogs::critical(this, tr_("title_error"), tr_("msg_operation_failed", {{QStringLiteral("error"), message}}));
}

// ---------------------------------------------------------------- add, edit, delete

void EnvVarPanel::add_env_var() {
    if (refused_without_instance()) return;
    const auto entry = _ask_for_key_value(tr_("env_var_add_title"), QString(), QString());
    if (!entry) return;
    try {
        // The path is derived from the selection at the time of writing; on a throw the table is
        // left as last read.
        set_entry(Config::get_instance_path(selected_instance()), entry->first, entry->second);
    } catch (const std::exception& e) {
        show_failure(what_of(e));
        return;
    }
    // The reload sets the ready status, so the saved message must come after it or it would be
    // overwritten.
    _reload_table();
    status_label_->setText(tr_("msg_env_var_saved", {{QStringLiteral("key"), entry->first}}));
}

void EnvVarPanel::edit_env_var() {
    if (refused_without_instance()) return;
    const auto old_entry = current_entry();
    if (!old_entry) return;
    const auto& [old_key, old_value] = *old_entry;
    // The prompts open on the current key and value; accepting both unchanged takes the else
    // branch and rewrites the same entry.
    const auto entry = _ask_for_key_value(tr_("env_var_edit_title"), old_key, old_value);
    if (!entry) return;
    const auto& [key, value] = *entry;

    const QString path = Config::get_instance_path(selected_instance());
    try {
        // A rename is a delete followed by a set, which is not atomic: if the set throws, the old
        // key is written back, and if that throws too both messages are shown, one per line.
        if (key != old_key) {
            // The value as the file holds it (quotes included), to put back should the rename fail.
            const QString stored_value = InstanceEnv::get_instance_env_value(path, old_key).value_or(old_value);
            // Once this returns the old key is gone, even if the new one has not been written yet;
            // the inner catch restores it.
            delete_entry(path, old_key);
            try {
                set_entry(path, key, value);
            } catch (const std::exception& e) {
                QString message = what_of(e);
                try {
                    set_entry(path, old_key, stored_value);
                } catch (const std::exception& restore_failure) {
                    // Both failures are reported, the restore's second.
                    message += QLatin1Char('\n') + what_of(restore_failure);
                }
                show_failure(message);
                return;
            }
        } else {
            // Same key: a plain overwrite with nothing to restore.
            set_entry(path, key, value);
        }
    } catch (const std::exception& e) {
        show_failure(what_of(e));
        return;
    }
    // Only reached after a successful write; a failed one returns early and leaves the table as it
    // was.
    _reload_table();
    status_label_->setText(tr_("msg_env_var_saved", {{QStringLiteral("key"), key}}));
}

void EnvVarPanel::delete_env_var() {
    if (refused_without_instance()) return;
    const auto entry = current_entry();
    if (!entry) return;
    // Copied out so that the confirmation and the status can name the key after the table is
    // reloaded.
    const QString key = entry->first;
    // Declining the confirmation changes nothing.
    if (!Dialogs::warning_question(this, tr_("title_confirm"), tr_("msg_confirm_delete_env_var", {{QStringLiteral("key"), key}})))
        return;
    try {
        delete_entry(Config::get_instance_path(selected_instance()), key);
    } catch (const std::exception& e) {
        show_failure(what_of(e));
        return;
    }
    _reload_table();
    status_label_->setText(tr_("msg_env_var_deleted", {{QStringLiteral("key"), key}}));
}

}  // namespace vintrell
