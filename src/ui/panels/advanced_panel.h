#pragma once

#include "core/settings/config.h"
#include "ui/panel.h"
#include "ui/panels/cleanup_worker.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace vintrell {

// The launcher's general settings (close action, update check, Windows patch, auto-start,
// start-up behaviour), its download sources, and the clean-up of the runtime, instance and
// backup directories. Every change is stored at once; a change that cannot be stored is
// reported and the control shows the stored value again. Clean-ups run on a worker thread.
class AdvancedPanel : public Panel {
    Q_OBJECT

public:
    explicit AdvancedPanel(QWidget* parent = nullptr);
    ~AdvancedPanel() override;

    void update_ui_texts() override;
    // Waits for a clean-up that is under way (it deletes the user's files: better finished).
    void shutdown() override;

    static constexpr int SHUTDOWN_WAIT_MS = 10000;

    // One download source: its setting, catalogue keys and the public source shown until
    // the user saves one.
    struct SourceSpec {
        const char* key;
        const char* label_key;
        const char* desc_key;
        const char* prefilled;
    };
    static const QList<SourceSpec>& source_specs();
    // Whether a source address may be stored: empty (after trimming), or an http or https
    // address with a host.
    static bool is_acceptable_source(const QString& text);

    // Widgets and tasks, for tests.
    QCheckBox* minimize_tray_box() const { return minimize_tray_box_; }
    QCheckBox* check_updates_box() const { return check_updates_box_; }
    QCheckBox* windows_patch_box() const { return windows_patch_box_; }
    QCheckBox* auto_start_box() const { return auto_start_box_; }
    QLabel* auto_start_status() const { return auto_start_status_; }
    QCheckBox* start_minimized_box() const { return start_minimized_box_; }
    QCheckBox* launch_sample_box() const { return launch_sample_box_; }
    QComboBox* sample_combo() const { return sample_combo_; }
    QLineEdit* source_edit(const std::string& key) const;
    QPushButton* source_save_button(const std::string& key) const;
    QPushButton* cleanup_button(CleanupWorker::Target target) const;
    QProgressBar* cleanup_progress() const { return cleanup_progress_; }
    CleanupWorker* cleanup_worker() const { return cleanup_worker_; }

public Q_SLOTS:
    void refresh_startup_samples();
    void load_settings();
    void save_source(const std::string& key);
    void run_cleanup(vintrell::CleanupWorker::Target target);

private:
    struct SourceRow {
        SourceSpec spec;
        QLabel* label = nullptr;
        QLineEdit* edit = nullptr;
        QPushButton* save = nullptr;
        QLabel* desc = nullptr;
    };
    struct CleanupRow {
        CleanupWorker::Target target;
        QLabel* label = nullptr;
        QPushButton* button = nullptr;
    };

    void build_widgets();
    // Stores the box's state under `key` on every change.
    void add_bool_setting(QCheckBox* box, const char* key, bool shown_when_absent);
    // Stores a value; on failure warns (once per load while loading) and gives false.
    bool store(const std::string& key, const json& value);
    void rebuild_sample_list(const QString& wanted);
    void update_sample_enabled();
    void on_sample_changed();
    void on_launch_sample_toggled();
    void on_auto_start_toggled(bool enabled);
    void refresh_auto_start_status();
    void on_cleanup_done(const QStringList& leftovers, int leftover_count);
    void on_cleanup_failed(const QString& message);
    void end_cleanup();
    void set_busy(bool busy);
    QString stored_sample_name() const;

    QScrollArea* scroll_ = nullptr;
    QGroupBox* general_group_ = nullptr;
    QGroupBox* sources_group_ = nullptr;
    QGroupBox* troubleshoot_group_ = nullptr;

    QLabel* close_action_label_ = nullptr;
    QCheckBox* minimize_tray_box_ = nullptr;
    QLabel* close_action_desc_ = nullptr;
    QLabel* check_updates_label_ = nullptr;
    QCheckBox* check_updates_box_ = nullptr;
    QLabel* check_updates_desc_ = nullptr;
    QLabel* windows_patch_label_ = nullptr;
    QCheckBox* windows_patch_box_ = nullptr;
    QLabel* windows_patch_desc_ = nullptr;
    QLabel* auto_start_label_ = nullptr;
    QCheckBox* auto_start_box_ = nullptr;
    QLabel* auto_start_desc_ = nullptr;
    QLabel* auto_start_status_ = nullptr;
    QLabel* startup_label_ = nullptr;
    QCheckBox* start_minimized_box_ = nullptr;
    QCheckBox* launch_sample_box_ = nullptr;
    QComboBox* sample_combo_ = nullptr;
    QLabel* startup_desc_ = nullptr;

    QList<SourceRow> source_rows_;

    QLabel* troubleshoot_hint_ = nullptr;
    QList<CleanupRow> cleanup_rows_;
    QLabel* clear_dependencies_desc_ = nullptr;
    QProgressBar* cleanup_progress_ = nullptr;
    QPointer<CleanupWorker> cleanup_worker_;

    bool loading_ = false;
    QString load_failure_;  // the first store that failed while loading, reported once
};

}  // namespace vintrell
