/*
 * Lists the plugins of the instance picked in the selector row, grouped by extension directory,
 * and runs one install or uninstall command at a time on a worker thread. `install_worker_` and
 * `uninstall_worker_` are the shared busy state. The start methods refuse while either is set,
 * update_controls disables input while either is set, and the completion and failure handlers
 * clear them before rebuilding the tree. A command needs a stopped instance whose home holds the
 * entry script. The tree is built on first show and rebuilt after each command, selection change
 * and language change, and shutdown stops running workers and blocks new ones.
 */
#include "ui/panels/plugin_panel.h"

#include "core/instances/instance_config_document.h"
#include "core/instances/instance_env.h"
#include "core/instances/instance_plugins.h"
#include "core/instances/vintrell_cli.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "ui/deferred_page.h"
#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/panels/instance_selector.h"
#include "ui/stage_progress.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

namespace vintrell {

// Each package name gets a row with an install and a help button. The name is also the key under
// which recommended_install_button finds the install button.
const QList<PluginPanel::RecommendedPlugin> PluginPanel::RECOMMENDED_PLUGINS = {
    {QStringLiteral("@dingtalk-real-ai/dingtalk-connector"),
     QStringLiteral("https://github.com/DingTalk-Real-AI/dingtalk-vintrell-connector")},
    {QStringLiteral("@tencent-connect/vintrell-qqbot"), QStringLiteral("https://github.com/tencent-connect/vintrell-qqbot")},
};

namespace {

// How many trailing lines of a successful install's output the success dialog shows.
constexpr int kOutputSuccessLines = 10;

QString what_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

Fields name_field(const QString& name) { return {{QStringLiteral("name"), name}}; }

// The last `count` lines of a text.
QString last_lines(const QString& text, int count) {
    // Splitting keeps a trailing empty line, so text that ends in '\n' counts one extra line.
    const QStringList lines = text.split(QLatin1Char('\n'));
    return lines.mid(qMax(0, static_cast<int>(lines.size()) - count)).join(QLatin1Char('\n'));
}

QProgressBar* make_bar(QWidget* parent, const QString& object_name, bool text_visible) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(object_name);
    bar->setTextVisible(text_visible);
    // Range 0..1 at 0 is the resting state; a command switches the bar to 0..0, which shows a busy
    // indicator.
    bar->setRange(0, 1);
    bar->setValue(0);
    bar->setVisible(false);
    return bar;
}

// Hides a busy bar and sets it back to its resting range.
void reset_bar(QProgressBar* bar) {
    bar->setVisible(false);
    bar->setRange(0, 1);
    bar->setValue(0);
}

}  // namespace

// Widgets come first, because build_recommended_rows fills `recommended_layout_` and apply_texts
// sets texts on the widgets built here.
PluginPanel::PluginPanel(QWidget* parent) : Panel(parent) {
    build_widgets();
    build_recommended_rows();
    apply_texts();
    // The instances and their plugins are listed when the page is first shown.
    deferred_page::defer_until_shown(this, [this] { refresh_plugins(); });
}

// Stops any running worker before the panel's children are destroyed. The `shut_down_` guard makes
// a call after an earlier shutdown do nothing.
PluginPanel::~PluginPanel() { shutdown(); }

