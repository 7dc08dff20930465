/*
 * Shows every instance as a row in a list and drives its lifecycle: create, start, stop, update
 * (optionally after a backup), delete, and restart after a crash. A repeating timer calls
 * rebuild_list, which matches list items to the instance directories and gives each existing row a
 * fresh State. Rows themselves are built only as their items come into view. Long jobs run on
 * worker threads: busy_refused lets one create, update or delete (with its backup) run at a time,
 * while stop workers are kept per instance name. GatewayMonitor reports whether a started gateway
 * answers, stays silent or ends, and those reports update gateways_, which state_of folds into
 * each row's state. After shutdown, row actions and restart timers do nothing.
 */
#include "ui/panels/instance_panel.h"

#include "core/archive/backup_archive.h"
#include "core/instances/instance_env.h"
#include "core/instances/instance_name.h"
#include "core/instances/instance_ports.h"
#include "core/platform/child_process.h"
#include "core/platform/port_probe.h"
#include "core/processes/process_manager.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "ui/deferred_page.h"
#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/focus_order.h"
#include "ui/i18n.h"
#include "ui/panels/backup_workers.h"
#include "ui/panels/instance_row.h"
#include "ui/panels/instance_workers.h"
#include "ui/panels/panel_parts.h"
#include "ui/panels/text_tail.h"
#include "ui/stage_progress.h"
#include "ui/widget_style.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace vintrell {

namespace {

QString what_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Whether anything, a broken link included, stands at a path.
bool entry_exists(const QString& path) {
    const QFileInfo info(path);
    // exists() follows links, so it is false for a dangling link; isSymLink catches that case.
    return info.exists() || info.isSymLink();
}

}  // namespace

InstancePanel::InstancePanel(QWidget* parent) : Panel(parent) {
    // The monotonic clock against which restart backoffs measure exit times.
    clock_.start();
    // The monitor is connected before anything is watched, so no report is lost.
    monitor_ = new GatewayMonitor(this);
    connect(monitor_, &GatewayMonitor::answered, this, &InstancePanel::on_gateway_answered);
    connect(monitor_, &GatewayMonitor::silent, this, &InstancePanel::on_gateway_silent);
    connect(monitor_, &GatewayMonitor::ended, this, &InstancePanel::on_gateway_ended);
    build_widgets();
    refresh_timer_ = new QTimer(this);
    // The timer is only started once the page is first shown.
    refresh_timer_->setInterval(REFRESH_INTERVAL_MS);
    connect(refresh_timer_, &QTimer::timeout, this, &InstancePanel::on_refresh_timer);
    // The list is read and its rows built when the page is first shown.
    deferred_page::defer_until_shown(this, [this] {
        refresh_timer_->start();
        refresh_instances();
    });
}

InstancePanel::~InstancePanel() {
    // QWidget's destructor may still move the focus; by then this is no longer a panel.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    // shutdown returns at once if it already ran, so an earlier explicit shutdown makes this a
    // no-op.
    shutdown();
}

void InstancePanel::build_widgets() {
    auto* layout = new QVBoxLayout(this);

    instance_list_ = new QListWidget(this);
    instance_list_->setObjectName(QStringLiteral("InstanceList"));
    // Neither selection nor focus on the list itself: the row widgets take the clicks and the
    // focus.
    instance_list_->setSelectionMode(QAbstractItemView::NoSelection);
    instance_list_->setFocusPolicy(Qt::NoFocus);
    instance_list_->setSpacing(2);
    // The items' padding comes from the theme (see ThemeManager).
    // Rows fit the list's width (a long name is shortened), so it never scrolls sideways.
    instance_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    instance_list_->setResizeMode(QListView::Adjust);
    // Every item has the size of a row: the list places its items without asking each.
    instance_list_->setUniformItemSizes(true);
    // Rows are made as they come into view (see make_rows_in_view).
    instance_list_->viewport()->installEventFilter(this);
    // A scroll may reveal items that have no widget yet; make_rows_in_view fills them.
    connect(instance_list_->verticalScrollBar(), &QScrollBar::valueChanged, this, &InstancePanel::make_rows_in_view);
    // Every focus change in the application is seen here; the destructor disconnects it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow_focus(now); });
    layout->addWidget(instance_list_, 1);

    // Shown in the empty list, so that a first-time user knows what to do.
    empty_hint_ = add_empty_hint(instance_list_, QStringLiteral("InstanceEmptyHint"), tr_("msg_no_instances_hint"));

    auto* buttons = new QHBoxLayout();
    btn_create_ = new QPushButton(tr_("btn_create_instance"), this);
    btn_create_->setObjectName(QStringLiteral("btn_create"));
    btn_refresh_ = new QPushButton(tr_("btn_refresh"), this);
    btn_refresh_->setObjectName(QStringLiteral("btn_refresh"));
    connect(btn_create_, &QPushButton::clicked, this, &InstancePanel::create_instance);
    connect(btn_refresh_, &QPushButton::clicked, this, &InstancePanel::refresh_instances);
    buttons->addWidget(btn_create_);
    buttons->addWidget(btn_refresh_);
    buttons->addStretch();
    layout->addLayout(buttons);

    status_label_ = make_status_label(this, QStringLiteral("InstanceStatusLabel"));
    layout->addWidget(status_label_);
    set_ready_status();

    // One StageProgress per kind of long task; the loop names and creates each one and stores it
    // through the pointer to its member.
    for (StageProgress** row : {&update_row_, &delete_row_, &backup_row_}) {
        const QString name = row == &update_row_   ? QStringLiteral("update_progress")
                             : row == &delete_row_ ? QStringLiteral("delete_progress")
                                                   : QStringLiteral("backup_progress");
        *row = new StageProgress(name, this);
        layout->addWidget(*row);
    }
    // The bars are kept directly, since handlers set their ranges and values.
    update_progress_ = update_row_->bar();
    delete_progress_ = delete_row_->bar();
    backup_progress_ = backup_row_->bar();
    // The backup row has a single stage, so its label is set once here rather than per run.
    backup_row_->set_stage(tr_text("progress_backup_creating"));
}

// ---------------------------------------------------------------- list and texts

void InstancePanel::refresh_instances() { rebuild_list(true); }

// force is false here, so the restart switch is read from .env.local only for rows that have no
// cached value.
void InstancePanel::on_refresh_timer() { rebuild_list(false); }

