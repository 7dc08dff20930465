#pragma once

#include <QString>

#include <functional>

// Renames that make a file final and survive a power cut. Shared by the settings store,
// the backup writer and the runtime installer (it lives in the lowest core folder so that
// all of them may use it).
namespace vintrell::durable_file {

// Flushes a file or a directory (its entries) to disk. Throws std::runtime_error
// "Cannot flush <path>: <error>".
void flush_to_disk(const QString& path);

// Makes `from` final under the name `to`: flushes `from` (a file, or a directory with its
// entries) to disk, renames it, and flushes the directory that holds `to`, so that after a
// power cut `to` is either what it was or complete, never empty. With `replace` false an
// existing `to` is never replaced (the rename fails). Throws std::runtime_error
// "Cannot move <from> to <to>: <error>".
void rename_durably(const QString& from, const QString& to, bool replace = true);

// For tests: called with "flush" and the path, or "rename" and "<from> -> <to>", as each
// step is done. Empty by default.
using StepObserver = std::function<void(const QString& step, const QString& path)>;
void set_step_observer(StepObserver observer);

}  // namespace vintrell::durable_file
