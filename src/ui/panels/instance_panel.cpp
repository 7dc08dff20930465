#include "ui/panels/instance_panel.h"

#include "core/archive/backup_archive.h"
#include "core/instances/instance_env.h"
#include "core/instances/instance_name.h"
#include "core/processes/process_manager.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/backup_workers.h"
#include "ui/panels/instance_row.h"
#include "ui/panels/instance_workers.h"
#include "ui/panels/panel_parts.h"
#include "ui/panels/text_tail.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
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
    return info.exists() || info.isSymLink();
}

}  // namespace

InstancePanel::InstancePanel(QWidget* parent) : Panel(parent) {
    build_widgets();
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(REFRESH_INTERVAL_MS);
    connect(refresh_timer_, &QTimer::timeout, this, &InstancePanel::on_refresh_timer);
    refresh_timer_->start();
    refresh_instances();
}

InstancePanel::~InstancePanel() { shutdown(); }

void InstancePanel::build_widgets() {
    auto* layout = new QVBoxLayout(this);

    instance_list_ = new QListWidget(this);
    instance_list_->setObjectName(QStringLiteral("InstanceList"));
    instance_list_->setSelectionMode(QAbstractItemView::NoSelection);
    instance_list_->setFocusPolicy(Qt::NoFocus);
    instance_list_->setSpacing(2);
    // Each item holds a row widget that brings its own margins.
    instance_list_->setStyleSheet(QStringLiteral("QListWidget#InstanceList::item { padding: 0px; margin: 0px; }"));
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

    update_progress_ = make_progress_bar(this, QStringLiteral("update_progress"));
    delete_progress_ = make_progress_bar(this, QStringLiteral("delete_progress"));
    backup_progress_ = make_progress_bar(this, QStringLiteral("backup_progress"));
    backup_progress_->setFormat(tr_("progress_backup_creating"));
    layout->addWidget(update_progress_);
    layout->addWidget(delete_progress_);
    layout->addWidget(backup_progress_);
}

// ---------------------------------------------------------------- list and texts

void InstancePanel::refresh_instances() { rebuild_list(true); }

void InstancePanel::on_refresh_timer() { rebuild_list(false); }

void InstancePanel::rebuild_list(bool force) {
    QStringList names = instance_directory_names();
    // The instance of a running task keeps its row: a creation from the start, before its
    // directory is there, and a deletion until it has ended.
    if (task_ != InstanceRow::Task::None && !names.contains(task_instance_)) names.append(task_instance_);
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    // Every directory's status is asked for on each pass: that is how gateways that ended
    // by themselves are noticed.
    QList<ListedInstance> listing;
    for (const QString& name : std::as_const(names))
        listing.append({name, ProcessManager::get_status(name),
                        name == task_instance_ ? task_ : InstanceRow::Task::None});
    // The timer leaves unchanged rows alone, so that a button under the pointer stays put.
    if (!force && listing == shown_listing_) return;
    shown_listing_ = listing;

    instance_list_->clear();
    empty_hint_->setVisible(listing.isEmpty());
    for (const ListedInstance& entry : std::as_const(listing)) {
        auto* row = new InstanceRow(entry.name, entry.status, entry.task);
        // Queued: the action may open a dialog, during which the timer rebuilds the list
        // and deletes this row; the row must not be on the stack then.
        connect(row, &InstanceRow::action_requested, this, &InstancePanel::on_row_action, Qt::QueuedConnection);
        auto* item = new QListWidgetItem(instance_list_);
        instance_list_->setItemWidget(item, row);
        item->setSizeHint(row->sizeHint());
    }
}

void InstancePanel::on_row_action(const QString& key, const QString& name) {
    if (shut_down_) return;
    // A click that was on its way while the row turned busy.
    if (name == task_instance_ && (key == QStringLiteral("btn_start") || key == QStringLiteral("btn_delete") ||
                                   key == QStringLiteral("btn_update_version")))
        return;
    if (key == QStringLiteral("btn_start")) start_instance(name);
    else if (key == QStringLiteral("btn_stop")) stop_instance(name);
    else if (key == QStringLiteral("btn_delete")) delete_instance(name);
    else if (key == QStringLiteral("btn_update_version")) update_instance(name);
    else if (key == QStringLiteral("btn_open_webui")) open_webui(name);
    else if (key == QStringLiteral("btn_open_folder")) open_instance_folder(name);
    else if (key == QStringLiteral("btn_cli_launcher")) launch_instance_cli(name);
}

void InstancePanel::update_ui_texts() {
    btn_create_->setText(tr_("btn_create_instance"));
    btn_refresh_->setText(tr_("btn_refresh"));
    empty_hint_->setText(tr_("msg_no_instances_hint"));
    refresh_instances();
    if (status_is_ready_) set_ready_status();
}

