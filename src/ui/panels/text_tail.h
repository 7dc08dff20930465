#pragma once

#include <QString>
#include <QStringList>

namespace vintrell {

// The last `count` lines of a UTF-8 text file (line ends LF or CR LF, the final line end
// not counting as an empty line), read from the file's end, so that a large log costs no
// more than its last lines. At most `max_bytes` are read: a longer stretch counts from
// where the read began. Blank lines at the start of the result are left out. Empty when
// the file is missing or unreadable.
QStringList last_lines(const QString& path, int count, qint64 max_bytes = 256 * 1024);

}  // namespace vintrell
