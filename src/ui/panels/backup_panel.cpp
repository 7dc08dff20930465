/*
 * Lists the instances and the zip archives in the backups directory, and runs one backup or
 * restore at a time on a worker thread. A backup archives the selected instance, and the new
 * archive is selected once the list is refreshed. A restore takes an archive from the list or from
 * a file dialog, derives the instance name from the file name, and asks before replacing an
 * existing instance or stopping a running gateway. While a worker runs, the four buttons are
 * disabled and the status label names the action and instance. Each worker ends through release(),
 * and shutdown() ends any that remain.
 */
#include "ui/panels/backup_panel.h"

#include "core/archive/backup_archive.h"
#include "core/instances/instance_name.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "ui/deferred_page.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/panel_parts.h"
#include "ui/panels/transfer_meter.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace vintrell {

namespace {

// Kept in current_action_ so that update_ui_texts() can rebuild the running status text in the new
// language.
const QString ACTION_BACKUP = QStringLiteral("backup");
const QString ACTION_RESTORE = QStringLiteral("restore");

// QFileInfo::exists() follows links and is false for a dangling symlink, so isSymLink() is checked
// as well. A broken link at the target still counts as present, and the user is asked before it is
// replaced.
bool entry_exists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Selects the item whose data is `value`; false when there is none.
bool select_by_data(QListWidget* list, const QString& value) {
    // Compares each item's Qt::UserRole data, which holds the instance name or archive file name,
    // not the display text. With duplicate data, the first match wins.
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == value) {
            list->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

// A list can keep a current item that is not selected. That case gives an empty string, and the
// callers treat it as "nothing chosen".
QString selected_data(const QListWidget* list) {
    const QListWidgetItem* item = list->currentItem();
    return item != nullptr && item->isSelected() ? item->data(Qt::UserRole).toString() : QString();
}

}  // namespace

// The empty action and name put the idle text in the status label from the start.
BackupPanel::BackupPanel(QWidget* parent) : Panel(parent) {
    setObjectName(QStringLiteral("BackupPanel"));
    build_widgets();
    _set_status(QString(), QString());
    // The instances and backups are listed when the page is first shown.
    deferred_page::defer_until_shown(this, [this] { refresh_lists(); });
}

// Ends any running worker before the child widgets it reports to are destroyed. A later shutdown()
// call does nothing because of shut_down_.
BackupPanel::~BackupPanel() { shutdown(); }

void BackupPanel::build_widgets() {
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout();
    top->addStretch();
    btn_refresh_ = new QPushButton(this);
    btn_refresh_->setObjectName(QStringLiteral("btn_refresh"));
    connect(btn_refresh_, &QPushButton::clicked, this, &BackupPanel::refresh_lists);
    top->addWidget(btn_refresh_);
    layout->addLayout(top);

    lbl_select_instance_ = new QLabel(this);
    lbl_select_instance_->setObjectName(QStringLiteral("lbl_select_instance"));
    layout->addWidget(lbl_select_instance_);
    instance_list_widget_ = new QListWidget(this);
    instance_list_widget_->setObjectName(QStringLiteral("instance_list_widget"));
    instance_hint_ = add_empty_hint(instance_list_widget_, QStringLiteral("instance_empty_hint"));
    // The stretch factors give the backup list (2) twice the spare height of the instance list
    // (1).
    layout->addWidget(instance_list_widget_, 1);

    btn_backup_ = new QPushButton(this);
    btn_backup_->setObjectName(QStringLiteral("btn_backup"));
    connect(btn_backup_, &QPushButton::clicked, this, &BackupPanel::create_backup);
    auto* backup_row = new QHBoxLayout();
    backup_row->addWidget(btn_backup_);
    backup_row->addStretch();
    layout->addLayout(backup_row);
    progress_backup_ = make_progress_bar(this, QStringLiteral("progress_backup"));
    layout->addWidget(progress_backup_);

    lbl_backups_ = new QLabel(this);
    lbl_backups_->setObjectName(QStringLiteral("lbl_backups"));
    layout->addWidget(lbl_backups_);
    backup_list_widget_ = new QListWidget(this);
    backup_list_widget_->setObjectName(QStringLiteral("backup_list_widget"));
    backup_hint_ = add_empty_hint(backup_list_widget_, QStringLiteral("backup_empty_hint"));
    layout->addWidget(backup_list_widget_, 2);

    btn_restore_ = new QPushButton(this);
    btn_restore_->setObjectName(QStringLiteral("btn_restore"));
    connect(btn_restore_, &QPushButton::clicked, this, &BackupPanel::restore_backup);
    btn_restore_file_ = new QPushButton(this);
    btn_restore_file_->setObjectName(QStringLiteral("btn_restore_file"));
    connect(btn_restore_file_, &QPushButton::clicked, this, &BackupPanel::restore_from_file);
    auto* restore_row = new QHBoxLayout();
    restore_row->addWidget(btn_restore_);
    restore_row->addWidget(btn_restore_file_);
    restore_row->addStretch();
    layout->addLayout(restore_row);
    progress_restore_ = make_progress_bar(this, QStringLiteral("progress_restore"));
    layout->addWidget(progress_restore_);

    lbl_status_ = make_status_label(this, QStringLiteral("lbl_status"));
    layout->addWidget(lbl_status_);

    // Called last, because it writes to every label and button built above, including lbl_status_.
    update_ui_texts();
}

void BackupPanel::update_ui_texts() {
    btn_refresh_->setText(tr_("btn_refresh"));
    lbl_select_instance_->setText(tr_("lbl_select_instance_backup"));
    btn_backup_->setText(tr_("btn_create_backup"));
    lbl_backups_->setText(tr_("lbl_existing_backups"));
    btn_restore_->setText(tr_("btn_restore_backup"));
    btn_restore_file_->setText(tr_("btn_restore_from_file"));
    instance_hint_->setText(tr_("msg_no_instances_backup_hint"));
    backup_hint_->setText(tr_("msg_no_backups_hint"));
    // Reapplies the stored action and name, so a running backup or restore keeps its status text
    // after a language change.
    _set_status(current_action_, current_instance_name_);
}

// ---------------------------------------------------------------- lists and state

QString BackupPanel::archive_label(const QString& file_name, qint64 size, const QDateTime& modified) {
    return file_name + QStringLiteral(" · ") + TransferMeter::format_bytes(size) + QStringLiteral(" · ") +
           modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Both lists are rebuilt from scratch. The selection is saved by data before clearing and restored
// after, so it survives the refresh as long as the entry still exists.
void BackupPanel::refresh_lists() {
    // The same instances, in the same order, as the instance page lists.
    const QString selected_instance = selected_data(instance_list_widget_);
    instance_list_widget_->clear();
    for (const InstanceListing& instance : ProcessManager::get_all_instances()) {
        auto* item = new QListWidgetItem(instance.name, instance_list_widget_);
        item->setData(Qt::UserRole, instance.name);
    }
    if (!selected_instance.isEmpty()) select_by_data(instance_list_widget_, selected_instance);
    instance_hint_->setVisible(instance_list_widget_->count() == 0);

    // Newest first: users pick a backup by its date.
    const QString selected_archive = select_after_refresh_.isEmpty() ? selected_data(backup_list_widget_)
                                                                     : select_after_refresh_;
    // select_after_refresh_ replaces the current selection for this refresh only. It is cleared
    // here so a later refresh keeps whatever the user picks.
    select_after_refresh_.clear();
    backup_list_widget_->clear();
    QFileInfoList archives = QDir(backup_archive::backups_dir())
                                 .entryInfoList({QStringLiteral("*.zip")}, QDir::Files | QDir::Hidden, QDir::Unsorted);
    // The entries are read unsorted and then ordered by modification time, newest first.
    // stable_sort keeps archives with equal times in the order the directory gave them.
    std::stable_sort(archives.begin(), archives.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    for (const QFileInfo& archive : std::as_const(archives)) {
        auto* item = new QListWidgetItem(archive_label(archive.fileName(), archive.size(), archive.lastModified()),
                                         backup_list_widget_);
        // The data is the bare file name, which restore_backup() joins to backups_dir(). The
        // tooltip shows the full native path.
        item->setData(Qt::UserRole, archive.fileName());
        item->setToolTip(QDir::toNativeSeparators(archive.filePath()));
    }
    if (!selected_archive.isEmpty()) select_by_data(backup_list_widget_, selected_archive);
    backup_hint_->setVisible(backup_list_widget_->count() == 0);
}

// The running text is shown only when the action is known and a name is given; anything else,
// including the empty pair, shows the idle text.
void BackupPanel::_set_status(const QString& action, const QString& name) {
    current_action_ = action;
    current_instance_name_ = name;
    const Fields fields{{QStringLiteral("name"), name}};
    if (action == ACTION_BACKUP && !name.isEmpty()) lbl_status_->setText(tr_("status_backup_running", fields));
    else if (action == ACTION_RESTORE && !name.isEmpty()) lbl_status_->setText(tr_("status_restore_running", fields));
    else lbl_status_->setText(tr_("status_backup_idle"));
}

void BackupPanel::_set_busy_state(bool busy) {
    // Refresh is disabled too, so neither list can be rebuilt while a worker runs.
    for (QPushButton* button : {btn_backup_, btn_restore_, btn_restore_file_, btn_refresh_}) button->setEnabled(!busy);
}

// ---------------------------------------------------------------- backup

void BackupPanel::create_backup() {
    const QString name = selected_data(instance_list_widget_);
    // Any of these conditions makes the click a no-op: a worker is active, the panel is shut down,
    // or no instance is selected.
    if (busy() || shut_down_ || name.isEmpty()) return;

    QString output;
    QString source;
    // Failing to create the backups directory, or any exception while resolving the paths, is
    // shown in an error dialog before any state changes.
    try {
        const QString dir = backup_archive::backups_dir();
        if (!QDir().mkpath(dir)) throw std::runtime_error("Cannot create the directory " + to_std(dir));
        output = backup_archive::output_base(name);
        source = Config::get_instance_path(name);
    } catch (const std::exception& e) {
        Dialogs::critical(this, tr_("title_error"), QString::fromUtf8(e.what()));
        return;
    }

    _set_busy_state(true);
    _set_status(ACTION_BACKUP, name);
    // The worker is parented to the panel. Its progress goes straight to the bar, and its end
    // comes back through finished or error.
    auto* worker = new BackupCreateWorker(name, source, output, this);
    backup_worker_ = worker;
    connect(worker, &BackupCreateWorker::progress_percentage, progress_backup_, &QProgressBar::setValue);
    connect(worker, &BackupCreateWorker::finished, this, &BackupPanel::on_backup_finished);
    connect(worker, &BackupCreateWorker::error, this, &BackupPanel::on_worker_error);
    progress_backup_->setValue(0);
    progress_backup_->show();
    worker->start();
}

void BackupPanel::on_backup_finished(const QString& instance_name) {
    // Read before release(), which clears backup_worker_. The name is then used to select the new
    // archive once the list is refreshed.
    const QString archive = backup_worker_ ? QFileInfo(backup_worker_->archive_path()).fileName() : QString();
    progress_backup_->hide();
    Dialogs::information(this, tr_("title_success"),
                         tr_("msg_backup_success", {{QStringLiteral("name"), instance_name},
                                                    {QStringLiteral("path"), QDir::toNativeSeparators(backup_archive::backups_dir())}}));
    select_after_refresh_ = archive;
    refresh_lists();
    // The buttons come back only after the refresh, so the lists are final before another action
    // can start.
    _set_busy_state(false);
    _set_status(QString(), QString());
    release(backup_worker_);
}

// ---------------------------------------------------------------- restore

void BackupPanel::restore_backup() {
    const QString file_name = selected_data(backup_list_widget_);
    if (busy() || shut_down_ || file_name.isEmpty()) return;
    // Joins the file name kept in the item's data to the backups directory; a name that no longer
    // matches a file is left to the worker to report.
    start_restore(backup_archive::backups_dir() + QLatin1Char('/') + file_name);
}

void BackupPanel::restore_from_file() {
    if (busy() || shut_down_) return;
    // Starts in the backups directory when it exists, otherwise in the user's home directory.
    const QString start_dir = QFileInfo(backup_archive::backups_dir()).isDir() ? backup_archive::backups_dir() : QDir::homePath();
    const QString path = Dialogs::get_open_file_name(this, tr_("title_restore_from_file"), start_dir,
                                                     tr_("lbl_zip_archive_filter") + QStringLiteral(" (*.zip)"));
    // The checks are repeated once the dialog returns, since the panel may have become busy or
    // been shut down meanwhile.
    if (path.isEmpty() || busy() || shut_down_) return;
    start_restore(path);
}

void BackupPanel::start_restore(const QString& archive_path) {
    const QString file_name = QFileInfo(archive_path).fileName();
    // The instance is named after the archive's file name, so an archive that was renamed restores
    // under its new name.
    const QString name = backup_archive::instance_name_from_archive(file_name);
    // An archive whose name leads to no instance directory is refused before anything
    // is touched.
    if (!is_valid_instance_name(name)) {
        Dialogs::warning(this, tr_("title_error"),
                         tr_("msg_restore_invalid_name", {{QStringLiteral("file"), file_name},
                                                          {QStringLiteral("error"), QStringLiteral("Invalid instance name: ") + name}}));
        return;
    }
    const QString target = Config::get_instance_path(name);
    const Fields fields{{QStringLiteral("name"), name}};
    // When the target exists, the user must confirm replacing it; declining ends the restore with
    // nothing changed.
    const bool replace = entry_exists(target);
    if (replace && !Dialogs::warning_question(this, tr_("title_warning"), tr_("msg_restore_warning", fields))) return;
    // Files are never replaced under a running gateway: it is stopped first, on the worker.
    const bool running = ProcessManager::get_status(name) == ProcessManager::STATUS_RUNNING;
    if (running && !Dialogs::question(this, tr_("title_confirm"), tr_("msg_restore_stop_gateway", fields))) return;
    // Checked again after the confirmation dialogs, for the same reason as in restore_from_file().
    if (busy() || shut_down_) return;

    _set_busy_state(true);
    _set_status(ACTION_RESTORE, name);
    // Cleared so that a dependency message from an earlier restore is not shown for this one.
    dependency_failure_.clear();
    auto* worker = new BackupRestoreWorker(name, archive_path, target, replace, running, this);
    restore_worker_ = worker;
    connect(worker, &BackupRestoreWorker::progress_percentage, progress_restore_, &QProgressBar::setValue);
    connect(worker, &BackupRestoreWorker::dependencies_failed, this,
            [this](const QString& message) { dependency_failure_ = message; });
    connect(worker, &BackupRestoreWorker::finished, this, &BackupPanel::on_restore_finished);
    connect(worker, &BackupRestoreWorker::error, this, &BackupPanel::on_worker_error);
    progress_restore_->setValue(0);
    progress_restore_->show();
    worker->start();
}

void BackupPanel::on_restore_finished(const QString& instance_name) {
    progress_restore_->hide();
    if (dependency_failure_.isEmpty()) {
        Dialogs::information(this, tr_("title_success"), tr_("msg_restore_success", {{QStringLiteral("name"), instance_name}}));
    } else {
        // The files are back; the packages are not, and the log says why.
        Dialogs::warning(this, tr_("title_warning"),
                         tr_("msg_restore_dependencies_failed",
                             {{QStringLiteral("name"), instance_name},
                              {QStringLiteral("error"), dependency_failure_},
                              {QStringLiteral("path"), QDir::toNativeSeparators(Config::get_log_file(instance_name))}}));
    }
    refresh_lists();
    _set_busy_state(false);
    _set_status(QString(), QString());
    release(restore_worker_);
}

// ---------------------------------------------------------------- worker ends

void BackupPanel::on_worker_error(const QString& message) {
    // One handler serves both workers, so both bars are hidden, whichever one was shown.
    progress_backup_->hide();
    progress_restore_->hide();
    Dialogs::critical(this, tr_("title_error"), message);
    _set_busy_state(false);
    _set_status(QString(), QString());
    // backup_worker_ is preferred when set, otherwise restore_worker_ is passed, which may be
    // null; release() ignores null.
    release(backup_worker_ ? static_cast<WorkerThread*>(backup_worker_.data()) : restore_worker_.data());
}

void BackupPanel::release(WorkerThread* worker) {
    if (worker == nullptr) return;
    // The members are cleared before the handoff, so busy-state checks and later handlers no
    // longer see this worker.
    if (worker == backup_worker_) backup_worker_ = nullptr;
    if (worker == restore_worker_) restore_worker_ = nullptr;
    release_worker(worker, this);
}

void BackupPanel::shutdown() {
    // The flag also makes create_backup(), restore_backup() and restore_from_file() refuse to
    // start new work afterwards.
    if (shut_down_) return;
    shut_down_ = true;
    // The backup first, then the restore. A restore stops at once while it unpacks or
    // installs packages; an unpacking that is stopped leaves the instance as it was.
    for (WorkerThread* worker : {static_cast<WorkerThread*>(backup_worker_.data()), static_cast<WorkerThread*>(restore_worker_.data())})
        end_worker_at_shutdown(worker, "BackupPanel", STOP_WAIT_MS, END_WAIT_MS);
    // Cleared so that no later handler finds a worker that has already been ended here.
    backup_worker_ = nullptr;
    restore_worker_ = nullptr;
}

}  // namespace vintrell
