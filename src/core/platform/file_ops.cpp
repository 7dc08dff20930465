#include "core/platform/file_ops.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h maps RemoveDirectory to RemoveDirectoryW, which would rename RemoveOp::RemoveDirectory here.
#undef RemoveDirectory
#endif
#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vintrell::file_ops {

namespace fs = std::filesystem;

namespace {

fs::path to_path(const QString& path) {
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString from_path(const fs::path& path) {
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

QString error_text(const std::error_code& ec) { return QString::fromLocal8Bit(ec.message().c_str()); }

[[noreturn]] void fail(const QString& what, const fs::path& path, const std::error_code& ec) {
    throw std::runtime_error((what + QLatin1Char(' ') + from_path(path) + QStringLiteral(": ") + error_text(ec))
                                 .toStdString());
}

bool path_is_link(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) return false;
    if (fs::is_symlink(status)) return true;
#ifdef Q_OS_WIN
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
#endif
    return false;
}

// Permission bits and modification time of source onto target (both plain entries).
void copy_stat(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    const fs::file_status status = fs::status(source, ec);
    if (ec) fail(QStringLiteral("Cannot read the attributes of"), source, ec);
    fs::permissions(target, status.permissions(), fs::perm_options::replace, ec);
    if (ec) fail(QStringLiteral("Cannot set the permissions of"), target, ec);
    const auto time = fs::last_write_time(source, ec);
    if (ec) fail(QStringLiteral("Cannot read the modification time of"), source, ec);
    fs::last_write_time(target, time, ec);
    if (ec) fail(QStringLiteral("Cannot set the modification time of"), target, ec);
}

void copy_one_file(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (path_is_link(target)) {
        fs::remove(target, ec);
        if (ec) fail(QStringLiteral("Cannot replace the link"), target, ec);
    }
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) fail(QStringLiteral("Cannot copy ") + from_path(source) + QStringLiteral(" to"), target, ec);
    copy_stat(source, target);
}

void copy_link(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    const fs::file_status existing = fs::symlink_status(target, ec);
    if (!ec && fs::exists(existing)) {
        fs::remove(target, ec);
        if (ec) fail(QStringLiteral("Cannot replace"), target, ec);
    }
    fs::copy_symlink(source, target, ec);
    if (ec) fail(QStringLiteral("Cannot copy the link ") + from_path(source) + QStringLiteral(" to"), target, ec);
}

void copy_tree_impl(const fs::path& source, const fs::path& target, const QStringList& excluded) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) fail(QStringLiteral("Cannot create the directory"), target, ec);
    fs::directory_iterator it(source, ec);
    if (ec) fail(QStringLiteral("Cannot list the directory"), source, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path child = it->path();
        const fs::path child_target = target / child.filename();
        if (name_in(from_path(child.filename()), excluded)) continue;
        if (path_is_link(child)) {
            copy_link(child, child_target);
            continue;
        }
        const fs::file_status status = fs::symlink_status(child, ec);
        if (ec) fail(QStringLiteral("Cannot read the attributes of"), child, ec);
        if (fs::is_directory(status))
            copy_tree_impl(child, child_target, excluded);
        else if (fs::is_regular_file(status))
            copy_one_file(child, child_target);
        // Sockets, pipes and devices are not copied.
    }
    if (ec) fail(QStringLiteral("Cannot list the directory"), source, ec);
    copy_stat(source, target);
}

void merge_impl(const fs::path& source, const fs::path& target, const QStringList& excluded,
                const SkippedLinkHandler& on_skipped_link) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(target, ec))) {
        fs::create_directory(target, ec);
        if (ec) fail(QStringLiteral("Cannot create the directory"), target, ec);
    }
    fs::directory_iterator it(source, ec);
    if (ec) fail(QStringLiteral("Cannot list the directory"), source, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path child = it->path();
        std::error_code follow_ec;
        // A link counts as a directory when it leads to one, as a file otherwise.
        const bool leads_to_directory = fs::is_directory(fs::status(child, follow_ec));
        if (leads_to_directory && name_in(from_path(child.filename()), excluded)) continue;
        if (path_is_link(child)) {
            if (on_skipped_link) on_skipped_link(from_path(child), leads_to_directory);
            continue;
        }
        if (leads_to_directory)
            merge_impl(child, target / child.filename(), excluded, on_skipped_link);
        else if (fs::is_regular_file(fs::symlink_status(child, ec)))
            copy_one_file(child, target / child.filename());
    }
    if (ec) fail(QStringLiteral("Cannot list the directory"), source, ec);
}

