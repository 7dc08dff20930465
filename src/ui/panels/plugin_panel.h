#pragma once

#include "ui/i18n.h"
#include "ui/panel.h"
#include "ui/panels/plugin_workers.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

namespace vintrell {

class InstanceSelectorRow;

// Plugins of one stopped instance: the plugins found in its two extension directories,
// installing a plugin by name (or one of the recommended ones) and uninstalling a listed
// one through the managed application's own command line, on worker threads. After the
// install of a channel plugin, its default channel entry goes into the instance's
// configuration document.
class PluginPanel : public Panel {
    Q_OBJECT

public:
    explicit PluginPanel(QWidget* parent = nullptr);
    ~PluginPanel() override;

    struct RecommendedPlugin {
        QString package_name;
        QString help_url;
    };
    static const QList<RecommendedPlugin> RECOMMENDED_PLUGINS;

    void update_ui_texts() override;
    void shutdown() override;

    // Widgets and state, for tests.
    QComboBox* instance_selector() const;
    QPushButton* refresh_button() const;
    QTreeWidget* plugin_tree() const { return plugin_tree_; }
    QLabel* status_label() const { return status_label_; }
    QPlainTextEdit* output_view() const { return output_view_; }
    QProgressBar* install_progress() const { return install_progress_; }
    QProgressBar* uninstall_progress() const { return uninstall_progress_; }
    QLineEdit* name_input() const { return name_input_; }
    QPushButton* install_button() const { return btn_install_plugin_; }
    QGroupBox* recommended_group() const { return recommended_group_; }
    QPushButton* recommended_install_button(const QString& package_name) const;
    PluginInstallWorker* install_worker() const { return install_worker_.data(); }
    PluginUninstallWorker* uninstall_worker() const { return uninstall_worker_.data(); }

public Q_SLOTS:
    void refresh_plugins();
    void start_install(const QString& plugin_name);
    void uninstall_plugin(const QString& plugin_name, const QString& plugin_dir);

private:
    void build_widgets();
    void build_recommended_rows();
    void apply_texts();
    void update_controls();
    void set_status(const QString& key, const Fields& fields = {});
    void install_from_field();
    // The selected instance's directory when it holds the command-line entry; throws
    // with the text to show otherwise.
    QString _detect_vintrell_home() const;
    // The directory to run the command line in for the selected instance, or empty after
    // telling the user why not (the instance runs, or it has no command-line entry).
    QString command_home(const QString& instance);
    bool name_refused(const QString& plugin_name);
    void start_output(const QString& status_key, const QString& plugin_name);
    void append_output(const QString& line);

    void on_install_completed(const QString& instance_name, const QString& plugin_name, const QString& output);
    void on_install_failed(const QString& plugin_name, const QString& error);
    void on_uninstall_completed(const QString& plugin_name, bool dir_exists, const QString& plugin_dir);
    void on_uninstall_failed(const QString& plugin_name, const QString& error, const QString& plugin_dir);
    // Adds the default channel entry of an installed plugin; gives the error, empty on success.
    QString _apply_plugin_default_channel_config(const QString& instance_name, const QString& plugin_name);
    void _show_manual_cleanup_dialog(const QString& text, const QString& path);

    InstanceSelectorRow* selector_row_ = nullptr;
    QTreeWidget* plugin_tree_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPlainTextEdit* output_view_ = nullptr;
    QProgressBar* install_progress_ = nullptr;
    QProgressBar* uninstall_progress_ = nullptr;
    QLineEdit* name_input_ = nullptr;
    QPushButton* btn_install_plugin_ = nullptr;
    QGroupBox* recommended_group_ = nullptr;
    QVBoxLayout* recommended_layout_ = nullptr;
    QHash<QString, QPushButton*> recommended_buttons_;

    QString status_key_;
    Fields status_fields_;
    QPointer<PluginInstallWorker> install_worker_;
    QPointer<PluginUninstallWorker> uninstall_worker_;
    bool shut_down_ = false;
};

}  // namespace vintrell
