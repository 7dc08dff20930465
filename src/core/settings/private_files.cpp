/*
 * Writes secret-holding files so that they are owner-only from the moment they are created, and
 * makes owner-only directories. On POSIX, write_file creates a uniquely named file beside the
 * target with O_EXCL and the given mode, writes every byte, closes it and hands it to
 * durable_file::rename_durably. Any failure removes that file and throws "Cannot write <path>:
 * <reason>". On Windows, QSaveFile does the replace on commit, the mode is ignored and directories
 * get Qt's defaults.
 */
#include "core/settings/private_files.h"

#include "core/settings/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <stdexcept>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vintrell::private_files {

namespace {

[[noreturn]] void fail(const QString& path, const std::string& reason) {
    throw std::runtime_error("Cannot write " + QDir::toNativeSeparators(path).toStdString() + ": " + reason);
}

}  // namespace

#ifdef _WIN32

void write_file(const QString& path, const QByteArray& content, int) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) fail(path, file.errorString().toStdString());
    file.write(content);
    if (!file.commit()) fail(path, file.errorString().toStdString());
}

bool make_private_dir(const QString& path) { return QDir().mkpath(path); }

bool create_private_dir(const QString& path) { return QDir().mkdir(path); }

#else

namespace {

std::string errno_text(int code) { return std::system_category().message(code); }

// Opens a new file "<path>.XXXXXX" with `mode`; gives its descriptor and name.
int create_beside(const QByteArray& path, int mode, QByteArray& temp_name) {
    // bounded(62) keeps each index among these 62 letters and digits, never reaching the
    // terminating zero.
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // A name that already exists draws a new one; after 100 clashes the call fails with EEXIST.
    // O_EXCL and O_NOFOLLOW keep an existing file or link from being opened.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_name = path + '.';
        for (int i = 0; i < 6; ++i) temp_name += letters[QRandomGenerator::global()->bounded(62)];
        int fd;
        do {
            fd = ::open(temp_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        static_cast<mode_t>(mode));
        } while (fd < 0 && errno == EINTR);
        // Any error other than EEXIST ends the attempts at once and leaves errno for the caller.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void write_file(const QString& path, const QByteArray& content, int mode) {
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp;
    const int fd = create_beside(target, mode, temp);
    if (fd < 0) fail(path, errno_text(errno));
    // Closes the descriptor, removes the partial file and throws, so no half-written file is left
    // behind.
    const auto give_up = [&](int code) {
        ::close(fd);
        ::unlink(temp.constData());
        fail(path, errno_text(code));
    };
    // The mode given to open passes the process's umask; a umask can only narrow it.
    const char* data = content.constData();
    qsizetype left = content.size();
    // write may store fewer bytes than asked for; if 10 of 16 bytes are written, the next pass
    // writes the remaining 6.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) give_up(errno);
        data += written;
        left -= written;
    }
    // close can report a delayed write error, so its result is checked before the rename.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        fail(path, errno_text(code));
    }
    try {
        durable_file::rename_durably(QFile::decodeName(temp), path);
    } catch (const std::exception& e) {
        ::unlink(temp.constData());
        fail(path, e.what());
    }
}

bool make_private_dir(const QString& path) {
    const QFileInfo info(path);
    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) return false;
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    // An existing entry is checked rather than refused, so a directory made earlier is narrowed to
    // DIR_MODE.
    if (::mkdir(native.constData(), static_cast<mode_t>(DIR_MODE)) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    // A link in its place is not followed: its target is not ours to change.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Only the permission bits are compared: 0755 is changed to 0700, while 0700 needs no chmod.
    if ((st.st_mode & 07777) != DIR_MODE) return ::chmod(native.constData(), static_cast<mode_t>(DIR_MODE)) == 0;
    return true;
}

bool create_private_dir(const QString& path) {
    return ::mkdir(QFile::encodeName(path).constData(), static_cast<mode_t>(DIR_MODE)) == 0;
}

#endif

}  // namespace vintrell::private_files
