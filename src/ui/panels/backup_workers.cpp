/*
 * Runs the two backup jobs of the backups page on worker threads: BackupCreateWorker packs an
 * instance directory into a ZIP archive, and BackupRestoreWorker unpacks an archive over an
 * instance and then installs its packages again. Each work() reports its progress through
 * progress_percentage and ends with finished or, when a step throws, with error carrying the
 * exception text. Exceptions that are not std::exception become "Unknown error". For a restore, a
 * failed dependency step is not an error: it sends dependencies_failed just before finished.
 */
#include "ui/panels/backup_workers.h"

#include "core/archive/backup_archive.h"
#include "core/instances/install_manager.h"
#include "core/instances/instance_name.h"
#include "core/instances/instance_restore.h"
#include "core/platform/run_process.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <stdexcept>

namespace vintrell {

BackupCreateWorker::BackupCreateWorker(const QString& instance_name, const QString& source_dir,
                                       const QString& output_file, QObject* parent)
    : WorkerThread(parent), instance_name_(instance_name), source_dir_(source_dir), output_file_(output_file) {}

void BackupCreateWorker::work() {
    try {
        Q_EMIT progress_percentage(10);
        // The directory is checked before any file is collected, so a missing instance gives this
        // message and not one from the collector.
        if (!QFileInfo(source_dir_).isDir())
            throw std::runtime_error("Instance directory not found: " + to_std(source_dir_));
        const auto files = backup_archive::collect_files(source_dir_);
        backup_archive::write_archive(archive_path(), files, [this](qsizetype done, qsizetype total) {
            // The product is taken in qsizetype before the cast, so it cannot overflow int. For
            // example, after 3 of 12 files the bar shows 10 + 255 / 12 = 10 + 21 = 31.
            Q_EMIT progress_percentage(10 + static_cast<int>(done * 85 / total));
            // At shutdown the owner asks the thread to stop; the partial archive is dropped.
            if (isInterruptionRequested()) throw std::runtime_error("Cancelled");
        });
        Q_EMIT progress_percentage(100);
        Q_EMIT finished(instance_name_);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    } catch (...) {
        Q_EMIT error(QStringLiteral("Unknown error"));
    }
}

BackupRestoreWorker::BackupRestoreWorker(const QString& instance_name, const QString& zip_path,
                                         const QString& target_dir, bool remove_existing, bool stop_gateway,
                                         QObject* parent)
    : WorkerThread(parent),
      instance_name_(instance_name),
      zip_path_(zip_path),
      target_dir_(target_dir),
      remove_existing_(remove_existing),
      stop_gateway_(stop_gateway) {}

void BackupRestoreWorker::work() {
    try {
        Q_EMIT progress_percentage(10);
        // This runs before the gateway stop and before the unpacking, so the name is checked
        // before it reaches the process manager or the file system.
        check_instance_name(instance_name_);
        if (stop_gateway_) ProcessManager::stop_instance(instance_name_);
        Q_EMIT progress_percentage(30);

        // The unpacking moves the bar from 30 towards 60.
        int shown = 30;
        const auto unpacked = [this, &shown](qint64 done, qint64 total) {
            const int percent = 30 + (total > 0 ? static_cast<int>(done * 29 / total) : 0);
            // A signal goes out only when the value rises, so repeated callbacks with the same
            // percentage send nothing; the assignment inside the emit keeps `shown` current.
            if (percent > shown) Q_EMIT progress_percentage(shown = percent);
        };
        // Files are never replaced under a running gateway, also one started meanwhile.
        const auto not_running = [this] {
            // This is handed to restore_directory as its check. A throw here aborts the restore,
            // and its text reaches the panel through error.
            if (ProcessManager::get_status(instance_name_) == ProcessManager::STATUS_RUNNING)
                throw std::runtime_error("Instance " + to_std(instance_name_) +
                                         " is running. Stop it before restoring a backup over it.");
        };
        instance_restore::restore_directory(zip_path_, target_dir_, remove_existing_, unpacked, not_running);
        Q_EMIT progress_percentage(60);

        // A failed install comes back as text, not as an exception, so the restored files still
        // count and finished still follows.
        const QString failure = restore_dependencies();
        Q_EMIT progress_percentage(100);
        if (!failure.isEmpty()) Q_EMIT dependencies_failed(failure);
        Q_EMIT finished(instance_name_);
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    } catch (...) {
        Q_EMIT error(QStringLiteral("Unknown error"));
    }
}

QString BackupRestoreWorker::restore_dependencies() {
    QString failure;
    QFile log(Config::get_log_file(instance_name_));
    // The log's folder is created first, so a freshly restored instance without a logs directory
    // can still be logged to.
    QDir().mkpath(QFileInfo(log.fileName()).absolutePath());
    // When the log cannot be opened, neither the patch nor the install runs; the open error
    // becomes the failure text.
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        failure = QStringLiteral("Cannot open ") + log.fileName() + QStringLiteral(": ") + log.errorString();
    } else {
        // The blank line keeps this run apart from what the log already holds, because the file is
        // opened for appending.
        log.write("\n");
        write_log_line(&log, QString::fromLatin1(LOG_HEADER));
        try {
            // The patch runs only when the setting is on; it defaults to off.
            if (Config::get_bool("windows_a2ui_patch", false)) InstallManager::apply_windows_a2ui_patch(target_dir_, &log);
            InstallManager::install_dependencies(target_dir_, instance_name_, &log);
            write_log_line(&log, QString::fromLatin1(LOG_SUCCESS));
        } catch (const std::exception& e) {
            // Only std::exception is caught here. Anything else passes up to the catch (...) in
            // work() and turns the whole restore into error.
            failure = QString::fromUtf8(e.what());
            write_log_line(&log, QStringLiteral("Warning: Failed to install dependencies: ") + failure);
        }
    }
    // 95 is sent whether the step succeeded, failed or was skipped.
    Q_EMIT progress_percentage(95);
    return failure;
}

}  // namespace vintrell