void InstancePanel::set_status(const QString& text) {
    status_is_ready_ = false;
    status_label_->setText(text);
}

void InstancePanel::set_ready_status() {
    status_label_->setText(tr_("status_ready"));
    status_is_ready_ = true;
}

void InstancePanel::set_task(const QString& name, InstanceRow::Task task) {
    task_instance_ = task == InstanceRow::Task::None ? QString() : name;
    task_ = task;
    refresh_instances();
}

bool InstancePanel::busy_refused() {
    if (!worker_ && !backup_worker_) return false;
    Dialogs::warning(this, tr_("title_warning"), tr_("msg_instance_task_busy"));
    return true;
}

// ---------------------------------------------------------------- create

void InstancePanel::create_instance() {
    if (busy_refused()) return;

    QStringList missing;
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
    if (!name || name->isEmpty()) return;
    try {
        check_instance_name(*name);
    } catch (const std::exception& e) {
        Dialogs::warning(this, tr_("title_error"), what_of(e));
        return;
    }
    if (entry_exists(Config::get_instance_path(*name))) {
        Dialogs::warning(this, tr_("title_error"), tr_("error_instance_exists"));
        return;
    }
    const auto port = Dialogs::get_int(this, tr_("dialog_new_instance"), tr_("dialog_enter_port"), DEFAULT_PORT, 1, 65535, 1);
    if (!port) return;

    const QString instance = *name;
    set_status(tr_("msg_creating_instance", {{QStringLiteral("name"), instance}}));
    btn_create_->setEnabled(false);
    auto* worker = new InstanceCreateWorker(instance, *port, this);
    worker_ = worker;
    connect(worker, &InstanceCreateWorker::finished, this, [this, worker, instance] {
        set_status(tr_("msg_create_success", {{QStringLiteral("name"), instance}}));
        btn_create_->setEnabled(true);
        release(worker);
        set_task(instance, InstanceRow::Task::None);
    });
    connect(worker, &InstanceCreateWorker::error, this, [this, worker, instance](const QString& message) {
        set_status(tr_("msg_create_failed"));
        btn_create_->setEnabled(true);
        release(worker);
        set_task(instance, InstanceRow::Task::None);
        show_create_error(instance, message);
    });
    worker->start();
    set_task(instance, InstanceRow::Task::Creating);
}

void InstancePanel::show_missing_dependencies(const QStringList& missing) {
    // The guided set-up installs both when the window has it; the dependency page otherwise.
    const QString target = sibling_panel(QStringLiteral("onboard")) != nullptr ? QStringLiteral("onboard")
                                                                                : QStringLiteral("dependencies");
    const QString action = target == QStringLiteral("onboard") ? tr_("btn_open_onboarding") : tr_("btn_open_dependencies");
    if (Dialogs::warning_with_action(this, tr_("title_warning"),
                                     tr_("msg_create_missing_dependencies", {{QStringLiteral("deps"), missing.join('\n')}}),
                                     action))
        Q_EMIT navigate_to_panel(target);
}

void InstancePanel::show_create_error(const QString& name, const QString& message) {
    const QString text = tr_("msg_create_error", {{QStringLiteral("name"), name}, {QStringLiteral("error"), message}});
    // What the build tools printed last tells more than their exit status.
    const QString log = Config::get_log_file(name);
    const QStringList tail = last_lines(log, CREATE_LOG_LINES);
    if (tail.isEmpty()) {
        Dialogs::critical(this, tr_("title_error"), text);
        return;
    }
    const QString with_log =
        text + QStringLiteral("\n\n") +
        tr_("msg_create_log_tail", {{QStringLiteral("count"), tail.size()}, {QStringLiteral("path"), QDir::toNativeSeparators(log)}});
    if (Dialogs::critical_with_details(this, tr_("title_error"), with_log, tail.join(QLatin1Char('\n')), tr_("btn_open_log")))
        open_instance_log(name);
}

void InstancePanel::open_instance_log(const QString& name) {
    Panel* logs = sibling_panel(QStringLiteral("logs"));
    if (logs != nullptr && logs->metaObject()->indexOfMethod("select_instance(QString)") >= 0) {
        Q_EMIT navigate_to_panel(QStringLiteral("logs"));
        QMetaObject::invokeMethod(logs, "select_instance", Q_ARG(QString, name));
        return;
    }
    DesktopServices::open_path_or_show(this, Config::get_log_file(name));
}

// ---------------------------------------------------------------- start, stop, open

void InstancePanel::start_instance(const QString& name) {
    try {
        ProcessManager::start_instance(name, Config::get_instance_path(name));
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"), what_of(e));
        return;
    }
    set_status(tr_("msg_started", {{QStringLiteral("name"), name}}));
    refresh_instances();
}

