#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace vintrell::file_ops {

// File-system helpers shared by the instance, backup and clean-up services.
// Failures are std::runtime_error with the system's text and the path concerned.

// Whether the entry itself is a symbolic link or, on Windows, carries the reparse-point
// attribute (junctions). An entry whose attributes cannot be read counts as no link.
bool is_link(const QString& path);

// Whether a name is in a set of names; letter case is ignored on Windows.
bool name_in(const QString& name, const QStringList& names);

// Copies one file over the target (created or replaced) with the source's permission bits
// and modification time. A link at the target is replaced, never written through.
void copy_file(const QString& source, const QString& target);

// Recursive copy of a directory into `target` (created with its parents). Entries whose
// name is in `excluded_names` are left out at every level; symbolic links are copied as
// links; files and directories keep their permission bits and modification times.
void copy_tree(const QString& source, const QString& target, const QStringList& excluded_names = {});

// Called for every link that merge_tree leaves out: its source path, and whether it leads
// to a directory.
using SkippedLinkHandler = std::function<void(const QString& source_path, bool is_directory)>;

// Lays `source` over `target`: creates missing directories and copies every file over the
// file of the same name, with permission bits and times. Links in the source are skipped,
// directories named in `excluded_names` are left out at every level, and nothing in the
// target is deleted.
// A missing source does nothing; a source file is copied to the target path.
void merge_tree(const QString& source, const QString& target, const QStringList& excluded_names = {},
                const SkippedLinkHandler& on_skipped_link = {});

// Renames a file or directory within one file system. Throws "Cannot move <from> to <to>:
// <error>"; whether an existing target is replaced is the system's rule for the entry.
void move_entry(const QString& from, const QString& to);

// Swaps two entries of one file system in one step where the system can (Linux); false,
// with nothing changed, where it cannot. Throws on any other failure.
bool exchange_entries(const QString& a, const QString& b);

// The operation of a recursive removal that failed on one entry. ReadAttributes fails
// when the directory holding the entry cannot be searched.
enum class RemoveOp { RemoveFile, RemoveDirectory, ListDirectory, ReadAttributes };

// Called when an operation fails on an entry. Returning true repeats the operation once
// (a second failure is passed over); false goes on with the next entry; throwing stops
// the removal.
using RemoveErrorHandler = std::function<bool(RemoveOp op, const QString& path, const QString& error)>;

// Removes a file, link or directory tree without following links. Without a handler the
// first failure throws. A missing path does nothing. Gives the entries left behind, each
// one whose failure the handler passed over (a directory that keeps such an entry is not
// named again); empty when everything has gone.
QStringList remove_tree(const QString& path, const RemoveErrorHandler& on_error = {});

// A handler for remove_tree: gives a file owner-write permission only (0200, which on
// Windows clears the read-only attribute) and a directory owner read, write and search
// permission, adds owner write and search permission to the parent directory (which is
// what removal needs on POSIX systems), and asks for the operation to be repeated when
// the entry's permissions could be set. Never throws.
bool make_writable_handler(RemoveOp op, const QString& path, const QString& error);

// Removal that copes with read-only entries: up to `attempts` calls of remove_tree with
// make_writable_handler, `delay_ms` apart, while an attempt fails as a whole. Entries that
// stay undeletable are left behind without an error and given back; after the last failed
// attempt its error is thrown.
QStringList remove_tree_with_retries(const QString& path, int attempts = 5, int delay_ms = 200);

}  // namespace vintrell::file_ops
