#pragma once

#include "ui/panel.h"
#include "ui/panels/backup_workers.h"

#include <QDateTime>
#include <QPointer>
#include <QString>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace vintrell {

// The "backups" page: writes a ZIP archive of an instance into backups/ and restores an
// instance from such an archive (from backups/ or from any file the user picks). One
// backup or restore runs at a time, on a worker thread; the buttons wait meanwhile.
class BackupPanel : public Panel {
    Q_OBJECT

public:
    explicit BackupPanel(QWidget* parent = nullptr);
    ~BackupPanel() override;

    void update_ui_texts() override;
    void shutdown() override;

    // Waits for a worker at shutdown: first this long, then END_WAIT_MS more.
    static constexpr int STOP_WAIT_MS = 2000;
    static constexpr int END_WAIT_MS = 1000;

    // The archive list's line for an archive: "my_bot_20250131_084502.zip · 41.2 MB ·
    // 2025-01-31 08:45" (local modification time).
    static QString archive_label(const QString& file_name, qint64 size, const QDateTime& modified);

    // Widgets and workers, for tests.
    QListWidget* instance_list() const { return instance_list_widget_; }
    QListWidget* backup_list() const { return backup_list_widget_; }
    QPushButton* backup_button() const { return btn_backup_; }
    QPushButton* restore_button() const { return btn_restore_; }
    QPushButton* restore_file_button() const { return btn_restore_file_; }
    QPushButton* refresh_button() const { return btn_refresh_; }
    QProgressBar* backup_progress() const { return progress_backup_; }
    QProgressBar* restore_progress() const { return progress_restore_; }
    QLabel* status_label() const { return lbl_status_; }
    BackupCreateWorker* backup_worker() const { return backup_worker_.data(); }
    BackupRestoreWorker* restore_worker() const { return restore_worker_.data(); }
    QString current_action() const { return current_action_; }
    QString current_instance_name() const { return current_instance_name_; }

public Q_SLOTS:
    void refresh_lists();
    void create_backup();
    // Restores the archive selected in the list.
    void restore_backup();
    // Restores an archive the user picks anywhere on disk.
    void restore_from_file();

private:
    void build_widgets();
    void _set_status(const QString& action, const QString& name);
    void _set_busy_state(bool busy);
    bool busy() const { return backup_worker_ || restore_worker_; }
    void start_restore(const QString& archive_path);
    void on_backup_finished(const QString& instance_name);
    void on_restore_finished(const QString& instance_name);
    void on_worker_error(const QString& message);
    // Lets go of a worker that has sent its last signal.
    void release(WorkerThread* worker);

    QPushButton* btn_refresh_ = nullptr;
    QLabel* lbl_select_instance_ = nullptr;
    QListWidget* instance_list_widget_ = nullptr;
    QLabel* instance_hint_ = nullptr;
    QPushButton* btn_backup_ = nullptr;
    QProgressBar* progress_backup_ = nullptr;
    QLabel* lbl_backups_ = nullptr;
    QListWidget* backup_list_widget_ = nullptr;
    QLabel* backup_hint_ = nullptr;
    QPushButton* btn_restore_ = nullptr;
    QPushButton* btn_restore_file_ = nullptr;
    QProgressBar* progress_restore_ = nullptr;
    QLabel* lbl_status_ = nullptr;

    QPointer<BackupCreateWorker> backup_worker_;
    QPointer<BackupRestoreWorker> restore_worker_;
    QString current_action_;
    QString current_instance_name_;
    QString dependency_failure_;  // of the running restore
    QString select_after_refresh_;  // archive to select once the list is filled again
    bool shut_down_ = false;
};

}  // namespace vintrell
