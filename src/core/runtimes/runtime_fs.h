#pragma once

#include <QString>
#include <QtGlobal>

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

}  // namespace vintrell::runtime_fs