void PluginPanel::build_widgets() {
    auto* layout = new QVBoxLayout(this);

    selector_row_ = new InstanceSelectorRow(this);
    layout->addWidget(selector_row_);
    connect(selector_row_, &InstanceSelectorRow::refresh_requested, this, &PluginPanel::refresh_plugins);
    // A different instance makes the previous command output meaningless, so it is cleared and
    // hidden before the tree is rebuilt.
    connect(selector_row_, &InstanceSelectorRow::selection_changed, this, [this] {
        update_controls();
        output_view_->clear();
        output_view_->setVisible(false);
        refresh_plugins();
    });

    plugin_tree_ = new QTreeWidget(this);
    plugin_tree_->setObjectName(QStringLiteral("plugin_tree"));
    plugin_tree_->setColumnCount(3);
    plugin_tree_->setRootIsDecorated(true);
    plugin_tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    plugin_tree_->header()->setStretchLastSection(false);
    plugin_tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    plugin_tree_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    // The action column is fixed here and sized by hand in refresh_plugins to fit its buttons.
    plugin_tree_->header()->setSectionResizeMode(2, QHeaderView::Fixed);
    layout->addWidget(plugin_tree_, 1);

    status_label_ = new QLabel(this);
    status_label_->setObjectName(QStringLiteral("status_label"));
    status_label_->setTextFormat(Qt::PlainText);
    status_label_->setWordWrap(true);
    layout->addWidget(status_label_);

    // The output of the running command, line by line as it comes.
    output_view_ = new QPlainTextEdit(this);
    output_view_->setObjectName(QStringLiteral("output_view"));
    output_view_->setReadOnly(true);
    output_view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Keeps at most 2000 lines; the oldest are dropped as new ones arrive.
    output_view_->setMaximumBlockCount(2000);
    output_view_->setMaximumHeight(140);
    output_view_->setVisible(false);
    layout->addWidget(output_view_);

    install_progress_ = make_bar(this, QStringLiteral("install_progress"), false);
    // A removal has no measure of its own: the stage beside the busy bar says what runs.
    uninstall_row_ = new StageProgress(QStringLiteral("uninstall_progress"), this);
    // The stage text is translated again later through uninstall_row_->update_ui_texts() in
    // apply_texts.
    uninstall_row_->set_stage(tr_text("progress_delete_running"));
    uninstall_progress_ = uninstall_row_->bar();
    layout->addWidget(install_progress_);
    layout->addWidget(uninstall_row_);

    auto* install_row = new QHBoxLayout();
    name_input_ = new QLineEdit(this);
    name_input_->setObjectName(QStringLiteral("plugin_name_input"));
    btn_install_plugin_ = new QPushButton(this);
    btn_install_plugin_->setObjectName(QStringLiteral("btn_install_plugin"));
    install_row->addWidget(name_input_, 1);
    install_row->addWidget(btn_install_plugin_);
    layout->addLayout(install_row);
    connect(btn_install_plugin_, &QPushButton::clicked, this, &PluginPanel::install_from_field);
    // Enter follows the same selection and busy rules as the button, because update_controls sets
    // the button's enabled state.
    connect(name_input_, &QLineEdit::returnPressed, this, [this] {
        if (btn_install_plugin_->isEnabled()) install_from_field();
    });

    recommended_group_ = new QGroupBox(this);
    recommended_group_->setObjectName(QStringLiteral("section_recommended_plugins"));
    recommended_layout_ = new QVBoxLayout(recommended_group_);
    layout->addWidget(recommended_group_);
}

void PluginPanel::build_recommended_rows() {
    // Clears earlier rows so a language change can rebuild them without duplicates. Deleting a row
    // deletes its buttons, so the map of button pointers is emptied as well.
    while (QLayoutItem* item = recommended_layout_->takeAt(0)) {
        if (QWidget* row = item->widget()) delete row;
        delete item;
    }
    recommended_buttons_.clear();
    for (const RecommendedPlugin& plugin : RECOMMENDED_PLUGINS) {
        auto* row = new QWidget(recommended_group_);
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(plugin.package_name, row);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* install = new QPushButton(tr_("btn_install"), row);
        install->setObjectName(QStringLiteral("btn_install"));
        auto* help = new QPushButton(tr_("btn_help"), row);
        help->setObjectName(QStringLiteral("btn_help"));
        row_layout->addWidget(label);
        row_layout->addStretch();
        row_layout->addWidget(install);
        row_layout->addWidget(help);
        recommended_layout_->addWidget(row);
        recommended_buttons_.insert(plugin.package_name, install);
        // Copied per row so that each lambda captures its own name and address.
        const QString name = plugin.package_name;
        const QString url = plugin.help_url;
        connect(install, &QPushButton::clicked, this, [this, name] { start_install(name); });
        connect(help, &QPushButton::clicked, this, [this, url] { DesktopServices::open_url_or_show(this, url); });
    }
}

