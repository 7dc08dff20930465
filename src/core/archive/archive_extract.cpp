#include "core/archive/archive_extract.h"

#include "core/archive/archive_members.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vintrell {

namespace {

constexpr size_t READ_BLOCK_SIZE = 1 << 20;

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

QString archive_error(archive* a) {
    const char* text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

bool thread_interrupted() {
    QThread* thread = QThread::currentThread();
    return thread && thread->isInterruptionRequested();
}

QStringList components(const QString& path) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return path.split(separators, Qt::SkipEmptyParts);
}

bool is_absolute_name(const QString& name) {
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))) return true;
    return name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter();
}

// Refuses member names that would land outside the destination.
void check_member_name(const QString& name) {
    if (is_absolute_name(name)) throw failure(QStringLiteral("Archive member has an absolute path: ") + name);
    if (components(name).contains(QStringLiteral("..")))
        throw failure(QStringLiteral("Archive member leaves the extraction directory: ") + name);
}

// Refuses a symbolic link whose target, read from the member's own directory,
// is absolute or climbs above the destination.
void check_link_target(const QString& member, const QString& target) {
    if (target.isEmpty() || is_absolute_name(target))
        throw failure(QStringLiteral("Archive member links outside the extraction directory: %1 -> %2").arg(member, target));
    QStringList stack = components(member);
    if (!stack.isEmpty()) stack.removeLast();
    for (const QString& part : components(target)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (stack.isEmpty())
                throw failure(QStringLiteral("Archive member links outside the extraction directory: %1 -> %2").arg(member, target));
            stack.removeLast();
        } else {
            stack.append(part);
        }
    }
}

bool inside(const QString& path, const QString& root) {
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

#ifdef Q_OS_UNIX
// The text of a symbolic link, as stored.
QString read_link(const QString& path) {
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    return n < 0 ? QString() : QFile::decodeName(buffer.left(n));
}

// Where a path leads once every link along it is followed, also when its end
// does not exist (dangling links may still point anywhere).
QString physical_path(const QString& path, int& budget) {
    QString result = QStringLiteral("/");
    for (const QString& part : components(path)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            result = QFileInfo(result).path();
            continue;
        }
        const QString candidate = result == QLatin1String("/") ? result + part : result + QLatin1Char('/') + part;
        if (!QFileInfo(candidate).isSymLink()) {
            result = candidate;
            continue;
        }
        if (--budget < 0) throw failure(QStringLiteral("Archive member has a symbolic link loop: ") + path);
        const QString text = read_link(candidate);
        result = physical_path(text.startsWith(QLatin1Char('/')) ? text : result + QLatin1Char('/') + text, budget);
    }
    return result;
}
#endif

// A chain of individually harmless links can still resolve outside; check
// where a link really leads once everything is in place.
void check_link_resolves_inside(const QString& root, const QFileInfo& info) {
#ifdef Q_OS_UNIX
    int budget = 40;
    const QString real = physical_path(info.absoluteFilePath(), budget);
#else
    const QString real = info.canonicalFilePath();
#endif
    if (!real.isEmpty() && !inside(real, root))
        throw failure(QStringLiteral("Archive member links outside the extraction directory: ") +
                      QDir(root).relativeFilePath(info.absoluteFilePath()));
}

void check_links_resolve_inside(const QString& root) {
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink()) check_link_resolves_inside(root, it.fileInfo());
    }
}

#ifdef Q_OS_UNIX
// Refuses members that would be written through a symbolic link in the destination.
// libarchive's own guard (ARCHIVE_EXTRACT_SECURE_SYMLINKS) opens and stats every
// component of every member's absolute path: a dozen and more system calls per
// member, most of an unpacking's system time. This one looks at each directory below
// the destination once, and again only after a member that may have put a link in
// the place of one.
class LinkGuard {
public:
    explicit LinkGuard(const QString& root) : root_(root) {}

    // Before a member is written: neither its own path nor the path of the file a hard
    // link names may pass through a link (the file itself may be one). A directory
    // member takes the place of a link at its own path instead of following it.
    void check(const QString& name, const QString& hardlink, bool directory) {
        const QStringList parts = path_parts(name);
        check_parents(name, parts);
        if (!hardlink.isEmpty()) check_parents(name, path_parts(hardlink));
        if (directory) {
            const QByteArray path = QFile::encodeName(root_ + QLatin1Char('/') + parts.join(QLatin1Char('/')));
            struct stat st;
            if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.constData()) != 0)
                throw failure(QStringLiteral("Cannot extract %1: cannot remove the symbolic link in its place").arg(name));
        }
    }

    // After a link member: any directory seen so far may have become a link.
    void links_changed() { real_dirs_.clear(); }

