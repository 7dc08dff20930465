/*
 * Makes an unpacked runtime tree self-contained and tracks scratch work. replace_links_with_copies
 * first gathers every symbolic link below the root, then replaces each one with a copy of its
 * target. Directories go through copy_tree, which recurses and follows links; files go through
 * copy_file, which hard-links targets inside the root and copies the rest. One CopyBudget spans
 * all of these copies, so their total stays bounded.
 */
#include "core/runtimes/runtime_fs.h"

#include "core/archive/archive_members.h"
#include "core/platform/file_ops.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace vintrell::runtime_fs {

namespace {

constexpr QDir::Filters ALL_ENTRIES = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

// The separator keeps /a/bc from counting as inside /a/b, and equal paths count as inside.
bool inside(const QString& path, const QString& dir) { return path == dir || path.startsWith(dir + QLatin1Char('/')); }

// What the copies may write in all; each entry made counts ENTRY_COST bytes, each copied
// file its size on top.
struct CopyBudget {
    QString root;
    qint64 left = 0;

    void charge(qint64 bytes) {
        left -= bytes;
        // The charge comes before the write: with 100 left, a charge of 150 leaves -50 and throws,
        // while a charge of exactly 100 leaves 0 and passes.
        if (left < 0)
            throw failure(QStringLiteral("Cannot copy the links in %1: the copies would write too much (the links fan out)").arg(root));
    }
};

// A copy of src at dst. A file inside the tree is hard-linked where the file system
// allows, so that links fanning out to one file cost no space; otherwise it is copied
// (reflinked where the file system can).
void copy_file(const QString& src, const QString& dst, CopyBudget& budget) {
    // Clears whatever sits at dst, which is the link itself when the call comes from
    // replace_links_with_copies, so that neither the hard link nor the copy meets an existing
    // entry.
    QFile::remove(dst);
    budget.charge(archive_members::ENTRY_COST);
    if (inside(src, budget.root)) {
        std::error_code ec;
        std::filesystem::create_hard_link(QFile::encodeName(src).toStdString(), QFile::encodeName(dst).toStdString(), ec);
        if (!ec) return;
    }
    // Only a file that is copied in full pays its size; a hard link pays just the entry cost.
    budget.charge(QFileInfo(src).size());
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
void copy_tree(const QString& src, const QString& dst, QStringList& copying, CopyBudget& budget) {
    const QString real_src = QFileInfo(src).canonicalFilePath();
    // copying works as a stack: pushed here and popped at the end, so it holds only the current
    // chain of ancestor directories.
    copying.append(real_src);
    budget.charge(archive_members::ENTRY_COST);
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
            // Refuses a target that contains a directory being copied, for example a link in /r/a
            // that points to /r, which would otherwise recurse without end.
            for (const QString& busy : copying)
                if (inside(busy, from)) throw failure(QStringLiteral("Cannot copy %1: the link leads to a directory that contains it").arg(entry.absoluteFilePath()));
            copy_tree(from, to, copying, budget);
        } else {
            copy_file(from, to, budget);
        }
    }
    // Owner read, write and search are added once the children exist, so the copy can be changed
    // and removed later even when its source was read-only.
    QFile(dst).setPermissions(QFile::permissions(src) | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOwner);
    copying.removeLast();
}

}  // namespace

std::mutex& scratch_lock() {
    static std::mutex lock;
    return lock;
}

QSet<QString>& active_scratch_dirs() {
    static QSet<QString> dirs;
    return dirs;
}

bool is_scratch_name(const QString& name) {
    return name == QLatin1String("_temp_dl") || name == QLatin1String("_temp_extract");
}

bool remove_tree(const QString& path) {
    try {
        return file_ops::remove_tree(path, file_ops::make_writable_handler).isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}

void replace_links_with_copies(const QString& root, qint64 max_bytes) {
    CopyBudget budget{QFileInfo(root).canonicalFilePath(), max_bytes};
    QStringList links;
    // All links are gathered before any is replaced, so the walk never enters the copies it makes.
    QDirIterator it(root, ALL_ENTRIES, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink()) links.append(it.filePath());
    }
    for (const QString& link : links) {
        const QFileInfo info(link);
        const QString real = info.canonicalFilePath();
        // An empty canonical path means the link's target is missing.
        if (real.isEmpty())
            throw failure(QStringLiteral("Cannot copy %1: the link's target does not exist").arg(link));
        const QString link_abs = QDir::cleanPath(info.absoluteFilePath());
        if (QFileInfo(real).isDir()) {
            // A directory link is refused when its own parent lies in its target, for example
            // /r/lib/up pointing to /r, because the copy would contain itself.
            const QString real_parent = QFileInfo(info.absolutePath()).canonicalFilePath();
            if (inside(real_parent, real))
                throw failure(QStringLiteral("Cannot copy %1: the link leads to a directory that contains it").arg(link));
            // The link goes first; otherwise mkpath in copy_tree would take it for an existing
            // directory and write into its target.
            QFile::remove(link_abs);
            QStringList copying;
            copy_tree(real, link_abs, copying, budget);
        } else {
            copy_file(real, link_abs, budget);
        }
    }
}

}  // namespace vintrell::runtime_fs
