#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

#include <mutex>

// File-system steps of a runtime install.
namespace vintrell::runtime_fs {

// Removes a file, link or directory tree, making read-only directories
// writable where needed. True when nothing is left.
bool remove_tree(const QString& path);

// Replaces every symbolic link below root with a copy of the file or
// directory it points to. Files inside root are hard-linked rather than
// copied where the file system allows, so each target is stored once. Throws
// for a link without target, a link that would copy a directory into itself,
// and when the copies would write more than `max_bytes` (each entry made
// counting archive_members::ENTRY_COST bytes on top of the data copied).
void replace_links_with_copies(const QString& root, qint64 max_bytes);

// The scratch directories below runtime/_temp_dl of installs running in this process,
// by their clean paths, guarded by scratch_lock(), under which they are also made: start-up
// clean-up leaves these alone.
std::mutex& scratch_lock();
QSet<QString>& active_scratch_dirs();

// Directory names that only scratch work uses; program lookups never look inside them.
bool is_scratch_name(const QString& name);

}  // namespace vintrell::runtime_fs