void PluginPanel::apply_texts() {
    selector_row_->update_texts();
    name_input_->setPlaceholderText(tr_("ph_plugin_name"));
    btn_install_plugin_->setText(tr_("btn_install_plugin"));
    recommended_group_->setTitle(tr_("section_recommended_plugins"));
    uninstall_row_->update_ui_texts();
    // Re-translates the current status from its stored key and fields, so the status line follows
    // a language change.
    if (!status_key_.isEmpty()) status_label_->setText(tr_(status_key_, status_fields_));
}

// Recommended rows and tree items get their texts when they are created, so both are rebuilt to
// pick up the new language.
void PluginPanel::update_ui_texts() {
    apply_texts();
    build_recommended_rows();
    refresh_plugins();
}

QComboBox* PluginPanel::instance_selector() const { return selector_row_->selector(); }

QPushButton* PluginPanel::refresh_button() const { return selector_row_->refresh_button(); }

QPushButton* PluginPanel::recommended_install_button(const QString& package_name) const {
    return recommended_buttons_.value(package_name);
}

// Key and fields are kept so apply_texts can translate the same message again later.
void PluginPanel::set_status(const QString& key, const Fields& fields) {
    status_key_ = key;
    status_fields_ = fields;
    status_label_->setText(tr_(key, fields));
}

// ------------------------------------------------------------------ tree and controls

void PluginPanel::refresh_plugins() {
    plugin_tree_->clear();
    // Header labels are set on each rebuild so they follow the current language.
    plugin_tree_->setHeaderLabels({tr_("col_plugin_source"), tr_("col_plugin_name"), tr_("col_plugin_action")});
    // The selector is reloaded first so the instance read below reflects the instances that exist
    // now.
    selector_row_->reload();
    update_controls();
    // While a command runs the status line tells about it; the tree is rebuilt all the same.
    const bool busy = install_worker_ || uninstall_worker_;

    const QString name = selector_row_->selected_instance();
    if (name.isEmpty()) {
        if (!busy) set_status(QStringLiteral("msg_select_instance_required"));
        return;
    }
    const QString path = Config::get_instance_path(name);
    if (!QFileInfo(path).isDir()) {
        if (!busy) set_status(QStringLiteral("msg_instance_not_found"));
        return;
    }

    // The action column holds buttons, which the header's own sizing does not see.
    int action_width = plugin_tree_->header()->sectionSizeHint(2);
    // Each extension directory becomes an expanded top-level item. A missing directory gets a
    // disabled "not found" child and an empty one a disabled "empty" child, so every group shows
    // at least one line.
    for (const instance_plugins::ExtensionDir& dir : instance_plugins::extension_dirs(path)) {
        auto* top = new QTreeWidgetItem(plugin_tree_, {dir.label, QDir::toNativeSeparators(dir.path)});
        if (!QFileInfo(dir.path).isDir()) {
            auto* row = new QTreeWidgetItem(top, {QString(), tr_("status_not_found")});
            row->setDisabled(true);
        } else {
            const auto plugins = instance_plugins::list_plugins(dir.path);
            for (const instance_plugins::Plugin& plugin : plugins) {
                auto* row = new QTreeWidgetItem(top, {QString(), plugin.name});
                row->setToolTip(1, QDir::toNativeSeparators(plugin.path));
                auto* button = new QPushButton(tr_("btn_uninstall"));
                button->setObjectName(QStringLiteral("btn_uninstall"));
                // Queued: the uninstall rebuilds the tree, which deletes this button.
                connect(
                    button, &QPushButton::clicked, this,
                    [this, plugin] { uninstall_plugin(plugin.name, plugin.path); }, Qt::QueuedConnection);
                plugin_tree_->setItemWidget(row, 2, button);
                // The column grows to the widest button plus 8 pixels but never shrinks below the
                // header's own hint. Example: hint 60 and a button of 72 give 80.
                action_width = qMax(action_width, button->sizeHint().width() + 8);
            }
            if (plugins.isEmpty()) {
                auto* row = new QTreeWidgetItem(top, {QString(), tr_("status_empty")});
                row->setDisabled(true);
            }
        }
        top->setExpanded(true);
    }
    plugin_tree_->header()->resizeSection(2, action_width);
    if (!busy) set_status(QStringLiteral("status_ready"));
    update_controls();
}