void InstancePanel::rebuild_list(bool force) {
    QStringList names = instance_directory_names();
    // The instance of a running task keeps its row: a creation from the start, before its
    // directory is there, and a deletion until it has ended.
    if (task_ != InstanceRow::Task::None && !names.contains(task_instance_)) names.append(task_instance_);
    // Names equal but for case keep one order from pass to pass, so rows can stay in place.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // Case-blind first, exact second: "alpha", "beta", "Beta" sort as alpha, Beta, beta, since
        // 'B' (66) comes before 'b' (98).
        const int blind = a.compare(b, Qt::CaseInsensitive);
        return blind != 0 ? blind < 0 : a < b;
    });

    // Items stay as long as their instance is listed, and rows only take a new state:
    // rebuilding a row costs a whole restyle of its widgets, and a button under the pointer
    // stays put. Every directory's status is asked for on each pass: that is how gateways
    // that ended by themselves are noticed.
    const QSet<QString> wanted(names.cbegin(), names.cend());
    // Walks backwards so that takeItem does not shift the indexes still to be visited.
    for (int i = instance_list_->count() - 1; i >= 0; --i) {
        const QString name = name_of(instance_list_->item(i));
        if (wanted.contains(name)) continue;
        rows_.remove(name);  // the list lets go of its row with the item
        delete instance_list_->takeItem(i);
    }
    // States of instances that are gone are dropped with their items.
    states_.removeIf([&wanted](const auto& it) { return !wanted.contains(it.key()); });
    // With the stale items gone and names sorted, item i either already carries names[i] or a new
    // instance belongs there, and inserting at i shifts the rest down. E.g. items [a, c] and names
    // [a, b, c]: i=0 matches, i=1 finds c and inserts b before it, i=2 finds c.
    for (int i = 0; i < names.size(); ++i) {
        // Asked for every name on each pass, whether it has a row or not; states_ keeps the result
        // so a row made later starts from it.
        const InstanceRow::State state = state_of(names[i], force);
        states_.insert(names[i], state);
        QListWidgetItem* item = instance_list_->item(i);
        if (item == nullptr || name_of(item) != names[i]) add_item(i, names[i]);
        else if (InstanceRow* shown = rows_.value(names[i])) shown->set_state(state);
    }
    // Newly added items may now be in view.
    make_rows_in_view();
    empty_hint_->setVisible(names.isEmpty());
    // What the panel knew of instances that are gone (deleted, renamed by an update).
    restart_on_.removeIf([&wanted](const auto& it) { return !wanted.contains(it.key()); });
    // A gateway in Stopping keeps its entry even when its instance is gone, so the stop worker's
    // finish still finds Stopping and clears it itself.
    gateways_.removeIf([&wanted](const auto& it) {
        return !wanted.contains(it.key()) && it.value().phase != InstanceRow::Gateway::Stopping;
    });
}

InstanceRow::State InstancePanel::state_of(const QString& name, bool reread) {
    InstanceRow::State state;
    // The process manager's status drives the phase checks below.
    state.status = ProcessManager::get_status(name);
    state.task = name == task_instance_ ? task_ : InstanceRow::Task::None;
    const bool running = state.status == ProcessManager::STATUS_RUNNING;
    auto view = gateways_.find(name);
    using Gateway = InstanceRow::Gateway;
    if (running && (view == gateways_.end() || view->phase == Gateway::Exited)) {
        // Started elsewhere (the onboarding page, an earlier panel): follow it from now on.
        if (const auto process = ProcessManager::get_process(name)) {
            // The port comes from the instance's .env.local.
            monitor_->watch(name, process, InstanceEnv::get_instance_port(Config::get_instance_path(name)));
            // Following starts in Starting, also for a gateway that had an Exited entry from an
            // earlier run.
            view = gateways_.insert(name, {Gateway::Starting, 0});
        }
    } else if (!running && view != gateways_.end() &&
               (view->phase == Gateway::Starting || view->phase == Gateway::Answering || view->phase == Gateway::Silent)) {
        // Stopped by someone else (a model switch, a deletion): nothing left to show.
        gateways_.erase(view);
        view = gateways_.end();
    }
    if (view != gateways_.end()) {
        state.gateway = view->phase;
        state.exit_code = view->exit_code;
    }
    // The switch is read from .env.local for a row that shows it; a row made later reads
    // it then (make_row).
    auto restart = restart_on_.find(name);
    // On reread (a forced rebuild) or when nothing is cached, rows read the switch from the file;
    // names without a row drop any cached value, so a later read is fresh.
    if (restart == restart_on_.end() || reread) {
        if (rows_.contains(name)) {
            restart = restart_on_.insert(name, restart_enabled(name));
        } else {
            restart_on_.remove(name);
            restart = restart_on_.end();
        }
    }
    // No cached value reads as off.
    state.restart_on_crash = restart != restart_on_.end() && *restart;
    return state;
}

QString InstancePanel::name_of(const QListWidgetItem* item) {
    // Items carry the instance name under Qt::UserRole; a null item gives an empty name.
    return item != nullptr ? item->data(Qt::UserRole).toString() : QString();
}

void InstancePanel::add_item(int index, const QString& name) {
    auto* item = new QListWidgetItem();
    item->setData(Qt::UserRole, name);
    instance_list_->insertItem(index, item);
    // The first row made tells the size of all.
    if (row_hint_.isValid()) item->setSizeHint(row_hint_);
    else make_row(item);
}

InstanceRow* InstancePanel::make_row(QListWidgetItem* item) {
    const QString name = name_of(item);
    // operator[] creates a default State when none was stored for this name.
    InstanceRow::State& state = states_[name];
    auto restart = restart_on_.constFind(name);
    // The switch is read from .env.local only when no value is cached.
    if (restart == restart_on_.cend()) restart = restart_on_.insert(name, restart_enabled(name));
    state.restart_on_crash = *restart;
    // Made inside the list's viewport, so that the row is styled once, with the style
    // sheets it ends up under.
    auto* row = new InstanceRow(name, state, instance_list_->viewport());
    rows_.insert(name, row);
    // Queued: the action may open a dialog, during which the list may change; the row
    // must not be on the stack then.
    connect(row, &InstanceRow::action_requested, this, &InstancePanel::on_row_action, Qt::QueuedConnection);
    // The first row made measures the size hint for every item.
    if (!row_hint_.isValid()) size_items_as(row);
    instance_list_->setItemWidget(item, row);
    return row;
}

