#pragma once

#include <QString>

namespace vintrell {

// Whether files can be created in `dir`: a probe file is created there and removed again.
// On failure `reason` (when given) receives the system's text.
bool base_dir_writable(const QString& dir, QString* reason = nullptr);

// At start, before anything is stored: true when the base directory is writable. Otherwise
// the problem is reported, one line on standard error and an error box that names the
// directory and asks the user to move the launcher somewhere writable, and false is given.
bool check_base_dir_at_start(const QString& dir);

}  // namespace vintrell