void PluginPanel::update_controls() {
    const bool installing = install_worker_ != nullptr;
    const bool uninstalling = uninstall_worker_ != nullptr;
    const bool busy = installing || uninstalling;
    const QString name = selector_row_->selected_instance();
    const bool selected = !name.isEmpty();

    btn_install_plugin_->setEnabled(selected && !busy);
    selector_row_->set_input_enabled(!busy);
    plugin_tree_->setEnabled(!busy);
    // The name field stays editable during an install but not during an uninstall.
    name_input_->setEnabled(!uninstalling);
    const QString path = selected ? Config::get_instance_path(name) : QString();
    for (auto it = recommended_buttons_.cbegin(); it != recommended_buttons_.cend(); ++it)
        it.value()->setEnabled(selected && !busy && !instance_plugins::is_installed(path, it.key(), false));
}

// Throws a translated message; command_home turns it into an error dialog.
QString PluginPanel::_detect_vintrell_home() const {
    const QString name = selector_row_->selected_instance();
    if (name.isEmpty()) throw std::runtime_error(to_std(tr_("msg_select_instance_required")));
    const QString path = Config::get_instance_path(name);
    // A home counts only when the entry script exists there as a file.
    if (!QFileInfo(VintrellCli::entry_script_path(path)).isFile())
        throw std::runtime_error(to_std(tr_("msg_vintrell_home_not_found")));
    return path;
}

// An empty return means refused, and the user has already been told why. A running instance is
// refused before its home is even looked at.
QString PluginPanel::command_home(const QString& instance) {
    if (ProcessManager::get_status(instance) == ProcessManager::STATUS_RUNNING) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_plugin_install_requires_stopped_instance"));
        return {};
    }
    try {
        return _detect_vintrell_home();
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"), what_of(e));
        return {};
    }
}

// True means refused, with the warning already shown, so callers can simply return.
bool PluginPanel::name_refused(const QString& plugin_name) {
    if (plugin_name_allowed(plugin_name)) return false;
    Dialogs::warning(this, tr_("title_warning"), tr_("msg_plugin_name_invalid"));
    return true;
}

void PluginPanel::start_output(const QString& status_key, const QString& plugin_name) {
    set_status(status_key, name_field(plugin_name));
    output_view_->clear();
    output_view_->setVisible(true);
}

void PluginPanel::append_output(const QString& line) { output_view_->appendPlainText(line); }

// ------------------------------------------------------------------ install

void PluginPanel::install_from_field() {
    // Trimmed, so a name of only spaces counts as empty.
    const QString name = name_input_->text().trimmed();
    if (name.isEmpty()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_plugin_name_required"));
        return;
    }
    start_install(name);
}

void PluginPanel::start_install(const QString& plugin_name) {
    // After shutdown no worker may start, and this returns without a dialog.
    if (shut_down_) return;
    if (install_worker_) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_plugin_install_busy"));
        return;
    }
    if (uninstall_worker_) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_plugin_uninstall_busy"));
        return;
    }
    const QString instance = selector_row_->selected_instance();
    if (instance.isEmpty()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_select_instance_required"));
        return;
    }
    // The name is checked before command_home, so an invalid name never reaches the instance
    // status check.
    if (name_refused(plugin_name)) return;
    const QString home = command_home(instance);
    if (home.isEmpty()) return;

    auto* worker = new PluginInstallWorker(home, plugin_name, instance, this);
    // Set before update_controls so the controls are disabled for the whole run.
    install_worker_ = worker;
    update_controls();
    // The install reports no percentage, so the bar shows a busy indicator.
    install_progress_->setRange(0, 0);
    install_progress_->setVisible(true);
    start_output(QStringLiteral("msg_plugin_installing"), plugin_name);
    // The worker deletes itself once its thread ends. The panel keeps only `install_worker_`,
    // which the handlers clear.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &PluginCommandWorker::output_line, this, &PluginPanel::append_output);
    // Instance and plugin name are captured when the command starts, so completion works on the
    // same instance the command ran for.
    connect(worker, &PluginInstallWorker::completed, this, [this, instance, plugin_name](const QString& output) {
        on_install_completed(instance, plugin_name, output);
    });
    connect(worker, &PluginInstallWorker::error, this,
            [this, plugin_name](const QString& error) { on_install_failed(plugin_name, error); });
    worker->start();
}