// Runs one removal operation; on failure asks the handler and repeats it once if asked to.
// True when the operation succeeded in the end; without a handler a failure throws.
template <typename Operation>
bool attempt(RemoveOp op, const fs::path& path, const RemoveErrorHandler& on_error, Operation&& operation) {
    std::error_code ec;
    operation(ec);
    if (!ec) return true;
    const QString what = op == RemoveOp::ListDirectory    ? QStringLiteral("Cannot list the directory")
                         : op == RemoveOp::ReadAttributes ? QStringLiteral("Cannot read the attributes of")
                                                          : QStringLiteral("Cannot remove");
    if (!on_error) fail(what, path, ec);
    if (!on_error(op, from_path(path), error_text(ec))) return false;
    ec.clear();
    operation(ec);
    return !ec;
}

#ifdef Q_OS_WIN
// Removes `path` with everything below it; every entry that stays is added to `left`.
// A failure on one entry never ends the walk: the siblings are removed all the same.
void remove_impl(const fs::path& path, const RemoveErrorHandler& on_error, QStringList& left) {
    fs::file_status status;
    bool missing = false;
    const bool read = attempt(RemoveOp::ReadAttributes, path, on_error, [&](std::error_code& ec) {
        status = fs::symlink_status(path, ec);
        if (ec == std::errc::no_such_file_or_directory) {
            ec.clear();
            missing = true;
        }
    });
    if (missing) return;
    if (!read) {
        left.append(from_path(path));
        return;
    }
    if (fs::is_directory(status) && !path_is_link(path)) {
        std::vector<fs::path> children;
        const bool listed = attempt(RemoveOp::ListDirectory, path, on_error, [&](std::error_code& list_ec) {
            children.clear();
            fs::directory_iterator it(path, list_ec);
            for (; !list_ec && it != fs::directory_iterator(); it.increment(list_ec)) children.push_back(it->path());
        });
        if (!listed) {
            left.append(from_path(path));
            return;
        }
        const qsizetype left_before = left.size();
        for (const fs::path& child : children) remove_impl(child, on_error, left);
        if (left.size() > left_before) return;  // not empty: what it keeps is named already
        if (!attempt(RemoveOp::RemoveDirectory, path, on_error, [&](std::error_code& rm_ec) { fs::remove(path, rm_ec); }))
            left.append(from_path(path));
    } else {
        if (!attempt(RemoveOp::RemoveFile, path, on_error, [&](std::error_code& rm_ec) { fs::remove(path, rm_ec); }))
            left.append(from_path(path));
    }
}
#else
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// A directory descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The entry a removal on this thread is working on, so that make_writable_handler can
// change modes through the open directory instead of a path that could be swapped.
struct RemovalEntry {
    int parent_fd;
    const std::string* name;
    const fs::path* path;
};
thread_local const RemovalEntry* current_removal = nullptr;

class RemovalScope {
public:
    explicit RemovalScope(const RemovalEntry* entry) : saved_(current_removal) { current_removal = entry; }
    ~RemovalScope() { current_removal = saved_; }
    RemovalScope(const RemovalScope&) = delete;
    RemovalScope& operator=(const RemovalScope&) = delete;

private:
    const RemovalEntry* saved_;
};

// Opens a directory to work relative to; one that may be searched but not read is opened
// for searching only, where the system can.
Fd open_directory(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return Fd(fd);
}