void InstancePanel::size_items_as(const InstanceRow* row) {
    // The list stretches every row to its width; asking for no more than the row's least
    // width keeps a long name from widening the list.
    const QSize hint(row->minimumSizeHint().width(), row->sizeHint().height());
    // An unchanged hint needs no work; otherwise every item, with or without a row, takes the new
    // size.
    if (hint == row_hint_) return;
    row_hint_ = hint;
    for (int i = 0; i < instance_list_->count(); ++i) instance_list_->item(i)->setSizeHint(row_hint_);
}

void InstancePanel::make_rows_in_view() {
    // A hidden list shows nothing; its show and every resize and scroll come back here.
    if (!instance_list_->isVisible() || instance_list_->count() == 0) return;
    // One row more on either side: a Tab from the last row in view finds the next row,
    // which then scrolls into view (follow_focus) and brings the one after it.
    const int more = row_hint_.height() + 2 * instance_list_->spacing();
    const QRect near = instance_list_->viewport()->rect().adjusted(0, -more, 0, more);
    // All items are placed before any row is made: each row that joins the list has the
    // list place its items again at the next question about their places.
    QList<QListWidgetItem*> wanted;
    for (int i = 0; i < instance_list_->count(); ++i) {
        QListWidgetItem* item = instance_list_->item(i);
        // Items that already have a widget are skipped, so no item ever gets a second row.
        if (instance_list_->itemWidget(item) == nullptr && instance_list_->visualItemRect(item).intersects(near))
            wanted << item;
    }
    for (QListWidgetItem* item : std::as_const(wanted)) make_row(item);
}

InstanceRow* InstancePanel::row(const QString& name) const {
    // value() gives nullptr for a name without a row.
    if (InstanceRow* shown = rows_.value(name)) return shown;
    for (int i = 0; i < instance_list_->count(); ++i) {
        // Making a row changes what the list shows, not what the panel knows.
        if (name_of(instance_list_->item(i)) == name) return const_cast<InstancePanel*>(this)->make_row(instance_list_->item(i));
    }
    return nullptr;
}

void InstancePanel::follow_focus(QWidget* now) {
    // Only a focus that came by the keyboard: scrolling under a pressed mouse button would
    // move the button away before its click ends.
    if (now == nullptr || QApplication::mouseButtons() != Qt::NoButton) return;
    // Focus anywhere outside the list's rows is ignored.
    if (!instance_list_->viewport()->isAncestorOf(now)) return;
    // Walks up from the focused widget to the row that holds it, stopping at the viewport.
    for (QWidget* w = now; w != nullptr && w != instance_list_->viewport(); w = w->parentWidget()) {
        if (auto* shown = qobject_cast<InstanceRow*>(w)) {
            // A linear search, as the panel keeps no map from row widgets to items.
            for (int i = 0; i < instance_list_->count(); ++i)
                if (instance_list_->itemWidget(instance_list_->item(i)) == shown) instance_list_->scrollToItem(instance_list_->item(i));
            return;
        }
    }
}

