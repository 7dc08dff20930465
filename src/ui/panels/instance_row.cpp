#include "ui/panels/instance_row.h"

#include "core/processes/process_manager.h"
#include "ui/elided_label.h"
#include "ui/i18n.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace vintrell {

namespace {

// Texts come from the catalogue; the literal keys keep the catalogue scan complete.
QString button_text(const QString& key) {
    if (key == QStringLiteral("btn_start")) return tr_("btn_start");
    if (key == QStringLiteral("btn_stop")) return tr_("btn_stop");
    if (key == QStringLiteral("btn_delete")) return tr_("btn_delete");
    if (key == QStringLiteral("btn_update_version")) return tr_("btn_update_version");
    if (key == QStringLiteral("btn_open_webui")) return tr_("btn_open_webui");
    if (key == QStringLiteral("btn_open_folder")) return tr_("btn_open_folder");
    if (key == QStringLiteral("btn_cli_launcher")) return tr_("btn_cli_launcher");
    if (key == QStringLiteral("btn_view_log")) return tr_("btn_view_log");
    if (key == QStringLiteral("btn_dismiss_exit")) return tr_("btn_dismiss_exit");
    return key;
}

}  // namespace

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

QString InstanceRow::state_text(const State& state) {
    if (state.task != Task::None) return task_text(state.task);
    if (state.gateway == Gateway::Stopping) return tr_("status_stopping");
    if (state.gateway == Gateway::Exited) return tr_("status_exited_code", {{QStringLiteral("code"), state.exit_code}});
    if (state.status == ProcessManager::STATUS_RUNNING && state.gateway == Gateway::Starting) return tr_("status_starting");
    return tr_(status_key(state.status));
}

InstanceRow::InstanceRow(const QString& name, const QString& status, Task task, QWidget* parent)
    : InstanceRow(name, State{status, task}, parent) {}

InstanceRow::InstanceRow(const QString& name, const State& state, QWidget* parent)
    : QWidget(parent), name_(name), state_(state) {
    setObjectName(QStringLiteral("InstanceRow"));
    // Rows share their object name; the instance tells them apart when the list is rebuilt.
    setProperty("focus_key", name);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);

    // A long name is shortened in its middle, so that the state at its end stays in view;
    // the tooltip holds the whole label.
    label_ = new ElidedLabel(Qt::ElideMiddle, this);
    label_->setObjectName(QStringLiteral("InstanceRowLabel"));
    label_->setTextFormat(Qt::PlainText);
    layout->addWidget(label_);

    // The log and dismissal buttons of an exit come after the label, made when first needed.
    layout->addStretch();

    restart_box_ = new QCheckBox(this);
    restart_box_->setObjectName(RESTART_ON);
    restart_box_->setCursor(Qt::PointingHandCursor);
    connect(restart_box_, &QCheckBox::toggled, this,
            [this](bool on) { Q_EMIT action_requested(on ? RESTART_ON : RESTART_OFF, name_); });
    layout->addWidget(restart_box_);

    for (const QString& key : button_keys()) {
        auto* button = new QPushButton(this);
        button->setObjectName(key);
        button->setCursor(Qt::PointingHandCursor);
        // Start, stop and update stand out; the actions that are always at hand stay light.
        button->setFlat(key == QStringLiteral("btn_delete") || key == QStringLiteral("btn_open_webui") ||
                        key == QStringLiteral("btn_open_folder") || key == QStringLiteral("btn_cli_launcher"));
        connect(button, &QPushButton::clicked, this, [this, key] { Q_EMIT action_requested(key, name_); });
        buttons_.insert(key, button);
        layout->addWidget(button);
    }
    update_ui_texts();
    // The style sheet sizes the buttons; the list takes the row's size hint, so apply it now.
    ensurePolished();
}

void InstanceRow::update_ui_texts() {
    for (auto it = buttons_.cbegin(); it != buttons_.cend(); ++it) {
        if (it.key() == DISMISS) it.value()->setToolTip(button_text(it.key()));
        else it.value()->setText(button_text(it.key()));
    }
    restart_box_->setText(tr_("chk_restart_on_crash"));
    restart_box_->setToolTip(tr_("tip_restart_on_crash"));
    apply_state();
}

void InstanceRow::set_state(const State& state) {
    if (state == state_) return;
    state_ = state;
    apply_state();
}

void InstanceRow::apply_state() {
    const State& s = state_;
    const bool running = s.status == ProcessManager::STATUS_RUNNING;
    const bool idle = s.task == Task::None;
    const bool stopping = s.gateway == Gateway::Stopping;
    const bool exited = s.gateway == Gateway::Exited;

    label_->setText(name_ + QStringLiteral(" (") + state_text(s) + QLatin1Char(')'));
    // A narrow window cuts the label short; the tooltip keeps all of it.
    label_->setToolTip(label_->text());
    buttons_.value(QStringLiteral("btn_start"))->setEnabled(idle && !running && !stopping);
    buttons_.value(QStringLiteral("btn_stop"))->setEnabled(running && !stopping);
    buttons_.value(QStringLiteral("btn_update_version"))->setEnabled(idle && !running && !stopping);
    buttons_.value(QStringLiteral("btn_delete"))->setEnabled(idle);
    // The web interface is offered once the gateway answers on its port.
    buttons_.value(QStringLiteral("btn_open_webui"))->setEnabled(running && !stopping && s.gateway == Gateway::Answering);
    // Opening the data folder creates it, which would leave a directory behind a deletion.
    buttons_.value(QStringLiteral("btn_open_folder"))->setEnabled(s.task != Task::Deleting);
    // Shown while the row reports an exit: the way to its log, and the acknowledgement.
    // Made on the first exit only: every widget of a row costs a restyle, times the rows.
    if (exited && idle && !buttons_.contains(VIEW_LOG)) {
        auto* layout = static_cast<QHBoxLayout*>(this->layout());
        int at = 1;
        for (const QString& key : {VIEW_LOG, DISMISS}) {
            // The dismissal is a small cross, its text in the tooltip: the row is wide already.
            auto* button = new QPushButton(key == DISMISS ? QStringLiteral("\u2715") : button_text(key), this);
            if (key == DISMISS) button->setToolTip(button_text(key));
            button->setObjectName(key);
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            connect(button, &QPushButton::clicked, this, [this, key] { Q_EMIT action_requested(key, name_); });
            buttons_.insert(key, button);
            layout->insertWidget(at++, button);
        }
    }
    for (const QString& key : {VIEW_LOG, DISMISS})
        if (QPushButton* button = buttons_.value(key)) button->setVisible(exited && idle);
    const QSignalBlocker quiet(restart_box_);
    restart_box_->setChecked(s.restart_on_crash);
    restart_box_->setEnabled(s.task != Task::Deleting);
}

}  // namespace vintrell
