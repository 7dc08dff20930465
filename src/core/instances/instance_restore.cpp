/*
 * Restores an instance directory from an archive without touching the existing one until the new
 * copy is complete. restore_directory creates a hidden work directory beside the target and
 * unpacks into it. It then checks for cancellation, runs before_swap, swaps the work directory
 * into place with swap_into_place, and finally removes the old directory with discard, which logs
 * rather than throws.
 */
#include "core/instances/instance_restore.h"

#include "core/instances/instance_name.h"
#include "core/platform/file_ops.h"
#include "core/settings/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QThread>

#include <stdexcept>

namespace vintrell::instance_restore {

namespace {

Q_LOGGING_CATEGORY(lc_restore, "vintrell.instance_restore", QtWarningMsg)

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

bool entry_exists(const QString& path) {
    const QFileInfo info(path);
    // isSymLink catches a dangling link, for which exists() is false, so a broken link at the
    // target still counts as occupying it.
    return info.exists() || info.isSymLink();
}

// A new, empty work directory in `parent`.
QString make_work_dir(const QString& parent) {
    // Up to 16 random base-36 names are tried. mkdir fails on an existing name, so any success is
    // a new, empty directory; after 16 failures the function throws.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = parent + QLatin1Char('/') + WORK_DIR_PREFIX +
                             QString::number(QRandomGenerator::global()->generate64(), 36);
        if (QDir().mkdir(path)) return path;
    }
    fail("Cannot create a work directory in " + to_std(QDir::toNativeSeparators(parent)));
}

// Removes a work directory; what cannot be removed stays, noted in the diagnostics.
void discard(const QString& path) {
    // Errors are swallowed so that a cleanup failure never hides the exception that led here, nor
    // turns a finished restore into a failure.
    try {
        file_ops::remove_tree_with_retries(path);
    } catch (const std::exception& e) {
        qCWarning(lc_restore, "Cannot remove %s: %s", qUtf8Printable(path), e.what());
    }
    if (entry_exists(path)) qCWarning(lc_restore, "Leftovers stay in %s", qUtf8Printable(path));
}

// Puts `fresh` at `target` and gives where the old target went (empty when there was none).
QString swap_into_place(const QString& fresh, const QString& target, bool replace) {
    if (!entry_exists(target)) {
        file_ops::move_entry(fresh, target);
        return {};
    }
    if (!replace) fail("Instance directory already exists: " + to_std(QDir::toNativeSeparators(target)));
    // After an atomic exchange the old target sits at the work directory's path, which is returned
    // for removal.
    if (file_ops::exchange_entries(fresh, target)) return fresh;
    // The fallback uses two renames. Because the aside name still begins with the work prefix, a
    // leftover is hidden from listings. If the second move fails, the target is moved back before
    // rethrowing.
    const QString aside = fresh + QStringLiteral("-old");
    file_ops::move_entry(target, aside);
    try {
        file_ops::move_entry(fresh, target);
    } catch (...) {
        file_ops::move_entry(aside, target);
        throw;
    }
    return aside;
}

}  // namespace

backup_archive::UnpackResult restore_directory(const QString& archive_path, const QString& target_dir, bool replace,
                                               const backup_archive::UnpackProgress& progress,
                                               const BeforeSwap& before_swap) {
    const QString target = QDir::cleanPath(QFileInfo(target_dir).absoluteFilePath());
    const QString parent = QFileInfo(target).absolutePath();
    // The parent is created so that a restore to a new location works.
    if (!QDir().mkpath(parent)) fail("Cannot create the directory " + to_std(QDir::toNativeSeparators(parent)));
    // Checked before unpacking so an archive is not unpacked only to be refused; swap_into_place
    // checks again in case the target appeared meanwhile.
    if (entry_exists(target) && !replace)
        fail("Instance directory already exists: " + to_std(QDir::toNativeSeparators(target)));

    const QString work = make_work_dir(parent);
    QString old;
    backup_archive::UnpackResult result;
    try {
        result = backup_archive::unpack_archive(archive_path, work, progress);
        if (QThread::currentThread()->isInterruptionRequested()) fail("Cancelled");
        if (before_swap) before_swap();
        old = swap_into_place(work, target, replace);
    } catch (...) {
        discard(work);
        throw;
    }
    // The old directory is removed only after the new one is in place. Skipped archive entries are
    // logged as warnings, not reported as failures.
    if (!old.isEmpty()) discard(old);
    for (const QString& name : std::as_const(result.skipped))
        qCWarning(lc_restore, "Skipped archive entry %s", qUtf8Printable(name));
    return result;
}

}  // namespace vintrell::instance_restore
