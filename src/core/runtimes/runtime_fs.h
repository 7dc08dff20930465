#pragma once

#include <QString>

// File-system steps of a runtime install.
namespace vintrell::runtime_fs {

// Removes a file, link or directory tree, making read-only directories
// writable where needed. True when nothing is left.
bool remove_tree(const QString& path);

// Replaces every symbolic link below root with a copy of the file or
// directory it points to. Throws for a link without target or a link that
// would copy a directory into itself.
void replace_links_with_copies(const QString& root);

}  // namespace vintrell::runtime_fs
