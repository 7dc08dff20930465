#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace vintrell::backup_archive {

// Instance backups: ZIP archives of an instance directory under backups/ in the base
// directory, named "<instance>_<yyyyMMdd_HHmmss>.zip".
//
// An archive holds one Deflate-compressed entry per regular file of the instance,
// named by its "/"-separated path relative to the instance directory (UTF-8 with the
// UTF-8 flag where it is not plain ASCII), with the file's modification time and its
// mode bits in the upper half of the external attributes. Directories named
// node_modules are left out at every depth; links to directories are neither followed
// nor stored, links to files are stored as the file they point to; empty directories
// are not kept. ZIP64 extensions are written where sizes need them.

// The backups directory: BASE_DIR/backups.
QString backups_dir();

// "20250131_084502" for 31 January 2025 08:45:02 local time.
QString timestamp(const QDateTime& when);

// The archive path without ".zip" for a backup of the instance started at `when`.
QString output_base(const QString& instance_name, const QDateTime& when = QDateTime::currentDateTime());

// The instance an archive restores: the file name without its last extension, cut at its
// last two underscores when that gives three pieces (my_bot_20250131_084502.zip -> my_bot),
// otherwise the whole stem (plain.zip -> plain, a_b.zip -> a_b).
QString instance_name_from_archive(const QString& file_name);

// One file to store: where it lies and its entry name.
struct FileEntry {
    QString path;
    QString name;

    bool operator==(const FileEntry&) const = default;
};

// The files to store for a directory, in archive order: a walk from the top, each
// directory's files before its subdirectories, each level in directory-listing order.
// Directories that cannot be read are skipped.
QList<FileEntry> collect_files(const QString& source_dir);

// Called after each file written, with the number written so far and the total. It runs
// on the calling thread and may throw to stop the backup (the partial archive is dropped).
using FileProgress = std::function<void(qsizetype done, qsizetype total)>;

// Writes the archive at `archive_path`, replacing a file of that name only once the
// archive is complete: a failure leaves no partial archive and an older archive of the
// same name in place. Throws std::runtime_error when a file cannot be read (a broken
// link among them), a modification time lies before 1980, or the archive cannot be
// written.
//
// The entries are deflated on helper threads (one per core) and written by the calling
// thread in archive order; memory stays bounded whatever the size of the files.
void write_archive(const QString& archive_path, const QList<FileEntry>& files, const FileProgress& progress = {});

// --- Restoring -------------------------------------------------------------------------

// Whether the restore writes an entry of this name. Refused: a name that begins with "/",
// holds ".." anywhere (also inside a file name such as a..b.txt), a backslash or a NUL,
// begins with a drive letter ("C:"), or (on Windows) holds a colon anywhere; and a name
// that leads nowhere below the destination (empty, or only "." components).
bool is_safe_entry_name(const QString& name);

// Reports the unpacking as archive bytes read so far against the archive's size. It runs
// on the calling thread.
using UnpackProgress = std::function<void(qint64 done, qint64 total)>;

// What an unpacking did.
struct UnpackResult {
    qsizetype files = 0;       // regular files written
    QStringList skipped;       // entries left out: unsafe names, links and special files
};

// Unpacks a ZIP archive into `dest_dir`, an existing directory that holds nothing the
// archive should not replace (a restore passes a new, empty one).
//
// Regular files are written with their permission bits (the process umask applied);
// an entry whose name ends with "/" creates directories; times are not restored. Entries
// refused by is_safe_entry_name, symbolic links and other special entries are skipped,
// so nothing is ever written outside `dest_dir`.
//
// Throws std::runtime_error when the archive is not a ZIP archive or is truncated, when an
// entry's data is corrupt (its checksum is checked), when a file cannot be written, and
// "Cancelled" when the calling QThread is asked to stop; what was written by then stays
// for the caller to remove. Entries are unpacked on several threads at once.
UnpackResult unpack_archive(const QString& archive_path, const QString& dest_dir, const UnpackProgress& progress = {});

}  // namespace vintrell::backup_archive
