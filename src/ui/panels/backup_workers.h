#pragma once

#include <QString>
#include "ui/worker_thread.h"

namespace vintrell {

// Writes a backup archive of an instance directory on its own thread: the archive is
// `output_file` + ".zip" (see core/backup_archive.h for its content). Reports 10 when it
// starts, 10 + k * 85 / n after the k-th of n files and 100 at the end, then `finished`;
// any failure arrives through `error` with its message text, and no partial archive stays.
// An interruption request stops it after the file being written ("Cancelled").
class BackupCreateWorker : public WorkerThread {
    Q_OBJECT

public:
    BackupCreateWorker(const QString& instance_name, const QString& source_dir, const QString& output_file,
                       QObject* parent = nullptr);

    QString instance_name() const { return instance_name_; }
    QString archive_path() const { return output_file_ + QStringLiteral(".zip"); }

Q_SIGNALS:
    void finished(const QString& instance_name);
    void error(const QString& message);
    void progress_percentage(int percent);

protected:
    void work() override;

private:
    const QString instance_name_;
    const QString source_dir_;
    const QString output_file_;
};

// Restores an instance from a backup archive on its own thread. Reports 10 when it starts,
// 30 before the unpacking, values up to 60 while it unpacks, 60 once the files are in
// place, 95 after the dependency step and 100 at the end, then `finished`.
//
// The archive is unpacked beside the target and checked before it replaces anything, so
// an archive that cannot be read, is cut short or is corrupt leaves the existing instance
// exactly as it was (see core/instances/instance_restore.h). With `stop_gateway` the instance's
// gateway is stopped first. Afterwards the dependencies are installed again, written to
// the instance's log; when that fails the restore still counts, and
// `dependencies_failed(message)` comes before `finished`. Any other failure arrives
// through `error`. An interruption request stops the unpacking ("Cancelled") or the
// package installation.
class BackupRestoreWorker : public WorkerThread {
    Q_OBJECT

public:
    BackupRestoreWorker(const QString& instance_name, const QString& zip_path, const QString& target_dir,
                        bool remove_existing, bool stop_gateway = false, QObject* parent = nullptr);

    QString instance_name() const { return instance_name_; }

    static constexpr const char* LOG_HEADER = "===== Restoring dependencies after backup restore =====";
    static constexpr const char* LOG_SUCCESS = "===== Dependencies restored successfully =====";

Q_SIGNALS:
    void finished(const QString& instance_name);
    void error(const QString& message);
    void progress_percentage(int percent);
    void dependencies_failed(const QString& message);

protected:
    void work() override;

private:
    // Installs the packages again; gives the failure's text, empty on success.
    QString restore_dependencies();

    const QString instance_name_;
    const QString zip_path_;
    const QString target_dir_;
    const bool remove_existing_;
    const bool stop_gateway_;
};

}  // namespace vintrell
