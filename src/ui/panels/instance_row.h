#pragma once

#include <QHash>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace vintrell {

// One line of the instance list: the instance name with its status, then the row actions
// start, stop, delete, update, web UI, data folder and terminal. The row only shows; the
// panel connects the buttons. While a task (creation, update, deletion) works on the
// instance, the row names the task in place of the status and keeps the actions that
// would disturb it disabled.
class InstanceRow : public QWidget {
    Q_OBJECT

public:
    // The task that may be running on an instance.
    enum class Task { None, Creating, Updating, Deleting };

    // `status` is a gateway status text of ProcessManager ("Running", "Stopped", "Stopped (Exited)").
    InstanceRow(const QString& name, const QString& status, Task task = Task::None, QWidget* parent = nullptr);

    // The translation keys of the row buttons, in their order on the row.
    static const QStringList& button_keys();

    QString name() const { return name_; }
    QString status() const { return status_; }
    Task task() const { return task_; }
    QLabel* label() const { return label_; }
    // The button whose text key is `key` (one of button_keys()), or null.
    QPushButton* button(const QString& key) const { return buttons_.value(key); }

    // The translation key of a status text's display form.
    static QString status_key(const QString& status);
    // The display form of a running task ("Creating…"); empty for none.
    static QString task_text(Task task);

Q_SIGNALS:
    // The button with text key `key` was pressed on this row.
    void action_requested(const QString& key, const QString& name);

private:
    const QString name_;
    const QString status_;
    const Task task_;
    QLabel* label_ = nullptr;
    QHash<QString, QPushButton*> buttons_;
};

}  // namespace vintrell
