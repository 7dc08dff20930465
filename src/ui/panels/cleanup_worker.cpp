/*
 * Picks the directory for its target and, for instances, stops the gateways first. It then removes
 * the tree with retries, counts what stayed behind and creates the directory again. The result
 * goes out through cleanup_done, or any std::exception's text through cleanup_failed.
 */
#include "ui/panels/cleanup_worker.h"

#include "core/platform/file_ops.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <exception>
#include <stdexcept>

namespace vintrell {

CleanupWorker::CleanupWorker(Target target, QObject* parent) : WorkerThread(parent), target_(target) {}

QString CleanupWorker::directory_of(Target target) {
    switch (target) {
    case Target::Dependencies:
        return QDir(Config::BASE_DIR()).filePath(QStringLiteral("runtime"));
    case Target::Instances:
        return Config::INSTANCES_DIR();
    case Target::Backups:
        return QDir(Config::BASE_DIR()).filePath(QStringLiteral("backups"));
    }
    return {};
}

// Walks the whole tree and skips each real directory that is not empty, so a folder holding two
// stuck files counts as 2, not 3. With limit 5 and 8 entries left, five paths are named and total
// is 8.
QStringList CleanupWorker::leftovers(const QString& dir, int limit, int* total) {
    QStringList named;
    int count = 0;
    // A directory that still holds something is not named itself: what it holds is.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // A symlinked directory counts as one entry, because isEmpty would look through the link.
        if (info.isDir() && !info.isSymLink() &&
            !QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            continue;
        ++count;
        if (named.size() < limit) named << QDir::toNativeSeparators(path);
    }
    if (total != nullptr) *total = count;
    return named;
}

void CleanupWorker::work() {
    try {
        const QString dir = directory_of(target_);
        if (target_ == Target::Instances) {
            ProcessManager::stop_all_instances();
            QThread::msleep(GATEWAY_SETTLE_MS);
        }
        // A dangling symlink makes exists() false, so the link itself is checked as well.
        if (QFileInfo::exists(dir) || QFileInfo(dir).isSymLink())
            file_ops::remove_tree_with_retries(dir, REMOVE_ATTEMPTS, REMOVE_DELAY_MS);
        int count = 0;
        const QStringList left = leftovers(dir, MAX_LISTED_LEFTOVERS, &count);
        // The directory is created again even when entries remain; only a failure here turns the
        // run into cleanup_failed.
        if (!QDir().mkpath(dir))
            throw std::runtime_error("Cannot create directory: " + to_std(QDir::toNativeSeparators(dir)));
        emit cleanup_done(left, count);
    } catch (const std::exception& e) {
        emit cleanup_failed(QString::fromUtf8(e.what()));
    }
}

}  // namespace vintrell