void InstancePanel::stop_instance(const QString& name) {
    try {
        ProcessManager::stop_instance(name);
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"), what_of(e));
        return;
    }
    set_status(tr_("msg_stopped", {{QStringLiteral("name"), name}}));
    refresh_instances();
}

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
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0x0f]);
        }
    }
    return out;
}

QString InstancePanel::webui_url(int port, const QString& token) {
    return QStringLiteral("http://127.0.0.1:") + QString::number(port) + QStringLiteral("/#token=") + form_encode(token);
}

void InstancePanel::open_webui(const QString& name) {
    QString url;
    try {
        const QString path = Config::get_instance_path(name);
        url = webui_url(InstanceEnv::get_instance_port(path), InstanceEnv::get_instance_gateway_token(path, name));
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"), what_of(e));
        return;
    }
    // The token stays off the status line; the address with the token is shown only when
    // the user has to open it by hand.
    if (DesktopServices::open_url_or_show(this, url))
        set_status(tr_("msg_open_webui", {{QStringLiteral("name"), name}, {QStringLiteral("url"), masked_url(url)}}));
    else
        set_status(tr_("msg_open_webui_failed", {{QStringLiteral("name"), name}}));
}

QString InstancePanel::masked_url(const QString& url) {
    static const QString marker = QStringLiteral("#token=");
    const qsizetype at = url.indexOf(marker);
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
    QDir().mkpath(folder);
    const Fields fields{{QStringLiteral("name"), name}, {QStringLiteral("path"), QDir::toNativeSeparators(folder)}};
    if (DesktopServices::open_path_or_show(this, folder))
        set_status(tr_("msg_open_folder", fields));
    else
        set_status(tr_("msg_open_folder_failed", fields));
}

void InstancePanel::launch_instance_cli(const QString& name) {
    try {
        ProcessManager::launch_instance_cli(name, Config::get_instance_path(name));
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"), tr_("msg_cli_launch_failed", {{QStringLiteral("error"), what_of(e)}}));
        return;
    }
    set_status(tr_("msg_cli_launched", {{QStringLiteral("name"), name}}));
}

// ---------------------------------------------------------------- update

void InstancePanel::update_instance(const QString& name) {
    if (busy_refused()) return;
    const Fields fields{{QStringLiteral("name"), name}};
    if (ProcessManager::get_status(name) == ProcessManager::STATUS_RUNNING) {
        Dialogs::warning(this, tr_("title_warning"), tr_("msg_update_requires_stop", fields));
        return;
    }
    if (!Dialogs::warning_question(this, tr_("title_confirm_update"), tr_("msg_confirm_update_version", fields))) return;
    const bool backup = Dialogs::question(this, tr_("title_backup_instance"), tr_("msg_backup_before_update", fields));
    _update_instance_name = name;
    set_task(name, InstanceRow::Task::Updating);
    if (backup) {
        set_status(tr_("msg_backing_up_instance", fields));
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
        if (!QDir().mkpath(dir)) throw std::runtime_error("Cannot create the directory " + to_std(dir));
        output = backup_archive::output_base(name);
        instance_path = Config::get_instance_path(name);
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"),
                          tr_("msg_backup_error", {{QStringLiteral("name"), name}, {QStringLiteral("error"), what_of(e)}}));
        set_ready_status();
        set_task(name, InstanceRow::Task::None);
        return;
    }

    auto* worker = new BackupCreateWorker(name, instance_path, output, this);
    backup_worker_ = worker;
    connect(worker, &BackupCreateWorker::progress_percentage, backup_progress_, &QProgressBar::setValue);
    connect(worker, &BackupCreateWorker::finished, this, [this, worker](const QString& instance_name) {
        backup_progress_->hide();
        Dialogs::information(this, tr_("title_success"),
                             tr_("msg_backup_success", {{QStringLiteral("name"), instance_name},
                                                        {QStringLiteral("path"), QDir::toNativeSeparators(backup_archive::backups_dir())}}));
        release(worker);
        backup_worker_ = nullptr;
        if (!shut_down_) start_update(instance_name);
    });
    connect(worker, &BackupCreateWorker::error, this, [this, worker](const QString& message) {
        backup_progress_->hide();
        Dialogs::critical(this, tr_("title_error"),
                          tr_("msg_backup_error", {{QStringLiteral("name"), _update_instance_name},
                                                   {QStringLiteral("error"), message}}));
        release(worker);
        backup_worker_ = nullptr;
        set_ready_status();
        set_task(_update_instance_name, InstanceRow::Task::None);
    });
    backup_progress_->setRange(0, 100);
    backup_progress_->setValue(0);
    backup_progress_->show();
    worker->start();
}

