#include "ui/panels/backup_workers.h"

#include "core/archive/backup_archive.h"
#include "core/settings/config.h"

#include <QFileInfo>

#include <exception>
#include <stdexcept>

namespace vintrell {

BackupCreateWorker::BackupCreateWorker(const QString& instance_name, const QString& source_dir,
                                       const QString& output_file, QObject* parent)
    : QThread(parent), instance_name_(instance_name), source_dir_(source_dir), output_file_(output_file) {}

void BackupCreateWorker::run() {
    try {
        Q_EMIT progress_percentage(10);
        if (!QFileInfo(source_dir_).isDir())
            throw std::runtime_error("Instance directory not found: " + to_std(source_dir_));
        const auto files = backup_archive::collect_files(source_dir_);
        backup_archive::write_archive(archive_path(), files, [this](qsizetype done, qsizetype total) {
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

}  // namespace vintrell
