#pragma once

#include <QHash>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vintrell {

// One line of the instance list: the instance name with its status, then the row actions
// start, stop, delete, update, web UI, data folder and terminal. The row only shows; the
// panel connects the buttons. While a task (creation, update, deletion) works on the
// instance, the row names the task in place of the status and keeps the actions that
// would disturb it disabled.
//
// A row lives as long as its instance is listed: the panel hands it each new state
// (set_state), which changes only the texts and buttons that differ, so a refresh never
// rebuilds the list and a button under the pointer stays put.
class InstanceRow : public QWidget {
    Q_OBJECT

public:
    // The task that may be running on an instance.
    enum class Task { None, Creating, Updating, Deleting };
    // What the panel knows of the gateway beyond ProcessManager's status: started and not
    // answering on its port yet, answering, silent for longer than the panel waits, being
    // stopped, or ended by itself (kept until the user starts it again or dismisses it).
    enum class Gateway { Unknown, Starting, Answering, Silent, Stopping, Exited };

    struct State {
        QString status;  // a ProcessManager status text ("Running", "Stopped", "Stopped (Exited)")
        Task task = Task::None;
        Gateway gateway = Gateway::Unknown;
        int exit_code = 0;             // with Gateway::Exited
        bool restart_on_crash = false;
        bool operator==(const State&) const = default;
    };

    explicit InstanceRow(const QString& name, const State& state, QWidget* parent = nullptr);
    InstanceRow(const QString& name, const QString& status, Task task = Task::None, QWidget* parent = nullptr);

    // The translation keys of the row buttons, in their order on the row.
    static const QStringList& button_keys();
    // Keys of the row's other actions: the log and the dismissal of an exit, shown only
    // while the row shows one, and the restart-on-crash switch.
    static inline const QString VIEW_LOG = QStringLiteral("btn_view_log");
    static inline const QString DISMISS = QStringLiteral("btn_dismiss_exit");
    static inline const QString RESTART_ON = QStringLiteral("chk_restart_on_crash");
    static inline const QString RESTART_OFF = QStringLiteral("chk_restart_on_crash_off");

    void set_state(const State& state);
    // Takes the texts of the current language.
    void update_ui_texts();

    QString name() const { return name_; }
    const State& state() const { return state_; }
    QString status() const { return state_.status; }
    Task task() const { return state_.task; }
    QLabel* label() const { return label_; }
    // The button whose text key is `key` (one of button_keys(), or VIEW_LOG or DISMISS once
    // the row has shown an exit), or null.
    QPushButton* button(const QString& key) const { return buttons_.value(key); }
    QCheckBox* restart_box() const { return restart_box_; }

    // The translation key of a status text's display form.
    static QString status_key(const QString& status);
    // The display form of a running task ("Creating…"); empty for none.
    static QString task_text(Task task);
    // What the row shows in parentheses after the name.
    static QString state_text(const State& state);

Q_SIGNALS:
    // The button with text key `key` was pressed on this row; the restart switch sends
    // RESTART_ON or RESTART_OFF.
    void action_requested(const QString& key, const QString& name);

private:
    void apply_state();

    const QString name_;
    State state_;
    QLabel* label_ = nullptr;
    QCheckBox* restart_box_ = nullptr;
    QHash<QString, QPushButton*> buttons_;
};

}  // namespace vintrell