// The names in an open directory (the descriptor stays open and usable).
std::vector<std::string> list_names(int dir_fd, std::error_code& ec) {
    std::vector<std::string> names;
    const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        ec = last_error();
        return names;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ec = last_error();
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) ec = last_error();
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes the entry `name` of the open directory `parent_fd` with everything below it;
// `path` names it in messages. Every step works relative to a directory opened without
// following links, so an entry swapped for a link while the removal runs is removed as
// that link, never followed out of the tree. Entries that stay are added to `left`; a
// failure on one entry never ends the walk.
void remove_at(int parent_fd, const std::string& name, const fs::path& path, const RemoveErrorHandler& on_error,
               QStringList& left) {
    const RemovalEntry here{parent_fd, &name, &path};
    RemovalScope scope(&here);
    struct stat st {};
    bool missing = false;
    const bool read = attempt(RemoveOp::ReadAttributes, path, on_error, [&](std::error_code& ec) {
        if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return;
        if (errno == ENOENT)
            missing = true;
        else
            ec = last_error();
    });
    if (missing) return;
    if (!read) {
        left.append(from_path(path));
        return;
    }
    const auto remove_entry = [&](RemoveOp op, int flags) {
        if (!attempt(op, path, on_error, [&](std::error_code& ec) {
                if (::unlinkat(parent_fd, name.c_str(), flags) != 0 && errno != ENOENT) ec = last_error();
            }))
            left.append(from_path(path));
    };
    if (!S_ISDIR(st.st_mode)) {
        remove_entry(RemoveOp::RemoveFile, 0);
        return;
    }

    Fd dir;
    bool swapped = false;  // no longer a directory: it went or became something else
    const bool opened = attempt(RemoveOp::ListDirectory, path, on_error, [&](std::error_code& ec) {
        dir = Fd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() >= 0) return;
        if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT)
            swapped = true;
        else
            ec = last_error();
    });
    if (swapped) {
        remove_entry(RemoveOp::RemoveFile, 0);
        return;
    }
    std::vector<std::string> children;
    const bool listed = opened && attempt(RemoveOp::ListDirectory, path, on_error, [&](std::error_code& ec) {
                            children = list_names(dir.get(), ec);
                        });
    if (!listed) {
        left.append(from_path(path));
        return;
    }
    const qsizetype left_before = left.size();
    for (const std::string& child : children) remove_at(dir.get(), child, path / child, on_error, left);
    current_removal = &here;
    if (left.size() > left_before) return;  // not empty: what it keeps is named already
    remove_entry(RemoveOp::RemoveDirectory, AT_REMOVEDIR);
}

void remove_impl(const fs::path& path, const RemoveErrorHandler& on_error, QStringList& left) {
    // The entry is reached through its parent directory, opened once.
    std::error_code ec;
    fs::path normal = fs::absolute(path, ec).lexically_normal();
    if (ec) fail(QStringLiteral("Cannot remove"), path, ec);
    if (!normal.has_filename()) normal = normal.parent_path();  // "dir/" names the directory
    if (!normal.has_filename()) fail(QStringLiteral("Cannot remove"), path, std::make_error_code(std::errc::invalid_argument));
    Fd parent_fd;
    bool missing = false;
    const bool opened = attempt(RemoveOp::ReadAttributes, path, on_error, [&](std::error_code& open_ec) {
        parent_fd = open_directory(normal.parent_path());
        if (parent_fd.get() >= 0) return;
        if (errno == ENOENT || errno == ENOTDIR)
            missing = true;  // no such directory, so no such entry
        else
            open_ec = last_error();
    });
    if (missing) return;
    if (!opened) {
        left.append(from_path(path));
        return;
    }
    remove_at(parent_fd.get(), normal.filename().string(), path, on_error, left);
}
#endif

}  // namespace

bool is_link(const QString& path) { return path_is_link(to_path(path)); }

bool name_in(const QString& name, const QStringList& names) {
#ifdef Q_OS_WIN
    return names.contains(name, Qt::CaseInsensitive);
#else
    return names.contains(name, Qt::CaseSensitive);
#endif
}

void copy_file(const QString& source, const QString& target) { copy_one_file(to_path(source), to_path(target)); }

void copy_tree(const QString& source, const QString& target, const QStringList& excluded_names) {
    copy_tree_impl(to_path(source), to_path(target), excluded_names);
}

void merge_tree(const QString& source, const QString& target, const QStringList& excluded_names,
                const SkippedLinkHandler& on_skipped_link) {
    const fs::path src = to_path(source);
    const fs::path dst = to_path(target);
    std::error_code ec;
    const fs::file_status status = fs::status(src, ec);
    if (ec || !fs::exists(status)) return;
    if (!fs::is_directory(status)) {
        if (dst.has_parent_path()) {
            fs::create_directories(dst.parent_path(), ec);
            if (ec) fail(QStringLiteral("Cannot create the directory"), dst.parent_path(), ec);
        }
        copy_one_file(src, dst);
        return;
    }
    fs::create_directories(dst, ec);
    if (ec) fail(QStringLiteral("Cannot create the directory"), dst, ec);
    merge_impl(src, dst, excluded_names, on_skipped_link);
}

QStringList remove_tree(const QString& path, const RemoveErrorHandler& on_error) {
    QStringList left;
    remove_impl(to_path(path), on_error, left);
    return left;
}

