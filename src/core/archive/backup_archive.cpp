#include "core/archive/backup_archive.h"

#include "core/settings/config.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace vintrell::backup_archive {

namespace {

const QString kNodeModules = QStringLiteral("node_modules");
constexpr qint64 kChunkSize = 1 << 20;

struct ArchiveDeleter {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string archive_error(struct archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? std::string(text) : std::string("unknown archive error");
}

std::filesystem::path fs_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Mode bits and modification time of the file a path leads to (links followed).
struct FileStat {
    quint32 mode = 0;
    qint64 mtime = 0;
    qint64 size = 0;
};

FileStat stat_file(const QString& path) {
    FileStat out;
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        const int err = errno;
        fail("Cannot read " + to_std(path) + ": " + std::generic_category().message(err));
    }
    out.mode = static_cast<quint32>(st.st_mode);
    out.mtime = static_cast<qint64>(st.st_mtime);
    out.size = static_cast<qint64>(st.st_size);
#else
    const QFileInfo info(path);
    if (!info.exists()) fail("Cannot read " + to_std(path) + ": No such file or directory");
    out.mode = 0100000u | (info.isWritable() ? 0666u : 0444u);
    out.mtime = info.lastModified().toSecsSinceEpoch();
    out.size = info.size();
#endif
    return out;
}

// Walks one directory: its files first (in listing order), then each subdirectory in turn.
void walk(const QString& dir, const QString& prefix, QList<FileEntry>& out) {
    QStringList subdirs;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = info.fileName();
        bool link = info.isSymLink();
#ifdef Q_OS_WIN
        link = link || info.isJunction();
#endif
        if (link) {
            // A link to a directory is left alone; a link to a file is stored as that file,
            // and a broken link fails the backup when it is read.
            if (!info.isDir()) out.append({info.filePath(), prefix + name});
        } else if (info.isDir()) {
            if (name != kNodeModules) subdirs.append(name);
        } else if (info.isFile()) {
            out.append({info.filePath(), prefix + name});
        }
    }
    for (const QString& sub : std::as_const(subdirs)) walk(dir + QLatin1Char('/') + sub, prefix + sub + QLatin1Char('/'), out);
}

void write_entry(struct archive* a, const FileEntry& file) {
    const QFileInfo info(file.path);
    if (info.isSymLink() && !info.exists())
        fail("Cannot read " + to_std(file.path) + ": broken symbolic link to " + to_std(info.symLinkTarget()));
    const FileStat st = stat_file(file.path);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(st.mtime).toLocalTime();
    if (local.date().year() < 1980)
        fail("Cannot store " + to_std(file.path) + ": ZIP archives cannot hold modification times before 1980");

    QFile source(file.path);
    if (!source.open(QIODevice::ReadOnly))
        fail("Cannot read " + to_std(file.path) + ": " + to_std(source.errorString()));

    EntryPtr entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), file.name.toUtf8().constData());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), st.mode & 07777);
    archive_entry_set_size(entry.get(), st.size);
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(st.mtime), 0);
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK)
        fail("Cannot write " + to_std(file.name) + " to the archive: " + archive_error(a));

    // The entry holds exactly the size announced in its header: a file that grows while
    // it is read is cut there, one that shrinks fails the backup.
    qint64 remaining = st.size;
    QByteArray buffer;
    while (remaining > 0) {
        buffer = source.read(std::min(remaining, kChunkSize));
        if (buffer.isEmpty()) {
            if (source.error() != QFileDevice::NoError)
                fail("Cannot read " + to_std(file.path) + ": " + to_std(source.errorString()));
            fail("Cannot read " + to_std(file.path) + ": the file shrank while it was read");
        }
        if (archive_write_data(a, buffer.constData(), static_cast<size_t>(buffer.size())) < 0)
            fail("Cannot write " + to_std(file.name) + " to the archive: " + archive_error(a));
        remaining -= buffer.size();
    }
    if (archive_write_finish_entry(a) != ARCHIVE_OK)
        fail("Cannot write " + to_std(file.name) + " to the archive: " + archive_error(a));
}

}  // namespace

QString backups_dir() { return Config::BASE_DIR() + QStringLiteral("/backups"); }

QString timestamp(const QDateTime& when) {
    return when.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

QString output_base(const QString& instance_name, const QDateTime& when) {
    return backups_dir() + QLatin1Char('/') + instance_name + QLatin1Char('_') + timestamp(when);
}

QString instance_name_from_archive(const QString& file_name) {
    QString stem = QFileInfo(file_name).fileName();
    const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) stem.truncate(dot);
    const qsizetype last = stem.lastIndexOf(QLatin1Char('_'));
    if (last < 0) return stem;
    const qsizetype second = stem.lastIndexOf(QLatin1Char('_'), last - 1);
    if (last == 0 || second < 0) return stem;
    return stem.left(second);
}

QList<FileEntry> collect_files(const QString& source_dir) {
    QList<FileEntry> out;
    walk(QDir::cleanPath(source_dir), QString(), out);
    return out;
}

void write_archive(const QString& archive_path, const QList<FileEntry>& files, const FileProgress& progress) {
    const QFileInfo target(archive_path);
    if (!QDir().mkpath(target.absolutePath()))
        fail("Cannot create the directory " + to_std(target.absolutePath()));

    // The archive is written beside its final place and moved there when complete.
    QTemporaryFile temp(target.absoluteFilePath() + QStringLiteral(".XXXXXX.part"));
    if (!temp.open()) fail("Cannot create " + to_std(archive_path) + ": " + to_std(temp.errorString()));

    ArchivePtr a(archive_write_new());
    if (!a) fail("Cannot create the archive writer");
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
        archive_write_set_options(a.get(), "zip:compression=deflate,zip:hdrcharset=UTF-8") != ARCHIVE_OK)
        fail("Cannot set up the ZIP writer: " + archive_error(a.get()));
    // Blocks of the default size would pad the last one with zeros after the archive's end.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open_fd(a.get(), temp.handle()) != ARCHIVE_OK)
        fail("Cannot create " + to_std(archive_path) + ": " + archive_error(a.get()));

    const qsizetype total = files.size();
    for (qsizetype i = 0; i < total; ++i) {
        write_entry(a.get(), files[i]);
        if (progress) progress(i + 1, total);
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        fail("Cannot write " + to_std(archive_path) + ": " + archive_error(a.get()));
    a.reset();
    if (!temp.flush()) fail("Cannot write " + to_std(archive_path) + ": " + to_std(temp.errorString()));
    temp.close();

    std::error_code ec;
    std::filesystem::rename(fs_path(temp.fileName()), fs_path(target.absoluteFilePath()), ec);
    if (ec) fail("Cannot write " + to_std(archive_path) + ": " + ec.message());
    temp.setAutoRemove(false);
}

}  // namespace vintrell::backup_archive