bool InstancePanel::eventFilter(QObject* watched, QEvent* event) {
    // A resize or show of the viewport can bring items into view without any scroll.
    if (watched == instance_list_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        make_rows_in_view();
    // The filter only observes; the event goes on as usual.
    return Panel::eventFilter(watched, event);
}

void InstancePanel::on_row_action(const QString& key, const QString& name) {
    // Queued clicks may still arrive after shutdown; they are dropped.
    if (shut_down_) return;
    // A click that was on its way while the row turned busy.
    if (name == task_instance_ && (key == QStringLiteral("btn_start") || key == QStringLiteral("btn_delete") ||
                                   key == QStringLiteral("btn_update_version")))
        return;
    // Stop, open, log and restart actions stay allowed on a busy instance; only the three checked
    // above are refused.
    if (key == QStringLiteral("btn_start")) start_instance(name);
    else if (key == QStringLiteral("btn_stop")) stop_instance(name);
    else if (key == QStringLiteral("btn_delete")) delete_instance(name);
    else if (key == QStringLiteral("btn_update_version")) update_instance(name);
    else if (key == QStringLiteral("btn_open_webui")) open_webui(name);
    else if (key == QStringLiteral("btn_open_folder")) open_instance_folder(name);
    else if (key == QStringLiteral("btn_cli_launcher")) launch_instance_cli(name);
    else if (key == InstanceRow::VIEW_LOG) open_instance_log(name);
    else if (key == InstanceRow::DISMISS) dismiss_exit(name);
    else if (key == InstanceRow::RESTART_ON) set_restart(name, true);
    else if (key == InstanceRow::RESTART_OFF) set_restart(name, false);
}

void InstancePanel::update_ui_texts() {
    btn_create_->setText(tr_("btn_create_instance"));
    btn_refresh_->setText(tr_("btn_refresh"));
    empty_hint_->setText(tr_("msg_no_instances_hint"));
    // Only rows that exist are retranslated; rows made later start in the current language.
    for (InstanceRow* shown : std::as_const(rows_)) shown->update_ui_texts();
    // The buttons' texts set the rows' least width.
    if (!rows_.isEmpty()) size_items_as(*rows_.cbegin());
    // A forced rebuild, which also rereads each shown row's restart switch.
    refresh_instances();
    // A text that came without a key (a system's error) stays as it is.
    if (!status_.key.isEmpty()) status_label_->setText(status_.text());
    for (StageProgress* row : {update_row_, delete_row_, backup_row_}) row->update_ui_texts();
}

void InstancePanel::set_status(const TrText& text) {
    // The TrText is kept so that a language change can translate it again.
    status_ = text;
    status_label_->setText(status_.text());
}

void InstancePanel::set_status(const QString& plain) {
    // A plain text clears the kept key, so update_ui_texts leaves it alone.
    status_ = {};
    status_label_->setText(plain);
}

void InstancePanel::set_ready_status() { set_status(tr_text("status_ready")); }

void InstancePanel::set_task(const QString& name, InstanceRow::Task task) {
    // Only one instance can carry a task at a time; Task::None clears it.
    task_instance_ = task == InstanceRow::Task::None ? QString() : name;
    task_ = task;
    // An update or a deletion replaces the gateway's files: no restart may come between.
    if (task != InstanceRow::Task::None) {
        cancel_restart(name);
        backoffs_.remove(name);
    }
    // Rebuilt at once so the row shows or drops its busy state.
    rebuild_list(false);
}

bool InstancePanel::busy_refused() {
    // A backup running before an update counts as a task too.
    if (!worker_ && !backup_worker_) return false;
    Dialogs::warning(this, tr_("title_warning"), tr_("msg_instance_task_busy"));
    return true;
}

// ---------------------------------------------------------------- create

void InstancePanel::create_instance() {
    if (busy_refused()) return;

    QStringList missing;
    // A local RuntimeManager, used only to look up the default versions.
    const RuntimeManager runtimes;
    if (!runtimes.get_default_version(RuntimeManager::SOFTWARE_NODE))
        missing << QStringLiteral("- ") + tr_("runtime_node");
    if (!runtimes.get_default_version(RuntimeManager::SOFTWARE_VINTRELL))
        missing << QStringLiteral("- ") + tr_("runtime_vintrell");
    if (!missing.isEmpty()) {
        show_missing_dependencies(missing);
        return;
    }

    const auto name = Dialogs::get_text(this, tr_("dialog_new_instance"), tr_("dialog_enter_name"));
    // A cancel or an empty name ends quietly.
    if (!name || name->isEmpty()) return;
    try {
        // check_instance_name throws with the reason, which is shown as it is.
        check_instance_name(*name);
    } catch (const std::exception& e) {
        Dialogs::warning(this, tr_("title_error"), what_of(e));
        return;
    }
    // entry_exists also catches a broken link standing at the path.
    if (entry_exists(Config::get_instance_path(*name))) {
        Dialogs::warning(this, tr_("title_error"), tr_("error_instance_exists"));
        return;
    }
    // Another instance's port would make one of the two fail at its start: ask again.
    std::optional<int> port;
    // Repeats until the port belongs to no instance or the user cancels; a port held by some other
    // program is not checked here, only when a gateway starts.
    for (int proposal = proposed_port();;) {
        port = Dialogs::get_int(this, tr_("dialog_new_instance"), tr_("dialog_enter_port"), proposal, 1, 65535, 1);
        if (!port) return;
        const QString holder = instance_ports::instance_with_port(*port);
        if (holder.isEmpty()) break;
        Dialogs::warning(this, tr_("title_error"),
                         tr_("msg_port_taken_by_instance", {{QStringLiteral("port"), *port}, {QStringLiteral("instance"), holder}}));
        // After a refusal the proposal is worked out again.
        proposal = proposed_port();
    }

    const QString instance = *name;
    set_status(tr_text("msg_creating_instance", {{QStringLiteral("name"), instance}}));
    // Disabled for the run; both the finished and the error handler enable it again.
    btn_create_->setEnabled(false);
    auto* worker = new InstanceCreateWorker(instance, *port, this);
    worker_ = worker;
    // worker and instance are captured by value, so each handler refers to its own task.
    connect(worker, &InstanceCreateWorker::finished, this, [this, worker, instance] {
        set_status(tr_text("msg_create_success", {{QStringLiteral("name"), instance}}));
        btn_create_->setEnabled(true);
        release(worker);
        set_task(instance, InstanceRow::Task::None);
    });
    connect(worker, &InstanceCreateWorker::error, this, [this, worker, instance](const QString& message) {
        set_status(tr_text("msg_create_failed"));
        btn_create_->setEnabled(true);
        release(worker);
        set_task(instance, InstanceRow::Task::None);
        show_create_error(instance, message);
    });
    worker->start();
    // From here rebuild_list lists the name even though its directory may not exist yet.
    set_task(instance, InstanceRow::Task::Creating);
}

void InstancePanel::show_missing_dependencies(const QStringList& missing) {
    // The guided set-up installs both when the window has it; the dependency page otherwise.
    const QString target = sibling_panel(QStringLiteral("onboard")) != nullptr ? QStringLiteral("onboard")
                                                                                : QStringLiteral("dependencies");
    const QString action = target == QStringLiteral("onboard") ? tr_("btn_open_onboarding") : tr_("btn_open_dependencies");
    // Navigates only when the user chose the dialog's action button.
    if (Dialogs::warning_with_action(this, tr_("title_warning"),
                                     tr_("msg_create_missing_dependencies", {{QStringLiteral("deps"), missing.join('\n')}}),
                                     action))
        Q_EMIT navigate_to_panel(target);
}

void InstancePanel::show_create_error(const QString& name, const QString& message) {
    // What the build tools printed last tells more than their exit status.
    show_error_with_log(name, tr_("msg_create_error", {{QStringLiteral("name"), name}, {QStringLiteral("error"), message}}));
}

void InstancePanel::show_error_with_log(const QString& name, const QString& text) {
    // With no lines to show, a plain error dialog is used.
    const QString log = Config::get_log_file(name);
    const QStringList tail = last_lines(log, CREATE_LOG_LINES);
    if (tail.isEmpty()) {
        Dialogs::critical(this, tr_("title_error"), text);
        return;
    }
    const QString with_log =
        text + QStringLiteral("\n\n") +
        tr_("msg_create_log_tail", {{QStringLiteral("count"), tail.size()}, {QStringLiteral("path"), QDir::toNativeSeparators(log)}});
    // The tail goes into the details, and the extra button opens the log.
    if (Dialogs::critical_with_details(this, tr_("title_error"), with_log, tail.join(QLatin1Char('\n')), tr_("btn_open_log")))
        open_instance_log(name);
}

void InstancePanel::open_instance_log(const QString& name) {
    Panel* logs = sibling_panel(QStringLiteral("logs"));
    // The logs panel is used only when it has a select_instance(QString) that can be invoked by
    // name; otherwise the file is opened on the desktop.
    if (logs != nullptr && logs->metaObject()->indexOfMethod("select_instance(QString)") >= 0) {
        // Navigate first, then select, so the logs page appears with the instance chosen.
        Q_EMIT navigate_to_panel(QStringLiteral("logs"));
        QMetaObject::invokeMethod(logs, "select_instance", Q_ARG(QString, name));
        return;
    }
    DesktopServices::open_path_or_show(this, Config::get_log_file(name));
}

// ---------------------------------------------------------------- start, stop, open

void InstancePanel::start_instance(const QString& name) { start_gateway(name, false); }

bool InstancePanel::start_gateway(const QString& name, bool restart) {
    // A pending restart for this name is dropped first, so its timer cannot start the gateway a
    // second time.
    cancel_restart(name);
    // A start by the user begins a new series of restarts.
    if (!restart) backoffs_.remove(name);
    // A failed automatic restart only sets the status line, while a failed start by the user opens
    // a dialog; both give false so the restart timer can count it.
    const auto fail = [this, name, restart](const QString& text) {
        if (restart) set_status(text);
        else Dialogs::critical(this, tr_("title_error"), text);
        return false;
    };
    std::shared_ptr<ChildProcess> process;
    int port = 0;
    try {
        const QString path = Config::get_instance_path(name);
        // A gateway that runs already is refused by the process manager, whatever its port.
        if (ProcessManager::get_status(name) != ProcessManager::STATUS_RUNNING) {
            port = InstanceEnv::get_instance_port(path);
            // Only a free port passes; any text, even one naming this same instance's own process,
            // refuses the start.
            const QString busy = port_conflict(name, port);
            if (!busy.isEmpty()) return fail(busy);
        }
        process = ProcessManager::start_instance(name, path);
    } catch (const std::exception& e) {
        return fail(what_of(e));
    }
    // Every successful start begins in Starting; the monitor's reports move it on.
    gateways_[name] = {InstanceRow::Gateway::Starting, 0};
    monitor_->watch(name, process, port);
    // Only the most recently started gateway announces on the status line that it is ready.
    last_started_ = name;
    set_status(tr_text("msg_started", {{QStringLiteral("name"), name}}));
    rebuild_list(false);
    return true;
}

QString InstancePanel::port_conflict(const QString& name, int port) const {
    const auto number = static_cast<quint16>(port);
    // A free port is no conflict.
    if (port_probe::is_port_free(number)) return {};
    Fields fields{{QStringLiteral("port"), port}};
    // The monitor's watched gateways are looked at first; then, when the listener's PID is known,
    // each instance's own process on that port.
    QString instance = monitor_->name_with_port(port);
    const std::optional<port_probe::PortHolder> holder = port_probe::find_listener(number);
    if (instance.isEmpty() && holder) {
        // A gateway of ours that the panel does not follow (yet).
        for (const auto& entry : instance_ports::all()) {
            const auto process = entry.port == port ? ProcessManager::get_process(entry.name) : nullptr;
            if (process && process->pid() == holder->pid) instance = entry.name;
        }
    }
    // Another instance is named; a port held by this same instance falls through to the process
    // text.
    if (!instance.isEmpty() && instance != name) {
        fields.append({QStringLiteral("instance"), instance});
        return tr_("msg_port_busy_instance", fields);
    }
    if (holder) {
        // A listener without a known name is shown as "?".
        fields.append({QStringLiteral("process"), holder->name.isEmpty() ? QStringLiteral("?") : holder->name});
        fields.append({QStringLiteral("pid"), holder->pid});
        return tr_("msg_port_busy_process", fields);
    }
    // The port is taken, but neither an instance nor a process could be found for it.
    return tr_("msg_port_busy", fields);
}

int InstancePanel::proposed_port() {
    QSet<quint16> taken;
    // Every instance's configured port counts as taken, running or not.
    for (const auto& entry : instance_ports::all()) taken.insert(static_cast<quint16>(entry.port));
    // When next_free_port finds nothing, DEFAULT_PORT is proposed anyway, and create_instance's
    // loop catches any clash with another instance.
    return port_probe::next_free_port(DEFAULT_PORT, taken).value_or(DEFAULT_PORT);
}

bool InstancePanel::restart_enabled(const QString& name) {
    const auto value = InstanceEnv::get_instance_env_value(Config::get_instance_path(name), RESTART_KEY);
    // Compared after trimming and regardless of case; a missing key reads as off.
    return value && value->trimmed().compare(RESTART_ON, Qt::CaseInsensitive) == 0;
}

void InstancePanel::set_restart(const QString& name, bool on) {
    try {
        const QString path = Config::get_instance_path(name);
        // Turning it off removes the key rather than writing another value.
        if (on) InstanceEnv::set_instance_env_entry(path, RESTART_KEY, RESTART_ON);
        else InstanceEnv::delete_instance_env_entry(path, RESTART_KEY);
        // The cache only changes after a successful write.
        restart_on_[name] = on;
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"), what_of(e));
    }
    // Off drops a waiting restart even when the file could not be written.
    if (!on) cancel_restart(name);
    rebuild_list(false);
}

void InstancePanel::stop_instance(const QString& name) {
    // A stop ends a series of restarts, also one waiting for its delay.
    cancel_restart(name);
    backoffs_.remove(name);
    // A stop already under way for this name is not started twice.
    if (stop_workers_.contains(name)) return;
    // Nothing is running: the rows are only brought up to date.
    if (ProcessManager::get_status(name) != ProcessManager::STATUS_RUNNING) {
        rebuild_list(false);
        return;
    }
    // A gateway that ignores the request to end takes seconds to go: the row says so
    // meanwhile, and the window stays responsive.
    gateways_[name] = {InstanceRow::Gateway::Stopping, 0};
    auto* worker = new GatewayStopWorker(name, this);
    stop_workers_.insert(name, worker);
    // Shared by success and error: it removes the entry only while it is still Stopping, so a
    // newer phase is kept, and ends the monitor's watch.
    const auto finish = [this, worker, name] {
        stop_workers_.remove(name);
        release_worker(worker, this);
        if (gateways_.value(name).phase == InstanceRow::Gateway::Stopping) gateways_.remove(name);
        monitor_->unwatch(name);
    };
    connect(worker, &GatewayStopWorker::finished, this, [this, finish, name] {
        finish();
        set_status(tr_text("msg_stopped", {{QStringLiteral("name"), name}}));
        rebuild_list(false);
    });
    connect(worker, &GatewayStopWorker::error, this, [this, finish](const QString&, const QString& message) {
        finish();
        rebuild_list(false);
        Dialogs::critical(this, tr_("title_error"), message);
    });
    set_status(tr_text("msg_stopping", {{QStringLiteral("name"), name}}));
    worker->start();
    // Rebuilt now so the row shows Stopping while the worker runs.
    rebuild_list(false);
}

// ---------------------------------------------------------------- gateway health

void InstancePanel::on_gateway_answered(const QString& name, qint64 pid, qint64 elapsed_ms) {
    const auto process = ProcessManager::get_process(name);
    // Reports about a process the manager no longer has, or about an older PID of the same name,
    // are ignored.
    if (!process || process->pid() != pid) return;
    auto view = gateways_.find(name);
    // Only Starting or Silent move on, so a gateway that was reported silent and answers later is
    // shown as answering.
    if (view == gateways_.end() || (view->phase != InstanceRow::Gateway::Starting && view->phase != InstanceRow::Gateway::Silent))
        return;
    view->phase = InstanceRow::Gateway::Answering;
    if (last_started_ == name) {
        const int port = InstanceEnv::get_instance_port(Config::get_instance_path(name));
        set_status(tr_text("msg_gateway_ready", {{QStringLiteral("name"), name},
                                             {QStringLiteral("port"), port},
                                             {QStringLiteral("seconds"), QString::number(elapsed_ms / 1000.0, 'f', 1)}}));
    }
    rebuild_list(false);
}

void InstancePanel::on_gateway_silent(const QString& name, qint64 pid) {
    const auto process = ProcessManager::get_process(name);
    if (!process || process->pid() != pid) return;
    auto view = gateways_.find(name);
    // Silent is only set from Starting, so it is reported at most once per start.
    if (view == gateways_.end() || view->phase != InstanceRow::Gateway::Starting) return;
    view->phase = InstanceRow::Gateway::Silent;
    const int port = InstanceEnv::get_instance_port(Config::get_instance_path(name));
    set_status(tr_text("msg_gateway_silent", {{QStringLiteral("name"), name},
                                          {QStringLiteral("port"), port},
                                          {QStringLiteral("seconds"), GatewayMonitor::ANSWER_TIMEOUT_MS / 1000}}));
    rebuild_list(false);
}

void InstancePanel::on_gateway_ended(const QString& name, qint64 pid, int exit_code, bool requested, qint64 uptime_ms) {
    // Once shut down, the monitor's last reports are ignored.
    if (shut_down_) return;
    // A report about a gateway that another one has replaced since.
    const auto process = ProcessManager::get_process(name);
    // With no process known at all the report still counts, as a gateway the manager has already
    // let go of.
    if (process && process->pid() != pid) return;
    if (requested) {
        // Stopped: by this panel (its stop worker reports) or by another one.
        if (gateways_.value(name).phase != InstanceRow::Gateway::Stopping) {
            gateways_.remove(name);
            rebuild_list(false);
        }
        return;
    }
    // Ended by itself. The query releases the process manager's entry, which closes its
    // log with the stopped line, before the log is shown.
    if (process) ProcessManager::get_status(name);
    // The exit code stays on the row until it is dismissed or the gateway starts again.
    gateways_[name] = {InstanceRow::Gateway::Exited, exit_code};
    rebuild_list(false);

    const Fields fields{{QStringLiteral("name"), name}, {QStringLiteral("code"), exit_code}};
    // Sent whether or not a restart follows.
    Q_EMIT gateway_exited(tr_("title_gateway_exited"), tr_("msg_gateway_exited", fields));
    // The switch is read from the file rather than the cache, and the cache takes the fresh value.
    const bool restart = restart_enabled(name);
    restart_on_[name] = restart;
    if (restart) {
        schedule_restart(name, exit_code);
        return;
    }
    set_status(tr_text("msg_gateway_exited", fields));
    // Without a restart, an end within EARLY_EXIT_MS of the start also opens the error with the
    // log's last lines.
    if (uptime_ms < EARLY_EXIT_MS)
        show_error_with_log(name, tr_("msg_gateway_exited_early", {{QStringLiteral("name"), name},
                                                                   {QStringLiteral("code"), exit_code},
                                                                   {QStringLiteral("seconds"), EARLY_EXIT_MS / 1000}}));
}

void InstancePanel::schedule_restart(const QString& name, int exit_code) {
    // backoffs_[name] creates a fresh RestartBackoff on a name's first end; on_exit takes the
    // clock's time and gives the delay, or nothing when it gives up.
    const std::optional<int> delay = backoffs_[name].on_exit(clock_.elapsed());
    if (!delay) {
        // Giving up forgets the series, so a later start by hand begins a new one.
        backoffs_.remove(name);
        const Fields fields{{QStringLiteral("name"), name},
                            {QStringLiteral("count"), RestartBackoff::MAX_FAILURES},
                            {QStringLiteral("minutes"), RestartBackoff::WINDOW_MS / 60000}};
        set_status(tr_text("msg_restart_gave_up", fields));
        show_error_with_log(name, tr_("msg_restart_gave_up", fields));
        return;
    }
    // One single-shot timer per name, child of the panel and kept in restart_timers_, so a stop, a
    // dismiss or a new start can cancel it.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(*delay);
    connect(timer, &QTimer::timeout, this, [this, name] {
        // The timer takes itself out of restart_timers_ first, so the cancel_restart inside
        // start_gateway finds nothing left to cancel.
        cancel_restart(name);
        if (shut_down_) return;
        // A restart that cannot start counts as one more end.
        if (!start_gateway(name, true)) schedule_restart(name, -1);
    });
    restart_timers_.insert(name, timer);
    timer->start();
    set_status(tr_text("msg_gateway_restarting", {{QStringLiteral("name"), name},
                                              {QStringLiteral("code"), exit_code},
                                              {QStringLiteral("seconds"), *delay / 1000}}));
}

void InstancePanel::cancel_restart(const QString& name) {
    // take() removes the entry; deleteLater because this may run inside that same timer's timeout.
    if (QTimer* timer = restart_timers_.take(name)) {
        timer->stop();
        timer->deleteLater();
    }
}

void InstancePanel::dismiss_exit(const QString& name) {
    // Only an Exited row can be dismissed; that also ends its series of restarts.
    if (gateways_.value(name).phase != InstanceRow::Gateway::Exited) return;
    gateways_.remove(name);
    backoffs_.remove(name);
    cancel_restart(name);
    rebuild_list(false);
}

// Encodes the text's UTF-8 bytes as HTML forms do: unreserved characters stay, a space becomes
// '+', every other byte becomes %XX in upper-case hex; e.g. "a b/é" gives "a+b%2F%C3%A9".
QString InstancePanel::form_encode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : text.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '.' ||
            b == '-' || b == '~') {
            out += QLatin1Char(static_cast<char>(b));
        } else if (b == ' ') {
            out += QLatin1Char('+');
        } else {
            out += QLatin1Char('%');
            // High nibble first, then low nibble.
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0x0f]);
        }
    }
    return out;
}

