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

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <stdio.h>
#endif

namespace vintrell::instance_restore {

namespace {

Q_LOGGING_CATEGORY(lc_restore, "vintrell.instance_restore", QtWarningMsg)

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::filesystem::path fs_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

bool entry_exists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A new, empty work directory in `parent`.
QString make_work_dir(const QString& parent) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = parent + QLatin1Char('/') + WORK_DIR_PREFIX +
                             QString::number(QRandomGenerator::global()->generate64(), 36);
        if (QDir().mkdir(path)) return path;
    }
    fail("Cannot create a work directory in " + to_std(QDir::toNativeSeparators(parent)));
}

// Removes a work directory; what cannot be removed stays, noted in the diagnostics.
void discard(const QString& path) {
    try {
        file_ops::remove_tree_with_retries(path);
    } catch (const std::exception& e) {
        qCWarning(lc_restore, "Cannot remove %s: %s", qUtf8Printable(path), e.what());
    }
    if (entry_exists(path)) qCWarning(lc_restore, "Leftovers stay in %s", qUtf8Printable(path));
}

void rename_path(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(fs_path(from), fs_path(to), ec);
    if (ec)
        fail("Cannot move " + to_std(QDir::toNativeSeparators(from)) + " to " + to_std(QDir::toNativeSeparators(to)) +
             ": " + ec.message());
}

// Swaps two directory entries in one step where the system can; false where it cannot.
bool exchange(const QString& a, const QString& b) {
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                    RENAME_EXCHANGE) == 0)
        return true;
    const int err = errno;
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) return false;  // not on this file system
    fail("Cannot move " + to_std(QDir::toNativeSeparators(a)) + " to " + to_std(QDir::toNativeSeparators(b)) + ": " +
         std::generic_category().message(err));
#else
    Q_UNUSED(a);
    Q_UNUSED(b);
    return false;
#endif
}

// Puts `fresh` at `target` and gives where the old target went (empty when there was none).
QString swap_into_place(const QString& fresh, const QString& target, bool replace) {
    if (!entry_exists(target)) {
        rename_path(fresh, target);
        return {};
    }
    if (!replace) fail("Instance directory already exists: " + to_std(QDir::toNativeSeparators(target)));
    if (exchange(fresh, target)) return fresh;
    const QString aside = fresh + QStringLiteral("-old");
    rename_path(target, aside);
    try {
        rename_path(fresh, target);
    } catch (...) {
        rename_path(aside, target);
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
    if (!QDir().mkpath(parent)) fail("Cannot create the directory " + to_std(QDir::toNativeSeparators(parent)));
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
    if (!old.isEmpty()) discard(old);
    for (const QString& name : std::as_const(result.skipped))
        qCWarning(lc_restore, "Skipped archive entry %s", qUtf8Printable(name));
    return result;
}

}  // namespace vintrell::instance_restore
