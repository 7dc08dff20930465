#include "ui/panels/instance_row.h"

#include "core/processes/process_manager.h"
#include "ui/elided_label.h"
#include "ui/i18n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace vintrell {

const QStringList& InstanceRow::button_keys() {
    static const QStringList keys{
        QStringLiteral("btn_start"),          QStringLiteral("btn_stop"),       QStringLiteral("btn_delete"),
        QStringLiteral("btn_update_version"), QStringLiteral("btn_open_webui"), QStringLiteral("btn_open_folder"),
        QStringLiteral("btn_cli_launcher"),
    };
    return keys;
}

QString InstanceRow::status_key(const QString& status) {
    if (status == ProcessManager::STATUS_RUNNING) return QStringLiteral("status_running");
    if (status == ProcessManager::STATUS_EXITED) return QStringLiteral("status_stopped_exited");
    return QStringLiteral("status_stopped");
}

QString InstanceRow::task_text(Task task) {
    switch (task) {
    case Task::Creating: return tr_("status_creating");
    case Task::Updating: return tr_("status_updating");
    case Task::Deleting: return tr_("status_deleting");
    case Task::None: break;
    }
    return {};
}

InstanceRow::InstanceRow(const QString& name, const QString& status, Task task, QWidget* parent)
    : QWidget(parent), name_(name), status_(status), task_(task) {
    setObjectName(QStringLiteral("InstanceRow"));
    // Rows share their object name; the instance tells them apart when the list is rebuilt.
    setProperty("focus_key", name);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);

    const bool running = status == ProcessManager::STATUS_RUNNING;
    // A long name is shortened in its middle, so that the state at its end stays in view;
    // the tooltip holds the whole name.
    label_ = new ElidedLabel(Qt::ElideMiddle, this);
    label_->setObjectName(QStringLiteral("InstanceRowLabel"));
    label_->setProperty("running", running);
    label_->setTextFormat(Qt::PlainText);
    label_->setProperty("busy", task != Task::None);
    const QString state = task == Task::None ? tr_(status_key(status)) : task_text(task);
    label_->setText(name + QStringLiteral(" (") + state + QLatin1Char(')'));
    label_->setToolTip(name);
    layout->addWidget(label_);
    layout->addStretch();

    // Texts of the buttons come from the catalogue; the literal keys keep the catalogue scan complete.
    const QHash<QString, QString> texts{
        {QStringLiteral("btn_start"), tr_("btn_start")},
        {QStringLiteral("btn_stop"), tr_("btn_stop")},
        {QStringLiteral("btn_delete"), tr_("btn_delete")},
        {QStringLiteral("btn_update_version"), tr_("btn_update_version")},
        {QStringLiteral("btn_open_webui"), tr_("btn_open_webui")},
        {QStringLiteral("btn_open_folder"), tr_("btn_open_folder")},
        {QStringLiteral("btn_cli_launcher"), tr_("btn_cli_launcher")},
    };
    for (const QString& key : button_keys()) {
        auto* button = new QPushButton(texts.value(key), this);
        button->setObjectName(key);
        button->setCursor(Qt::PointingHandCursor);
        // Start, stop and update stand out; the actions that are always at hand stay light.
        button->setFlat(key == QStringLiteral("btn_delete") || key == QStringLiteral("btn_open_webui") ||
                        key == QStringLiteral("btn_open_folder") || key == QStringLiteral("btn_cli_launcher"));
        connect(button, &QPushButton::clicked, this, [this, key] { Q_EMIT action_requested(key, name_); });
        buttons_.insert(key, button);
        layout->addWidget(button);
    }
    const bool idle = task == Task::None;
    buttons_.value(QStringLiteral("btn_start"))->setEnabled(idle && !running);
    buttons_.value(QStringLiteral("btn_stop"))->setEnabled(running);
    buttons_.value(QStringLiteral("btn_update_version"))->setEnabled(idle && !running);
    buttons_.value(QStringLiteral("btn_delete"))->setEnabled(idle);
    // Opening the data folder creates it, which would leave a directory behind a deletion.
    buttons_.value(QStringLiteral("btn_open_folder"))->setEnabled(task != Task::Deleting);
    // The style sheet sizes the buttons; the list takes the row's size hint, so apply it now.
    ensurePolished();
}

}  // namespace vintrell