QString InstancePanel::webui_url(int port, const QString& token) {
    // The token rides in the fragment, which browsers do not send to the server.
    return QStringLiteral("http://127.0.0.1:") + QString::number(port) + QStringLiteral("/#token=") + form_encode(token);
}

void InstancePanel::open_webui(const QString& name) {
    QString url;
    try {
        const QString path = Config::get_instance_path(name);
        // Any failure, whether of the path, the port or the token, ends with an error dialog and
        // opens nothing.
        url = webui_url(InstanceEnv::get_instance_port(path), InstanceEnv::get_instance_gateway_token(path, name));
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"), what_of(e));
        return;
    }
    // The token stays off the status line; the address with the token is shown only when
    // the user has to open it by hand.
    if (DesktopServices::open_url_or_show(this, url))
        set_status(tr_text("msg_open_webui", {{QStringLiteral("name"), name}, {QStringLiteral("url"), masked_url(url)}}));
    else
        set_status(tr_text("msg_open_webui_failed", {{QStringLiteral("name"), name}}));
}

QString InstancePanel::masked_url(const QString& url) {
    static const QString marker = QStringLiteral("#token=");
    const qsizetype at = url.indexOf(marker);
    // With no marker or an empty token there is nothing to hide, and the URL is returned as is.
    if (at < 0 || at + marker.size() == url.size()) return url;
    return url.left(at + marker.size()) + QStringLiteral("\u2022\u2022\u2022\u2022");
}

