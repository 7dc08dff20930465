#pragma once

#include <QByteArray>
#include <QString>

namespace vintrell::private_files {

// Files and directories that hold secrets (settings, the environment file with the gateway
// token, an instance's configuration document, terminal scripts that export the token)
// are for their owner only, from the moment they exist. On Windows, where files inherit
// the access rules of their directory, the modes are not used.

constexpr int FILE_MODE = 0600;
constexpr int SCRIPT_MODE = 0700;
constexpr int DIR_MODE = 0700;

// Replaces `path` with `content` in one step: the content goes to a new file beside it,
// named "<file name>.XXXXXX" and created with `mode` (never wider at any moment), which is
// flushed to disk and then renamed over the target; the directory is flushed after the
// rename. The new file has `mode` whatever the mode of the file it replaces. A link at the
// target is replaced, never written through. Throws std::runtime_error
// "Cannot write <path>: <reason>".
void write_file(const QString& path, const QByteArray& content, int mode = FILE_MODE);

// Creates the directory with DIR_MODE (its missing parents with the usual mode), or gives
// an existing one DIR_MODE. False when it cannot be created or is no directory.
bool make_private_dir(const QString& path);
// Creates a new directory with DIR_MODE in an existing parent; false when it exists already
// or cannot be created.
bool create_private_dir(const QString& path);

}  // namespace vintrell::private_files
