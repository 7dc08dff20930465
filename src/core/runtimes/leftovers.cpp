#include "core/runtimes/leftovers.h"

#include "core/archive/backup_archive.h"
#include "core/platform/file_ops.h"
#include "core/runtimes/runtime_fs.h"
#include "core/runtimes/runtime_log.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <mutex>

namespace vintrell::leftovers {

namespace {

// Roughly when the process started: what is newer belongs to this run.
const QDateTime loaded_at = QDateTime::currentDateTimeUtc();

bool older_than_this_run(const QFileInfo& info) { return info.lastModified().toUTC() < loaded_at; }

bool remove(const QString& path, QStringList& removed) {
    try {
        const QStringList left = file_ops::remove_tree(path, file_ops::make_writable_handler);
        if (left.isEmpty()) {
            removed.append(path);
            return true;
        }
        qCWarning(runtime_log, "Leftovers stay in %s", qUtf8Printable(path));
    } catch (const std::exception& e) {
        qCWarning(runtime_log, "Cannot remove %s: %s", qUtf8Printable(path), e.what());
    }
    return false;
}

// Files of `dir` whose names match `pattern` and that are older than this run.
void remove_stale_files(const QString& dir, const QRegularExpression& pattern, QStringList& removed) {
    const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : files)
        if (pattern.match(info.fileName()).hasMatch() && older_than_this_run(info)) remove(info.filePath(), removed);
}

}  // namespace

QStringList collect() {
    QStringList removed;
    // The name pattern of QSaveFile and QTemporaryFile beside config.json; settings kept
    // aside under other names (config.json.broken-...) do not match.
    static const QRegularExpression config_temp(QStringLiteral("^config\\.json\\.[A-Za-z0-9]{6}$"));
    remove_stale_files(Config::BASE_DIR(), config_temp, removed);

    static const QRegularExpression partial_archive(QStringLiteral("\\.part$"));
    remove_stale_files(backup_archive::backups_dir(), partial_archive, removed);

    // Running installs register their scratch directories under the lock before they
    // use them, so those seen here and not registered are leftovers.
    const QString temp_root = RuntimeManager::TEMP_DOWNLOAD_DIR();
    QStringList stale;
    {
        std::lock_guard locker(runtime_fs::scratch_lock());
        const QFileInfoList entries =
            QDir(temp_root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries)
            if (!runtime_fs::active_scratch_dirs().contains(QDir::cleanPath(entry.absoluteFilePath())))
                stale.append(entry.filePath());
    }
    for (const QString& path : std::as_const(stale)) remove(path, removed);
    {
        std::lock_guard locker(runtime_fs::scratch_lock());
        QDir().rmdir(temp_root);  // fails, as it should, while an install uses it
    }
    for (const QString& path : std::as_const(removed))
        qCInfo(runtime_log).noquote() << QStringLiteral("Removed the leftover %1").arg(QDir::toNativeSeparators(path));
    return removed;
}

}  // namespace vintrell::leftovers
