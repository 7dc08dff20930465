#include "core/archive/backup_archive.h"

#include "core/settings/config.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace vintrell::backup_archive {

namespace {

const QString kNodeModules = QStringLiteral("node_modules");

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

}  // namespace vintrell::backup_archive