void InstancePanel::start_update(const QString& name) {
    set_status(tr_("msg_updating_instance", {{QStringLiteral("name"), name}}));
    btn_create_->setEnabled(false);
    update_progress_->setRange(0, 0);
    update_progress_->setFormat(tr_("progress_update_preparing"));
    update_progress_->show();

    auto* worker = new InstanceUpdateWorker(name, this);
    worker_ = worker;
    connect(worker, &InstanceUpdateWorker::progress, this,
            [this](const QString& stage, int, int, const QString&) { show_update_stage(stage); });
    connect(worker, &InstanceUpdateWorker::finished, this, [this, worker, name](const QString& new_name) {
        set_status(tr_("msg_update_success", {{QStringLiteral("name"), name}, {QStringLiteral("new_name"), new_name}}));
        update_progress_->hide();
        btn_create_->setEnabled(true);
        release(worker);
        set_task(name, InstanceRow::Task::None);
    });
    connect(worker, &InstanceUpdateWorker::error, this, [this, worker, name](const QString& message) {
        Dialogs::critical(this, tr_("title_error"),
                          tr_("msg_update_error", {{QStringLiteral("name"), name}, {QStringLiteral("error"), message}}));
        set_status(tr_("msg_update_failed", {{QStringLiteral("name"), name}}));
        update_progress_->hide();
        btn_create_->setEnabled(true);
        release(worker);
        set_task(name, InstanceRow::Task::None);
    });
    worker->start();
}

void InstancePanel::show_update_stage(const QString& stage) {
    if (stage == QStringLiteral("overwriting")) {
        update_progress_->setRange(0, 0);
        update_progress_->setFormat(tr_("progress_update_preparing"));
    } else if (stage == QStringLiteral("reinstalling")) {
        update_progress_->setRange(0, 0);
        update_progress_->setFormat(tr_("progress_update_migrating"));
    } else if (stage == QStringLiteral("done")) {
        update_progress_->setRange(0, 1);
        update_progress_->setValue(1);
        update_progress_->setFormat(tr_("progress_update_done"));
    }
}

// ---------------------------------------------------------------- delete

void InstancePanel::delete_instance(const QString& name) {
    if (busy_refused()) return;
    const Fields fields{{QStringLiteral("name"), name}};
    if (!Dialogs::warning_question(this, tr_("title_confirm"), tr_("msg_confirm_delete", fields))) return;

    set_status(tr_("msg_deleting_instance", fields));
    btn_create_->setEnabled(false);
    delete_progress_->setRange(0, 0);
    delete_progress_->setFormat(tr_("progress_delete_running"));
    delete_progress_->show();

    auto* worker = new InstanceDeleteWorker(name, this);
    worker_ = worker;
    set_task(name, InstanceRow::Task::Deleting);
    connect(worker, &InstanceDeleteWorker::finished, this,
            [this, worker](const QString& n, bool residual, const QString& path) {
                release(worker);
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
    delete_progress_->hide();
    btn_create_->setEnabled(true);
    if (residual_exists) {
        _show_manual_cleanup_dialog(tr_("msg_delete_manual_cleanup_detected",
                                        {{QStringLiteral("name"), name}, {QStringLiteral("path"), QDir::toNativeSeparators(path)}}),
                                    path);
        set_status(tr_("title_warning"));
    } else {
        set_status(tr_("msg_deleted", {{QStringLiteral("name"), name}}));
    }
    refresh_instances();
}

void InstancePanel::on_delete_error(const QString& name, const QString& message, const QString& path) {
    delete_progress_->hide();
    btn_create_->setEnabled(true);
    if (!path.isEmpty() && entry_exists(path)) {
        _show_manual_cleanup_dialog(tr_("msg_delete_manual_cleanup_hint", {{QStringLiteral("name"), name},
                                                                           {QStringLiteral("path"), QDir::toNativeSeparators(path)},
                                                                           {QStringLiteral("error"), message}}),
                                    path);
    } else {
        Dialogs::warning(this, tr_("title_warning"), message);
    }
    set_status(tr_("title_warning"));
    refresh_instances();
}

void InstancePanel::_show_manual_cleanup_dialog(const QString& text, const QString& path) {
    const bool open = Dialogs::warning_with_action(this, tr_("title_warning"), text, tr_("btn_open_folder"));
    if (open && QFileInfo::exists(path)) DesktopServices::open_path_or_show(this, path);
}

// ---------------------------------------------------------------- task ends

void InstancePanel::release(QThread* task) {
    if (task != nullptr && worker_ == task) worker_ = nullptr;
    release_worker(task, this);
}

void InstancePanel::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    if (refresh_timer_ && refresh_timer_->isActive()) refresh_timer_->stop();
    for (QThread* task : {static_cast<QThread*>(worker_.data()), static_cast<QThread*>(backup_worker_.data())})
        end_worker_at_shutdown(task, "InstancePanel");
    worker_ = nullptr;
    backup_worker_ = nullptr;
}

}  // namespace vintrell
