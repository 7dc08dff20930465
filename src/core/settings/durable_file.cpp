/*
 * Flushes files and directories to disk and performs renames that survive a power cut:
 * rename_durably flushes the source through flush_to_disk, moves it with the platform's own call,
 * then flushes the directory holding the target. Every failure becomes std::runtime_error, and
 * failures inside rename_durably are rewrapped as "Cannot move <from> to <to>: <error>", so
 * callers see one message shape. A single process-wide StepObserver, guarded by its own mutex, is
 * told of each completed flush and rename, so a test can check the order of the steps.
 */
#include "core/settings/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace vintrell::durable_file {

namespace {

// Held both while the observer is replaced and while it is called, so set_step_observer waits for
// a running notification to end.
std::mutex& observer_lock() {
    static std::mutex lock;
    return lock;
}

StepObserver& observer() {
    static StepObserver o;
    return o;
}

// Reached only after a step has succeeded; a step that throws is never reported.
void notify(const QString& step, const QString& path) {
    std::lock_guard locker(observer_lock());
    if (observer()) observer()(step, path);
}

// Used only by the POSIX branches; the attribute keeps Windows builds quiet about an unused
// function.
[[maybe_unused]] QString error_text(int err) { return QString::fromLocal8Bit(std::generic_category().message(err).c_str()); }

[[noreturn]] void move_failed(const QString& from, const QString& to, const QString& error) {
    throw std::runtime_error(("Cannot move " + QDir::toNativeSeparators(from) + QStringLiteral(" to ") +
                              QDir::toNativeSeparators(to) + QStringLiteral(": ") + error)
                                 .toStdString());
}

}  // namespace

void flush_to_disk(const QString& path) {
#ifdef Q_OS_WIN
    // Windows flushes files only; a directory's entries are written through by the rename.
    if (QFileInfo(path).isDir()) return;
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
        const DWORD err = GetLastError();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        throw std::runtime_error(("Cannot flush " + QDir::toNativeSeparators(path) + QStringLiteral(": ") +
                                  QString::fromStdString(std::system_category().message(int(err))))
                                     .toStdString());
    }
    CloseHandle(h);
#else
    // A directory is opened read-only too, since fsync needs only a descriptor; a failed open
    // keeps its errno and is thrown after the block.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // An fsync interrupted by a signal is retried; any other failure ends the loop.
        while (::fsync(fd) != 0) {
            if (errno == EINTR) continue;
            // Some file systems cannot flush a directory; nothing more can be done there.
            if (errno != EINVAL && errno != ENOTSUP) err = errno;
            break;
        }
        ::close(fd);
    }
    if (err != 0) throw std::runtime_error(("Cannot flush " + path + QStringLiteral(": ") + error_text(err)).toStdString());
#endif
    notify(QStringLiteral("flush"), path);
}

void rename_durably(const QString& from, const QString& to, bool replace) {
    // The source is flushed first, so the rename never gives the final name to content that is
    // still only in memory.
    try {
        flush_to_disk(from);
    } catch (const std::exception& e) {
        move_failed(from, to, QString::fromUtf8(e.what()));
    }
#ifdef Q_OS_WIN
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (replace) flags |= MOVEFILE_REPLACE_EXISTING;
    if (!MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                     reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()), flags))
        move_failed(from, to, QString::fromStdString(std::system_category().message(int(GetLastError()))));
#else
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    int r = -1;
    if (replace) {
        r = ::rename(source.constData(), target.constData());
    } else {
#ifdef RENAME_NOREPLACE
        // RENAME_NOREPLACE refuses an existing target atomically; when the kernel or file system
        // rejects the flag, the block below checks and renames instead.
        r = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP))
#endif
        {
            // No atomic refusal here: refuse an existing target, then rename.
            if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
                // Set so that the shared error path below reports the target as already existing.
                errno = EEXIST;
                r = -1;
            } else {
                r = ::rename(source.constData(), target.constData());
            }
        }
    }
    if (r != 0) move_failed(from, to, error_text(errno));
#endif
    notify(QStringLiteral("rename"), from + QStringLiteral(" -> ") + to);
    try {
        // Flushing the target's directory records the new entry; without it, a power cut could
        // bring back the old name.
        flush_to_disk(QFileInfo(to).absolutePath());
    } catch (const std::exception& e) {
        move_failed(from, to, QString::fromUtf8(e.what()));
    }
}

// An empty function turns notifications off, because notify tests the observer before calling it.
void set_step_observer(StepObserver o) {
    std::lock_guard locker(observer_lock());
    observer() = std::move(o);
}

}  // namespace vintrell::durable_file