private:
    static QStringList path_parts(const QString& name) {
        QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        parts.removeAll(QStringLiteral("."));
        return parts;
    }

    void check_parents(const QString& member, const QStringList& parts) {
        QString prefix;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            if (i > 0) prefix += QLatin1Char('/');
            prefix += parts[i];
            if (real_dirs_.contains(prefix)) continue;
            struct stat st;
            // Missing: the writer makes it, and everything below it, as directories.
            if (::lstat(QFile::encodeName(root_ + QLatin1Char('/') + prefix).constData(), &st) != 0) return;
            if (S_ISLNK(st.st_mode))
                throw failure(QStringLiteral("Cannot extract %1: the path leads through the symbolic link %2").arg(member, prefix));
            if (!S_ISDIR(st.st_mode)) return;  // the writer refuses to make a directory there
            real_dirs_.insert(prefix);
        }
    }

    QString root_;
    QSet<QString> real_dirs_;
};
#endif

#ifdef Q_OS_WIN
QString entry_name(archive*, archive_entry* e) { return QString::fromWCharArray(archive_entry_pathname_w(e)); }
QString entry_hardlink(archive*, archive_entry* e) {
    const wchar_t* s = archive_entry_hardlink_w(e);
    return s ? QString::fromWCharArray(s) : QString();
}
QString entry_symlink(archive*, archive_entry* e) {
    const wchar_t* s = archive_entry_symlink_w(e);
    return s ? QString::fromWCharArray(s) : QString();
}
void set_entry_name(archive_entry* e, const QString& path) { archive_entry_copy_pathname_w(e, reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16())); }
void set_entry_hardlink(archive_entry* e, const QString& path) { archive_entry_copy_hardlink_w(e, reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16())); }
int open_archive(archive* a, const QString& path) {
    return archive_read_open_filename_w(a, reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), READ_BLOCK_SIZE);
}
#else
// Names are read as UTF-8 (see archive_members::Utf8Names); one that cannot be fails.
QString entry_name(archive* a, archive_entry* e) { return archive_members::decode_name(archive_entry_pathname(e), a); }
QString entry_hardlink(archive* a, archive_entry* e) {
    const char* s = archive_entry_hardlink(e);
    return s ? archive_members::decode_name(s, a) : QString();
}
QString entry_symlink(archive* a, archive_entry* e) {
    const char* s = archive_entry_symlink(e);
    return s ? archive_members::decode_name(s, a) : QString();
}
void set_entry_name(archive_entry* e, const QString& path) { archive_entry_copy_pathname(e, QFile::encodeName(path).constData()); }
void set_entry_hardlink(archive_entry* e, const QString& path) { archive_entry_copy_hardlink(e, QFile::encodeName(path).constData()); }
int open_archive(archive* a, const QString& path) {
    return archive_read_open_filename(a, QFile::encodeName(path).constData(), READ_BLOCK_SIZE);
}
#endif

// Counts what an unpacking writes against the bound its archive allows.
struct WriteBudget {
    QString archive_path;
    qint64 bound = 0;
    qint64 written = 0;

    void charge(qint64 bytes) {
        written += bytes;
        if (written > bound) throw failure(archive_members::too_large_text(archive_path, bound));
    }
};

void copy_data(archive* in, archive* out, const QString& member, WriteBudget& budget) {
    const void* buffer = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(in, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF) return;
        if (r < ARCHIVE_WARN) throw failure(QStringLiteral("Cannot read %1: %2").arg(member, archive_error(in)));
        budget.charge(qint64(size));
        if (archive_write_data_block(out, buffer, size, offset) < ARCHIVE_WARN)
            throw failure(QStringLiteral("Cannot write %1: %2").arg(member, archive_error(out)));
    }
}

// Feeds libarchive from an ArchiveExtract::StreamSource. Exceptions must not
// cross libarchive's C frames: the source's is kept here and rethrown later.
struct StreamReader {
    const ArchiveExtract::StreamSource& source;
    QByteArray current;  // what libarchive reads until the next call
    std::exception_ptr error;
};

la_ssize_t read_stream(archive* a, void* data, const void** buffer) {
    auto* reader = static_cast<StreamReader*>(data);
    try {
        reader->current = reader->source();
    } catch (...) {
        reader->error = std::current_exception();
        archive_set_error(a, EIO, "the archive's source failed");
        return -1;
    }
    *buffer = reader->current.constData();
    return reader->current.size();
}

}  // namespace

std::optional<ArchiveExtract::Format> ArchiveExtract::format_for_name(const QString& file_name) {
    if (file_name.endsWith(QLatin1String("tar.gz")) || file_name.endsWith(QLatin1String("tgz"))) return Format::TarGz;
    if (file_name.endsWith(QLatin1String("zip"))) return Format::Zip;
    return std::nullopt;
}

qint64 ArchiveExtract::extract(const QString& archive_path, const QString& dest_dir) {
    const std::optional<Format> format = format_for_name(QFileInfo(archive_path).fileName());
    if (!format) throw failure(QStringLiteral("Unsupported archive type: ") + archive_path);
    return extract(archive_path, dest_dir, *format);
}

