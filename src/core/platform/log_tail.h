#pragma once

#include <QByteArrayView>
#include <QString>

namespace vintrell::log_tail {

// What a log view shows of a log file: its last lines as text.
//
// The bytes are UTF-8; every byte sequence that is not valid UTF-8 shows as U+FFFD, and a
// byte order mark is kept as a character. A line ends at LF, at CR or at the pair CR LF,
// and every line end shows as LF. The last line may lack its line end; a line end at the
// very end of the file starts no further line.
//
// read_tail reads only the end of the file, yet gives exactly what decoding the whole file
// and keeping its last lines would give: it cuts the file just after a line-end byte, and
// the UTF-8 decoder starts afresh at such a byte whatever came before it (LF and CR are
// never part of a multi-byte sequence, valid or not).

struct Tail {
    QString text;     // the kept lines, line ends as LF
    qint64 start = 0; // file offset of the first kept byte
    qint64 size = 0;  // the file size the tail was read up to
};

// UTF-8 with U+FFFD for invalid sequences, a leading byte order mark kept.
QString decode(QByteArrayView bytes);

// The text with every line end (LF, CR, CR LF) as LF.
QString normalize_line_ends(QString text);

// The last max_lines lines of the file at path. The result's text takes over `storage`
// (the text of an earlier result that nobody else holds), so that a reader that reloads
// often reuses its memory. Throws std::runtime_error with the failure's message when the
// file cannot be opened or read.
Tail read_tail(const QString& path, int max_lines, QString storage = {});

}  // namespace vintrell::log_tail