void PluginPanel::on_install_completed(const QString& instance_name, const QString& plugin_name, const QString& output) {
    // Cleared first so refresh_plugins sees the panel idle. Its "status_ready" is then replaced by
    // the success message set just below.
    install_worker_ = nullptr;
    reset_bar(install_progress_);
    update_controls();

    // Channel defaults are applied before the tree is rebuilt. A failure here only adds a warning;
    // the install still counts as a success.
    const QString channel_error = _apply_plugin_default_channel_config(instance_name, plugin_name);
    refresh_plugins();
    const Fields name = name_field(plugin_name);
    set_status(QStringLiteral("msg_plugin_install_success"), name);
    if (!channel_error.isEmpty())
        Dialogs::warning(this, tr_("title_warning"),
                         tr_("msg_plugin_install_success", name) + QStringLiteral("\n\n") +
                             tr_("msg_plugin_default_channel_failed", {{QStringLiteral("error"), channel_error}}));
    // Shows the last lines of the command's output when there is any, otherwise only the success
    // message.
    if (!output.isEmpty())
        Dialogs::information(this, tr_("title_success"),
                             tr_("msg_plugin_install_output",
                                 {{QStringLiteral("name"), plugin_name},
                                  {QStringLiteral("output"), last_lines(output, kOutputSuccessLines)}}));
    else
        Dialogs::information(this, tr_("title_success"), tr_("msg_plugin_install_success", name));
}

void PluginPanel::on_install_failed(const QString& plugin_name, const QString& error) {
    // No direct update_controls is needed here: refresh_plugins calls it.
    install_worker_ = nullptr;
    reset_bar(install_progress_);
    refresh_plugins();
    set_status(QStringLiteral("msg_plugin_install_failed_short"), name_field(plugin_name));
    Dialogs::critical(this, tr_("title_error"),
                      tr_("msg_plugin_install_failed", {{QStringLiteral("name"), plugin_name}, {QStringLiteral("error"), error}}));
}

// Returns an empty string on success, and also when there is nothing to do: a plugin without a
// default channel, or an empty instance name. Otherwise it returns the exception's message.
QString PluginPanel::_apply_plugin_default_channel_config(const QString& instance_name, const QString& plugin_name) {
    const auto channel = instance_plugins::default_channel_for(plugin_name);
    if (!channel || instance_name.isEmpty()) return {};
    try {
        const QString path = Config::get_instance_path(instance_name);
        json members = channel->members;
        // The instance's gateway token is added only for channels that ask for it.
        if (channel->needs_gateway_token)
            members["gatewayToken"] = to_std(InstanceEnv::get_instance_gateway_token(path, instance_name));
        // The channel's members are applied under its key in the instance's config document
        // through InstanceConfigDocument::edit.
        InstanceConfigDocument::edit(InstanceConfigDocument::document_path(path), [&](json& document) {
            InstanceConfigDocument::apply_channel_defaults(document, channel->channel_key, members);
        });
    } catch (const std::exception& e) {
        return what_of(e);
    }
    return {};
}

// ------------------------------------------------------------------ uninstall

void PluginPanel::uninstall_plugin(const QString& plugin_name, const QString& plugin_dir) {
    if (shut_down_) return;
    // The uninstall busy check comes first here, the reverse of start_install, so each method
    // names its own kind of command as the one already running.
    if (uninstall_worker_) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_plugin_uninstall_busy"));
        return;
    }
    if (install_worker_) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_plugin_install_busy"));
        return;
    }
    // The directory vanished after the tree was built, so the tree is rebuilt to drop the stale
    // row.
    if (!QFileInfo(plugin_dir).isDir()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_uninstall_missing"));
        refresh_plugins();
        return;
    }
    if (name_refused(plugin_name)) return;
    // Confirmation is asked before the instance and its home are checked, so a refused home shows
    // its error only after the user has agreed.
    if (!Dialogs::warning_question(this, tr_("title_confirm"), tr_("msg_confirm_uninstall", name_field(plugin_name))))
        return;
    const QString instance = selector_row_->selected_instance();
    if (instance.isEmpty()) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_select_instance_required"));
        return;
    }
    const QString home = command_home(instance);
    if (home.isEmpty()) return;

    // Argument order differs from the install worker: home, instance, plugin name, directory.
    auto* worker = new PluginUninstallWorker(home, instance, plugin_name, plugin_dir, this);
    uninstall_worker_ = worker;
    start_output(QStringLiteral("msg_plugin_uninstalling"), plugin_name);
    update_controls();
    uninstall_progress_->setRange(0, 0);
    uninstall_row_->set_shown(true);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &PluginCommandWorker::output_line, this, &PluginPanel::append_output);
    connect(worker, &PluginUninstallWorker::completed, this, &PluginPanel::on_uninstall_completed);
    connect(worker, &PluginUninstallWorker::error, this, &PluginPanel::on_uninstall_failed);
    worker->start();
}

