#pragma once

#include <QString>
#include <QStringList>

namespace vintrell {

// Instance names are typed by users and become a directory under instance/ and a log
// file name. Every operation that turns a name into a path checks it here first.
//
// Refused: an empty name, "." and "..", a name holding "/", "\" or a NUL character, and
// any name that does not resolve to a direct child of the instances directory (on Windows
// also a drive or stream colon and a trailing dot or blank, which the system drops).
// Blanks, dots inside the name and non-ASCII letters are fine. Names of work directories
// (below) are refused too.
bool is_valid_instance_name(const QString& name);

// A restore unpacks beside the instance it replaces, in a hidden directory of instance/
// whose name begins with this prefix. Such a directory is never an instance: listings
// leave it out and no instance can take its name.
inline constexpr QLatin1String WORK_DIR_PREFIX{".vintrell-restore-"};
bool is_work_dir_name(const QString& name);

// The directories of instance/ in the order the system lists them, work directories left
// out: every list of instances starts from these names. Empty when instance/ is missing.
QStringList instance_directory_names();

// Throws std::runtime_error "Invalid instance name: <name>" for a refused name.
void check_instance_name(const QString& name);

}  // namespace vintrell