void InstancePanel::open_instance_folder(const QString& name) {
    QString folder;
    try {
        folder = QDir::cleanPath(Config::get_instance_path(name) + QStringLiteral("/.vintrell"));
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"), what_of(e));
        return;
    }
    // Created if missing, so there is a folder to open.
    QDir().mkpath(folder);
    const Fields fields{{QStringLiteral("name"), name}, {QStringLiteral("path"), QDir::toNativeSeparators(folder)}};
    if (DesktopServices::open_path_or_show(this, folder))
        set_status(tr_text("msg_open_folder", fields));
    else
        set_status(tr_text("msg_open_folder_failed", fields));
}

void InstancePanel::launch_instance_cli(const QString& name) {
    try {
        // Launched by the process manager; any throw becomes the failure dialog.
        ProcessManager::launch_instance_cli(name, Config::get_instance_path(name));
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"), tr_("msg_cli_launch_failed", {{QStringLiteral("error"), what_of(e)}}));
        return;
    }
    set_status(tr_text("msg_cli_launched", {{QStringLiteral("name"), name}}));
}

// ---------------------------------------------------------------- update

void InstancePanel::update_instance(const QString& name) {
    if (busy_refused()) return;
    const Fields fields{{QStringLiteral("name"), name}};
    // An update replaces the gateway's files, so a running gateway must be stopped first.
    if (ProcessManager::get_status(name) == ProcessManager::STATUS_RUNNING) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_update_requires_stop", fields));
        return;
    }
    if (!Dialogs::warning_question(this, tr_("title_confirm_update"), tr_("msg_confirm_update_version", fields))) return;
    // The backup question comes after the confirmation; its answer picks one of the two paths
    // below.
    const bool backup = Dialogs::question(this, tr_("title_backup_instance"), tr_("msg_backup_before_update", fields));
    // Kept for the backup error handler, whose signal carries no name.
    _update_instance_name = name;
    // The row turns busy before either path, which also drops any pending restart (see set_task).
    set_task(name, InstanceRow::Task::Updating);
    if (backup) {
        set_status(tr_text("msg_backing_up_instance", fields));
        start_backup_before_update(name);
    } else {
        start_update(name);
    }
}

