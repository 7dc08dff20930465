#pragma once

#include "core/processes/restart_backoff.h"
#include "ui/i18n.h"
#include "ui/panel.h"
#include "ui/panels/backup_workers.h"
#include "ui/panels/instance_row.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vintrell {

class GatewayMonitor;
class StageProgress;

// The instance list with its row actions (start, stop, delete, update, web UI, data
// folder, terminal), the creation of instances, and the progress of updates, backups
// before an update and deletions. One create, update or delete task runs at a time.
//
// The panel also follows each running gateway (GatewayMonitor): a started gateway shows
// "Starting…" until it answers on its port, a stop runs on a worker thread while the row
// shows "Stopping…", and a gateway that ends by itself keeps an "Exited (code N)" row
// until it is started again or dismissed, and is started again with a growing delay when
// its instance asks for that (VINTRELL_LAUNCHER_RESTART=on in its .env.local).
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
    // A gateway that ends by itself this soon after its start failed to start: the panel
    // shows the end of its log in an error box.
    static constexpr int EARLY_EXIT_MS = 10000;
    // The .env.local entry that asks for a restart after a crash, and its value.
    static inline const QString RESTART_KEY = QStringLiteral("VINTRELL_LAUNCHER_RESTART");
    static inline const QString RESTART_ON = QStringLiteral("on");

    // Why the instance's gateway cannot listen on `port` now ("Port 18789 is in use by
    // node (process 4242)."), empty when it can.
    QString port_conflict(const QString& name, int port) const;
    // The port the creation dialog proposes: from DEFAULT_PORT up, the first that no
    // instance has and nothing listens on.
    static int proposed_port();
    // Whether the instance asks for a restart after its gateway ends by itself.
    static bool restart_enabled(const QString& name);

    // Widgets and tasks, for the main window and tests.
    QListWidget* instance_list() const { return instance_list_; }
    QPushButton* create_button() const { return btn_create_; }
    QPushButton* refresh_button() const { return btn_refresh_; }
    QLabel* status_label() const { return status_label_; }
    QTimer* refresh_timer() const { return refresh_timer_; }
    QProgressBar* update_progress() const { return update_progress_; }
    QProgressBar* delete_progress() const { return delete_progress_; }
    QProgressBar* backup_progress() const { return backup_progress_; }
    WorkerThread* worker() const { return worker_; }
    BackupCreateWorker* backup_worker() const { return backup_worker_.data(); }
    QString update_instance_name() const { return _update_instance_name; }
    // The instance a create, update or delete task works on, and the task; empty and None when idle.
    QString task_instance() const { return task_instance_; }
    InstanceRow::Task task() const { return task_; }
    GatewayMonitor* gateway_monitor() const { return monitor_; }
    // Whether a restart of the instance's gateway is waiting for its delay.
    bool restart_pending(const QString& name) const { return restart_timers_.contains(name); }
    // The row of an instance, made now if it has not been in view yet; null when the
    // instance is not listed. Rows are made as their part of the list comes into view
    // (scrolled to, or the list grows) and are kept from then on.
    InstanceRow* row(const QString& name) const;
    // The instance a list item stands for.
    static QString name_of(const QListWidgetItem* item);

Q_SIGNALS:
    // A gateway ended by itself; the window shows it as a notification while it is hidden.
    void gateway_exited(const QString& title, const QString& text);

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
    InstanceRow::State state_of(const QString& name, bool reread);
    void add_item(int index, const QString& name);
    InstanceRow* make_row(QListWidgetItem* item);
    // Gives every item the size of `row`.
    void size_items_as(const InstanceRow* row);
    // Makes the rows of the items in view and of one item beyond either edge.
    void make_rows_in_view();
    // Scrolls a row that takes the keyboard focus into view.
    void follow_focus(QWidget* now);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Starts the gateway; `restart` for a restart after a crash, which reports on the
    // status line instead of in a box. False when it did not start.
    bool start_gateway(const QString& name, bool restart);
    void on_gateway_answered(const QString& name, qint64 pid, qint64 elapsed_ms);
    void on_gateway_silent(const QString& name, qint64 pid);
    void on_gateway_ended(const QString& name, qint64 pid, int exit_code, bool requested, qint64 uptime_ms);
    void schedule_restart(const QString& name, int exit_code);
    void cancel_restart(const QString& name);
    void set_restart(const QString& name, bool on);
    void dismiss_exit(const QString& name);
    // An error box with the last lines of the instance's log and a button that opens it.
    void show_error_with_log(const QString& name, const QString& text);
    void on_row_action(const QString& key, const QString& name);
    bool busy_refused();
    void set_status(const TrText& text);
    void set_status(const QString& plain);  // a text of no catalogue key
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
    void release(WorkerThread* task);

    QLabel* empty_hint_ = nullptr;
    QListWidget* instance_list_ = nullptr;
    QPushButton* btn_create_ = nullptr;
    QPushButton* btn_refresh_ = nullptr;
    QLabel* status_label_ = nullptr;
    QProgressBar* update_progress_ = nullptr;
    QProgressBar* delete_progress_ = nullptr;
    QProgressBar* backup_progress_ = nullptr;
    StageProgress* update_row_ = nullptr;
    StageProgress* delete_row_ = nullptr;
    StageProgress* backup_row_ = nullptr;
    QTimer* refresh_timer_ = nullptr;
    // The state of every listed instance, also of those whose row is not made yet.
    QHash<QString, InstanceRow::State> states_;
    // The rows made so far, by instance.
    QHash<QString, InstanceRow*> rows_;
    // The size every item asks for (rows differ only in their texts); invalid until the
    // first row is made.
    QSize row_hint_;

    // What the panel knows of each gateway beyond ProcessManager (see InstanceRow::Gateway).
    struct GatewayView {
        InstanceRow::Gateway phase = InstanceRow::Gateway::Unknown;
        int exit_code = 0;
    };
    QHash<QString, GatewayView> gateways_;
    QHash<QString, bool> restart_on_;  // read from .env.local when a row is made or refreshed by hand
    QHash<QString, RestartBackoff> backoffs_;
    QHash<QString, QTimer*> restart_timers_;
    QHash<QString, QPointer<WorkerThread>> stop_workers_;
    QElapsedTimer clock_;  // the backoff's clock
    GatewayMonitor* monitor_ = nullptr;
    QString last_started_;  // the gateway whose start the status line reports
    QPointer<WorkerThread> worker_;
    QPointer<BackupCreateWorker> backup_worker_;
    QString _update_instance_name;
    QString task_instance_;
    InstanceRow::Task task_ = InstanceRow::Task::None;
    TrText status_;
    bool shut_down_ = false;
};

}  // namespace vintrell
