#include "core/runtimes/runtime_fs.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <stdexcept>

namespace vintrell::runtime_fs {

namespace {

constexpr QDir::Filters ALL_ENTRIES = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

bool inside(const QString& path, const QString& dir) { return path == dir || path.startsWith(dir + QLatin1Char('/')); }

void copy_file(const QString& src, const QString& dst) {
    QFile::remove(dst);
    QFile in(src);
    if (!in.copy(dst)) throw failure(QStringLiteral("Cannot copy %1 to %2: %3").arg(src, dst, in.errorString()));
    const QFileInfo info(src);
    QFile out(dst);
    if (out.open(QIODevice::ReadWrite)) {
        out.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        out.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
    out.setPermissions(QFile::permissions(src));
}

// Copies a directory tree, following links; `copying` holds the real paths
// of the directories being copied, to stop at a link that leads back up.
void copy_tree(const QString& src, const QString& dst, QStringList& copying) {
    const QString real_src = QFileInfo(src).canonicalFilePath();
    copying.append(real_src);
    if (!QDir().mkpath(dst)) throw failure(QStringLiteral("Cannot create directory ") + dst);
    const QFileInfoList entries = QDir(src).entryInfoList(ALL_ENTRIES, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString to = dst + QLatin1Char('/') + entry.fileName();
        QString from = entry.absoluteFilePath();
        if (entry.isSymLink()) {
            from = entry.canonicalFilePath();
            if (from.isEmpty())
                throw failure(QStringLiteral("Cannot copy %1: the link's target does not exist").arg(entry.absoluteFilePath()));
        }
        if (QFileInfo(from).isDir()) {
            for (const QString& busy : copying)
                if (inside(busy, from)) throw failure(QStringLiteral("Cannot copy %1: the link leads to a directory that contains it").arg(entry.absoluteFilePath()));
            copy_tree(from, to, copying);
        } else {
            copy_file(from, to);
        }
    }
    QFile(dst).setPermissions(QFile::permissions(src) | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOwner);
    copying.removeLast();
}

void make_writable(const QString& path) {
    QDirIterator it(path, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QFile(path).setPermissions(QFile::permissions(path) | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    while (it.hasNext()) {
        const QString dir = it.next();
        if (QFileInfo(dir).isSymLink()) continue;
        QFile(dir).setPermissions(QFile::permissions(dir) | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

}  // namespace

bool remove_tree(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return true;
    if (info.isSymLink() || !info.isDir()) return QFile::remove(path);
    if (QDir(path).removeRecursively()) return true;
    make_writable(path);
    return QDir(path).removeRecursively();
}

void replace_links_with_copies(const QString& root) {
    QStringList links;
    QDirIterator it(root, ALL_ENTRIES, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink()) links.append(it.filePath());
    }
    for (const QString& link : links) {
        const QFileInfo info(link);
        const QString real = info.canonicalFilePath();
        if (real.isEmpty())
            throw failure(QStringLiteral("Cannot copy %1: the link's target does not exist").arg(link));
        const QString link_abs = QDir::cleanPath(info.absoluteFilePath());
        if (QFileInfo(real).isDir()) {
            const QString real_parent = QFileInfo(info.absolutePath()).canonicalFilePath();
            if (inside(real_parent, real))
                throw failure(QStringLiteral("Cannot copy %1: the link leads to a directory that contains it").arg(link));
            QFile::remove(link_abs);
            QStringList copying;
            copy_tree(real, link_abs, copying);
        } else {
            QFile::remove(link_abs);
            copy_file(real, link_abs);
        }
    }
}

}  // namespace vintrell::runtime_fs