// `dir_exists` true means the command ended but the plugin's directory is still there, so the user
// is offered the folder to remove by hand.
void PluginPanel::on_uninstall_completed(const QString& plugin_name, bool dir_exists, const QString& plugin_dir) {
    uninstall_worker_ = nullptr;
    reset_bar(uninstall_progress_);
    uninstall_row_->set_shown(false);
    refresh_plugins();
    if (!dir_exists) {
        set_status(QStringLiteral("msg_uninstall_success"), name_field(plugin_name));
        return;
    }
    // The status line shows the translated "title_warning" text while the dialog explains.
    set_status(QStringLiteral("title_warning"));
    _show_manual_cleanup_dialog(tr_("msg_uninstall_manual_cleanup_detected",
                                    {{QStringLiteral("name"), plugin_name},
                                     {QStringLiteral("path"), QDir::toNativeSeparators(plugin_dir)}}),
                                plugin_dir);
}

void PluginPanel::on_uninstall_failed(const QString& plugin_name, const QString& error, const QString& plugin_dir) {
    uninstall_worker_ = nullptr;
    reset_bar(uninstall_progress_);
    uninstall_row_->set_shown(false);
    refresh_plugins();
    set_status(QStringLiteral("title_warning"));
    // Whether to offer manual cleanup depends on the path still existing now, after the failed
    // command.
    if (QFileInfo::exists(plugin_dir))
        _show_manual_cleanup_dialog(tr_("msg_uninstall_manual_cleanup_hint",
                                        {{QStringLiteral("name"), plugin_name},
                                         {QStringLiteral("path"), QDir::toNativeSeparators(plugin_dir)},
                                         {QStringLiteral("error"), error}}),
                                    plugin_dir);
    else
        Dialogs::critical(this, tr_("title_error"),
                          tr_("msg_uninstall_failed", {{QStringLiteral("name"), plugin_name}, {QStringLiteral("error"), error}}));
}

void PluginPanel::_show_manual_cleanup_dialog(const QString& text, const QString& path) {
    const bool open = Dialogs::warning_with_action(this, tr_("title_warning"), text, tr_("btn_open_folder"));
    // The folder is opened only when the user picked the action and the path still exists.
    if (open && QFileInfo::exists(path)) DesktopServices::open_path_or_show(this, path);
}

// ------------------------------------------------------------------ shutdown

void PluginPanel::shutdown() {
    if (shut_down_) return;
    // Set first so start_install and uninstall_plugin refuse from here on.
    shut_down_ = true;
    // Copied out and cleared so that nothing afterwards treats the panel as busy with these
    // workers.
    const QList<PluginCommandWorker*> workers{install_worker_.data(), uninstall_worker_.data()};
    install_worker_ = nullptr;
    uninstall_worker_ = nullptr;
    for (PluginCommandWorker* worker : workers) {
        if (worker == nullptr) continue;
        // No handler of this panel runs after shutdown. The worker's own finished-to-deleteLater
        // link stays in place.
        worker->disconnect(this);
        worker->requestInterruption();
        // Each worker gets 2000 ms after the interruption request, then end_process and 1000 ms
        // more. One that still runs is taken off its parent, so the panel's destruction does not
        // delete a running thread.
        if (!worker->wait_for_end(2000)) {
            worker->end_process();
            // A thread still running goes once it ends (finished -> deleteLater), not with the panel.
            if (!worker->wait_for_end(1000)) worker->setParent(nullptr);
        }
    }
}

}  // namespace vintrell