void InstancePanel::start_backup_before_update(const QString& name) {
    QString output;
    QString instance_path;
    try {
        const QString dir = backup_archive::backups_dir();
        // A directory that cannot be made is thrown, so one handler covers all three steps.
        if (!QDir().mkpath(dir)) throw std::runtime_error("Cannot create the directory " + to_std(dir));
        output = backup_archive::output_base(name);
        instance_path = Config::get_instance_path(name);
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"),
                          tr_("msg_backup_error", {{QStringLiteral("name"), name}, {QStringLiteral("error"), what_of(e)}}));
        // The row is freed again because no worker was started.
        set_ready_status();
        set_task(name, InstanceRow::Task::None);
        return;
    }

    auto* worker = new BackupCreateWorker(name, instance_path, output, this);
    backup_worker_ = worker;
    // The worker's percentages drive the backup bar directly.
    connect(worker, &BackupCreateWorker::progress_percentage, backup_progress_, &QProgressBar::setValue);
    connect(worker, &BackupCreateWorker::finished, this, [this, worker](const QString& instance_name) {
        backup_row_->set_shown(false);
        Dialogs::information(this, tr_("title_success"),
                             tr_("msg_backup_success", {{QStringLiteral("name"), instance_name},
                                                        {QStringLiteral("path"), QDir::toNativeSeparators(backup_archive::backups_dir())}}));
        release(worker);
        backup_worker_ = nullptr;
        // The update follows only a successful backup, and not once the panel has shut down.
        if (!shut_down_) start_update(instance_name);
    });
    connect(worker, &BackupCreateWorker::error, this, [this, worker](const QString& message) {
        backup_row_->set_shown(false);
        Dialogs::critical(this, tr_("title_error"),
                          tr_("msg_backup_error", {{QStringLiteral("name"), _update_instance_name},
                                                   {QStringLiteral("error"), message}}));
        release(worker);
        backup_worker_ = nullptr;
        set_ready_status();
        set_task(_update_instance_name, InstanceRow::Task::None);
    });
    // Reset before the row is shown, so an earlier run's value does not appear.
    backup_progress_->setRange(0, 100);
    backup_progress_->setValue(0);
    backup_row_->set_shown(true);
    worker->start();
}