qint64 ArchiveExtract::extract(const QString& archive_path, const QString& dest_dir, Format format, qint64 max_written) {
    if (max_written < 0) max_written = archive_members::size_bound(QFileInfo(archive_path).size());
    return extract_from([&](archive* in) { return open_archive(in, archive_path); }, archive_path, dest_dir, format,
                        max_written);
}

qint64 ArchiveExtract::extract_stream(const StreamSource& source, const QString& archive_name, const QString& dest_dir,
                                      Format format, qint64 max_written) {
    StreamReader reader{source, {}, {}};
    try {
        return extract_from([&](archive* in) { return archive_read_open(in, &reader, nullptr, read_stream, nullptr); },
                            archive_name, dest_dir, format, max_written);
    } catch (...) {
        // The source's own failure (a cancelled or broken download) explains more than the reader's.
        if (reader.error) std::rethrow_exception(reader.error);
        throw;
    }
}

qint64 ArchiveExtract::extract_from(const std::function<int(archive*)>& open, const QString& archive_path,
                                    const QString& dest_dir, Format format, qint64 max_written) {
    if (!QDir().mkpath(dest_dir)) throw failure(QStringLiteral("Cannot create directory ") + dest_dir);
    // Secure extraction refuses paths through symbolic links, so the
    // destination itself is named by its real path.
    const QString root = QFileInfo(dest_dir).canonicalFilePath();
    if (root.isEmpty()) throw failure(QStringLiteral("Cannot create directory ") + dest_dir);

    WriteBudget budget{archive_path, max_written};
    const archive_members::Utf8Names utf8_names;
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    if (format == Format::Zip) {
        archive_read_support_format_zip(in.get());
    } else {
        if (format == Format::TarGz) archive_read_support_filter_gzip(in.get());
        archive_read_support_format_tar(in.get());
    }
    if (open(in.get()) != ARCHIVE_OK)
        throw failure(QStringLiteral("Cannot open archive %1: %2").arg(archive_path, archive_error(in.get())));

    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
#ifdef Q_OS_UNIX
    LinkGuard guard(root);
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
#else
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
#endif
    // Into a destination that starts empty, only link members can make links: the final
    // check looks at those instead of walking the whole tree.
    const bool started_empty =
        QDir(root).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList link_members;

    archive_entry* entry = nullptr;
    for (;;) {
        if (thread_interrupted()) throw failure(CANCELLED_TEXT);
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN)
            throw failure(QStringLiteral("Cannot read archive %1: %2").arg(archive_path, archive_error(in.get())));

#ifndef _WIN32
        // A header too damaged to name its member is a read failure, not a naming one.
        if (r < ARCHIVE_OK && archive_entry_pathname(entry) == nullptr &&
            !archive_error(in.get()).contains(QLatin1String("convert"), Qt::CaseInsensitive))
            throw failure(QStringLiteral("Cannot read archive %1: %2").arg(archive_path, archive_error(in.get())));
#endif
        const QString name = entry_name(in.get(), entry);
        check_member_name(name);
        const QStringList parts = components(name);
        if (parts.isEmpty() || parts == QStringList{QStringLiteral(".")}) continue;  // the archive's own root

        const QString hardlink = entry_hardlink(in.get(), entry);
        const auto type = archive_entry_filetype(entry);
        if (!hardlink.isEmpty()) {
            check_member_name(hardlink);
            set_entry_hardlink(entry, root + QLatin1Char('/') + hardlink);
        } else if (type == AE_IFLNK) {
            check_link_target(name, entry_symlink(in.get(), entry));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            throw failure(QStringLiteral("Unsupported archive member type: ") + name);
        }

        const auto perm = archive_entry_perm(entry);
        archive_entry_set_perm(entry, std::remove_const_t<decltype(perm)>(archive_members::safe_mode(int(perm), type == AE_IFDIR)));
        budget.charge(archive_members::ENTRY_COST);
        set_entry_name(entry, root + QLatin1Char('/') + name);

#ifdef Q_OS_UNIX
        guard.check(name, hardlink, type == AE_IFDIR);
#endif
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            throw failure(QStringLiteral("Cannot extract %1: %2").arg(name, archive_error(out.get())));
        if (archive_entry_size(entry) > 0 || type == AE_IFREG) copy_data(in.get(), out.get(), name, budget);
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            throw failure(QStringLiteral("Cannot extract %1: %2").arg(name, archive_error(out.get())));
        if (!hardlink.isEmpty() || type == AE_IFLNK) {
#ifdef Q_OS_UNIX
            guard.links_changed();
#endif
            link_members.append(QDir::cleanPath(name));  // "d/" made the link "d"
        }
    }
    if (archive_write_close(out.get()) < ARCHIVE_WARN)
        throw failure(QStringLiteral("Cannot extract %1: %2").arg(archive_path, archive_error(out.get())));

    if (started_empty) {
        for (const QString& member : link_members) {
            const QFileInfo info(root + QLatin1Char('/') + member);
            if (info.isSymLink()) check_link_resolves_inside(root, info);
        }
    } else {
        check_links_resolve_inside(root);
    }
    return budget.written;
}

}  // namespace vintrell