bool is_permission_error(const QString& error) {
    static const QStringList texts = [] {
        QStringList list;
        for (const int code : {EACCES, EPERM}) list << error_text(std::error_code(code, std::generic_category()));
#ifdef Q_OS_WIN
        list << error_text(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
#endif
        return list;
    }();
    return texts.contains(error);
}

#ifdef Q_OS_WIN
bool make_writable_handler(RemoveOp op, const QString& path, const QString& error) {
    if (!is_permission_error(error))
        throw std::runtime_error(("Cannot remove " + path + QStringLiteral(": ") + error).toStdString());
    const fs::path entry = to_path(path);
    std::error_code ec;
    if (entry.has_parent_path())
        fs::permissions(entry.parent_path(), fs::perms::owner_write | fs::perms::owner_exec, fs::perm_options::add, ec);
    // An entry's attributes are out of reach only through its directory.
    if (op == RemoveOp::ReadAttributes) return !ec;
    ec.clear();
    if (path_is_link(entry)) return true;  // a link's own bits do not matter; the parent's do
    const fs::perms wanted = op == RemoveOp::RemoveFile ? fs::perms::owner_write : fs::perms::owner_all;
    fs::permissions(entry, wanted, fs::perm_options::replace, ec);
    return !ec;
}
#else
bool make_writable_handler(RemoveOp op, const QString& path, const QString& error) {
    if (!is_permission_error(error))
        throw std::runtime_error(("Cannot remove " + path + QStringLiteral(": ") + error).toStdString());
    // Modes change on the entries themselves, never through a link: during a removal
    // through the directory it holds the entry, opened already.
    int parent_fd = -1;
    std::string name = QFile::encodeName(path).toStdString();
    Fd own_parent;
    if (current_removal != nullptr && from_path(*current_removal->path) == path) {
        parent_fd = current_removal->parent_fd;
        name = *current_removal->name;
    } else {
        const fs::path entry(name);
        own_parent = open_directory(entry.has_parent_path() ? entry.parent_path() : fs::path("."));
        if (own_parent.get() < 0) return false;
        parent_fd = own_parent.get();
        name = entry.filename().string();
    }
    struct stat st {};
    const bool parent_ok = ::fstat(parent_fd, &st) == 0 &&
                           ::fchmod(parent_fd, (st.st_mode & 07777) | S_IWUSR | S_IXUSR) == 0;
    // An entry's attributes are out of reach only through its directory.
    if (op == RemoveOp::ReadAttributes) return parent_ok;
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) return true;  // a link's own bits do not matter; the parent's do
    const mode_t wanted = op == RemoveOp::RemoveFile ? S_IWUSR : S_IRWXU;
    if (::fchmodat(parent_fd, name.c_str(), wanted, AT_SYMLINK_NOFOLLOW) == 0) return true;
    // Where the system cannot refuse links itself, the look just taken has to do.
    return (errno == EOPNOTSUPP || errno == ENOTSUP) && ::fchmodat(parent_fd, name.c_str(), wanted, 0) == 0;
}
#endif

void move_entry(const QString& from, const QString& to) {
    std::error_code ec;
    fs::rename(to_path(from), to_path(to), ec);
    if (ec)
        throw std::runtime_error(("Cannot move " + QDir::toNativeSeparators(from) + QStringLiteral(" to ") +
                                  QDir::toNativeSeparators(to) + QStringLiteral(": ") + error_text(ec))
                                     .toStdString());
}

bool exchange_entries(const QString& a, const QString& b) {
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                    RENAME_EXCHANGE) == 0)
        return true;
    const std::error_code ec(errno, std::generic_category());
    if (ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
        ec == std::errc::operation_not_supported)
        return false;  // not on this file system
    throw std::runtime_error(("Cannot move " + QDir::toNativeSeparators(a) + QStringLiteral(" to ") +
                              QDir::toNativeSeparators(b) + QStringLiteral(": ") + error_text(ec))
                                 .toStdString());
#else
    Q_UNUSED(a);
    Q_UNUSED(b);
    return false;
#endif
}

QStringList remove_tree_with_retries(const QString& path, int attempts, int delay_ms) {
    for (int attempt_no = 1;; ++attempt_no) {
        try {
            return remove_tree(path, make_writable_handler);
        } catch (const std::exception&) {
            if (attempt_no >= attempts) throw;
        }
        QThread::msleep(static_cast<unsigned long>(delay_ms));
    }
}

}  // namespace vintrell::file_ops
