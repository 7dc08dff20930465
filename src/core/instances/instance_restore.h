#pragma once

#include "core/archive/backup_archive.h"

#include <QString>

#include <functional>

namespace vintrell::instance_restore {

// Called after the unpacking, just before the restored directory takes the target's place;
// throwing stops the restore with the target left as it was.
using BeforeSwap = std::function<void()>;

// Restores an instance directory from a backup archive without ever losing the one there:
//  1. unpacks the archive into a new work directory beside `target_dir` (see
//     WORK_DIR_PREFIX), checking every entry's data;
//  2. when the unpacking fails or the calling QThread is asked to stop ("Cancelled"),
//     removes the work directory and throws: the target stays exactly as it was;
//  3. otherwise puts the new directory in the target's place (one atomic exchange where
//     the system offers it, else two renames that are undone on failure) and removes the
//     old directory. Entries of the old one that cannot be removed stay behind in a work
//     directory, without an error: the restore itself has succeeded.
// An existing target is replaced only with `replace`; otherwise the restore fails with
// "Instance directory already exists: <path>".
backup_archive::UnpackResult restore_directory(const QString& archive_path, const QString& target_dir, bool replace,
                                               const backup_archive::UnpackProgress& progress = {},
                                               const BeforeSwap& before_swap = {});

}  // namespace vintrell::instance_restore
