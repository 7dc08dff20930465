#pragma once

#include "ui/panel.h"
#include "ui/panels/backup_workers.h"
#include "ui/panels/instance_row.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vintrell {

// The instance list with its row actions (start, stop, delete, update, web UI, data
// folder, terminal), the creation of instances, and the progress of updates, backups
// before an update and deletions. One create, update or delete task runs at a time.
class InstancePanel : public Panel {
    Q_OBJECT

public:
    explicit InstancePanel(QWidget* parent = nullptr);
    ~InstancePanel() override;

    void update_ui_texts() override;
    void shutdown() override;

    static constexpr int REFRESH_INTERVAL_MS = 2000;
    static constexpr int DEFAULT_PORT = 18789;

    // The web interface address of an instance: "http://127.0.0.1:<port>/#token=<token>",
    // the token in form encoding.
    static QString webui_url(int port, const QString& token);
    // application/x-www-form-urlencoded form of a text: ASCII letters, digits and "_.-~"
    // unchanged, a space as "+", every other UTF-8 byte as "%XX" (upper-case hex).
    static QString form_encode(const QString& text);
    // A web interface address fit to be shown: the token after "#token=" masked.
    static QString masked_url(const QString& url);
    // How many lines of the instance's log a failed creation shows.
    static constexpr int CREATE_LOG_LINES = 20;

    // Widgets and tasks, for the main window and tests.
    QListWidget* instance_list() const { return instance_list_; }
    QPushButton* create_button() const { return btn_create_; }
    QPushButton* refresh_button() const { return btn_refresh_; }
    QLabel* status_label() const { return status_label_; }
    QTimer* refresh_timer() const { return refresh_timer_; }
    QProgressBar* update_progress() const { return update_progress_; }
    QProgressBar* delete_progress() const { return delete_progress_; }
    QProgressBar* backup_progress() const { return backup_progress_; }
    QThread* worker() const { return worker_; }
    BackupCreateWorker* backup_worker() const { return backup_worker_.data(); }
    QString update_instance_name() const { return _update_instance_name; }
    // The instance a create, update or delete task works on, and the task; empty and None when idle.
    QString task_instance() const { return task_instance_; }
    InstanceRow::Task task() const { return task_; }

public Q_SLOTS:
    void refresh_instances();
    void create_instance();
    void start_instance(const QString& name);
    void stop_instance(const QString& name);
    void open_webui(const QString& name);
    void open_instance_folder(const QString& name);
    void launch_instance_cli(const QString& name);
    // The instance's log: on the log panel when there is one, else in the desktop's viewer.
    void open_instance_log(const QString& name);
    void update_instance(const QString& name);
    void delete_instance(const QString& name);
    // Shows an update stage ("overwriting", "reinstalling", "done") on the update bar.
    void show_update_stage(const QString& stage);

private:
    void build_widgets();
    void on_refresh_timer();
    void rebuild_list(bool force);
    void on_row_action(const QString& key, const QString& name);
    bool busy_refused();
    void set_status(const QString& text);
    void set_ready_status();
    // Marks the instance a task works on (None: the task has ended) and shows it on its row.
    void set_task(const QString& name, InstanceRow::Task task);
    void show_missing_dependencies(const QStringList& missing);
    void show_create_error(const QString& name, const QString& message);

    void start_backup_before_update(const QString& name);
    void start_update(const QString& name);
    void on_delete_finished(const QString& name, bool residual_exists, const QString& path);
    void on_delete_error(const QString& name, const QString& message, const QString& path);
    void _show_manual_cleanup_dialog(const QString& text, const QString& path);

    // Lets go of a task that has reported its end (its thread is about to return).
    void release(QThread* task);

    QLabel* empty_hint_ = nullptr;
    QListWidget* instance_list_ = nullptr;
    QPushButton* btn_create_ = nullptr;
    QPushButton* btn_refresh_ = nullptr;
    QLabel* status_label_ = nullptr;
    QProgressBar* update_progress_ = nullptr;
    QProgressBar* delete_progress_ = nullptr;
    QProgressBar* backup_progress_ = nullptr;
    QTimer* refresh_timer_ = nullptr;

    struct ListedInstance {
        QString name;
        QString status;
        InstanceRow::Task task;
        bool operator==(const ListedInstance&) const = default;
    };
    QList<ListedInstance> shown_listing_;
    QPointer<QThread> worker_;
    QPointer<BackupCreateWorker> backup_worker_;
    QString _update_instance_name;
    QString task_instance_;
    InstanceRow::Task task_ = InstanceRow::Task::None;
    bool status_is_ready_ = false;
    bool shut_down_ = false;
};

}  // namespace vintrell