void InstancePanel::start_update(const QString& name) {
    set_status(tr_text("msg_updating_instance", {{QStringLiteral("name"), name}}));
    btn_create_->setEnabled(false);
    // A 0..0 range makes the bar indeterminate; only the "done" stage gives it a real range.
    update_progress_->setRange(0, 0);
    update_row_->set_stage(tr_text("progress_update_preparing"));
    update_row_->set_shown(true);

    auto* worker = new InstanceUpdateWorker(name, this);
    worker_ = worker;
    // The worker's numbers are ignored; the stage name alone picks the label.
    connect(worker, &InstanceUpdateWorker::progress, this,
            [this](const QString& stage, int, int, const QString&) { show_update_stage(stage); });
    connect(worker, &InstanceUpdateWorker::finished, this, [this, worker, name](const QString& new_name) {
        set_status(tr_text("msg_update_success", {{QStringLiteral("name"), name}, {QStringLiteral("new_name"), new_name}}));
        update_row_->set_shown(false);
        btn_create_->setEnabled(true);
        release(worker);
        set_task(name, InstanceRow::Task::None);
    });
    connect(worker, &InstanceUpdateWorker::error, this, [this, worker, name](const QString& message) {
        Dialogs::critical(this, tr_("title_error"),
                          tr_("msg_update_error", {{QStringLiteral("name"), name}, {QStringLiteral("error"), message}}));
        set_status(tr_text("msg_update_failed", {{QStringLiteral("name"), name}}));
        update_row_->set_shown(false);
        btn_create_->setEnabled(true);
        release(worker);
        set_task(name, InstanceRow::Task::None);
    });
    worker->start();
}

void InstancePanel::show_update_stage(const QString& stage) {
    // Unknown stage names leave the bar and label as they are.
    if (stage == QStringLiteral("overwriting")) {
        update_progress_->setRange(0, 0);
        update_row_->set_stage(tr_text("progress_update_preparing"));
    } else if (stage == QStringLiteral("reinstalling")) {
        update_progress_->setRange(0, 0);
        update_row_->set_stage(tr_text("progress_update_migrating"));
    } else if (stage == QStringLiteral("done")) {
        update_progress_->setRange(0, 1);
        update_progress_->setValue(1);
        update_row_->set_stage(tr_text("progress_update_done"));
    }
}

// ---------------------------------------------------------------- delete

void InstancePanel::delete_instance(const QString& name) {
    if (busy_refused()) return;
    const Fields fields{{QStringLiteral("name"), name}};
    if (!Dialogs::warning_question(this, tr_("title_confirm"), tr_("msg_confirm_delete", fields))) return;

    set_status(tr_text("msg_deleting_instance", fields));
    btn_create_->setEnabled(false);
    delete_progress_->setRange(0, 0);
    delete_row_->set_stage(tr_text("progress_delete_running"));
    delete_row_->set_shown(true);

    auto* worker = new InstanceDeleteWorker(name, this);
    worker_ = worker;
    // Marked after worker_ is set, so busy_refused sees the task; the row stays listed until the
    // deletion ends.
    set_task(name, InstanceRow::Task::Deleting);
    connect(worker, &InstanceDeleteWorker::finished, this,
            [this, worker](const QString& n, bool residual, const QString& path) {
                release(worker);
                // The task ends before the result is shown, so the row is no longer busy while a
                // dialog is open.
                set_task(n, InstanceRow::Task::None);
                on_delete_finished(n, residual, path);
            });
    connect(worker, &InstanceDeleteWorker::error, this,
            [this, worker](const QString& n, const QString& message, const QString& path) {
                release(worker);
                set_task(n, InstanceRow::Task::None);
                on_delete_error(n, message, path);
            });
    worker->start();
}

void InstancePanel::on_delete_finished(const QString& name, bool residual_exists, const QString& path) {
    delete_row_->set_shown(false);
    btn_create_->setEnabled(true);
    if (residual_exists) {
        _show_manual_cleanup_dialog(tr_("msg_delete_manual_cleanup_detected",
                                        {{QStringLiteral("name"), name}, {QStringLiteral("path"), QDir::toNativeSeparators(path)}}),
                                    path);
        // Only the warning title goes to the status line; the details are in the dialog.
        set_status(tr_text("title_warning"));
    } else {
        set_status(tr_text("msg_deleted", {{QStringLiteral("name"), name}}));
    }
    // A forced refresh drops the row now that no task keeps it.
    refresh_instances();
}

void InstancePanel::on_delete_error(const QString& name, const QString& message, const QString& path) {
    delete_row_->set_shown(false);
    btn_create_->setEnabled(true);
    // The cleanup dialog only when something still stands at the path; otherwise the worker's
    // message alone.
    if (!path.isEmpty() && entry_exists(path)) {
        _show_manual_cleanup_dialog(tr_("msg_delete_manual_cleanup_hint", {{QStringLiteral("name"), name},
                                                                           {QStringLiteral("path"), QDir::toNativeSeparators(path)},
                                                                           {QStringLiteral("error"), message}}),
                                    path);
    } else {
        Dialogs::warning(this, tr_("title_warning"), message);
    }
    set_status(tr_text("title_warning"));
    refresh_instances();
}

void InstancePanel::_show_manual_cleanup_dialog(const QString& text, const QString& path) {
    const bool open = Dialogs::warning_with_action(this, tr_("title_warning"), text, tr_("btn_open_folder"));
    // Checked again, as the folder may have gone while the dialog was open.
    if (open && QFileInfo::exists(path)) DesktopServices::open_path_or_show(this, path);
}

// ---------------------------------------------------------------- task ends

void InstancePanel::release(WorkerThread* task) {
    // worker_ is cleared only when it is this task; the backup slot is cleared by its own
    // handlers.
    if (task != nullptr && worker_ == task) worker_ = nullptr;
    release_worker(task, this);
}

void InstancePanel::shutdown() {
    // Guards against running twice, from an explicit call and then the destructor.
    if (shut_down_) return;
    shut_down_ = true;
    // Timers stop first so that no rebuild or restart begins during teardown.
    if (refresh_timer_ && refresh_timer_->isActive()) refresh_timer_->stop();
    for (QTimer* timer : std::as_const(restart_timers_)) timer->stop();
    if (monitor_ != nullptr) monitor_->stop();
    // Stops under way end within the stop's time-out; the window's own stop of every
    // gateway follows this.
    for (const QPointer<WorkerThread>& task : std::as_const(stop_workers_)) end_worker_at_shutdown(task.data(), "InstancePanel");
    stop_workers_.clear();
    // Both long-task slots, read through their guarded pointers.
    for (WorkerThread* task : {static_cast<WorkerThread*>(worker_.data()), static_cast<WorkerThread*>(backup_worker_.data())})
        end_worker_at_shutdown(task, "InstancePanel");
    worker_ = nullptr;
    backup_worker_ = nullptr;
}

}  // namespace vintrell
