#include "core/platform/log_tail.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace vintrell::log_tail {

namespace {

// The file is read in pieces of this size, into one buffer per thread that is kept between
// calls: a reload then allocates nothing but its result, however long the tail is.
constexpr qint64 kPiece = 256 * 1024;
// A buffer that grew beyond this (a piece without any ASCII byte) is not kept.
constexpr qint64 kKeptBuffer = 4 * kPiece;
// A file that keeps shrinking under the reader (cleared again and again) is given up on.
constexpr int kAttempts = 3;

[[noreturn]] void fail(const QFile& file) { throw std::runtime_error(file.errorString().toStdString()); }

// Whether any byte of the word is below 14, which every LF (10) and CR (13) is.
constexpr bool has_byte_below_14(quint64 word) {
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    return ((word - kOnes * 14) & ~word & kOnes * 0x80) != 0;
}

// Reads [from, from + length) into the buffer; false when the file has become shorter.
bool read_at(QFile& file, qint64 from, qint64 length, QByteArray& buffer) {
    buffer.resize(length);
    if (!file.seek(from)) fail(file);
    for (qint64 done = 0; done < length;) {
        const qint64 got = file.read(buffer.data() + done, length - done);
        if (got < 0) fail(file);
        if (got == 0) return false;
        done += got;
    }
    return true;
}

// The offset where the last max_lines lines of the first `size` bytes begin, found by
// reading backwards from the end; empty when the file has become shorter.
std::optional<qint64> find_cut(QFile& file, qint64 size, int max_lines, QByteArray& buffer) {
    if (max_lines <= 0) return size;
    int found = 0;
    int next = -1;  // the byte after the one looked at; none at the end of the file
    for (qint64 pos = size; pos > 0;) {
        const qint64 from = pos - std::min(kPiece, pos);
        if (!read_at(file, from, pos - from, buffer)) return std::nullopt;
        const auto* data = reinterpret_cast<const unsigned char*>(buffer.constData());
        for (qint64 i = pos - from - 1; i >= 0;) {
            // Eight bytes at a time while none of them can be a line end.
            if (i >= 7) {
                quint64 word;
                std::memcpy(&word, data + i - 7, sizeof word);
                if (!has_byte_below_14(word)) {
                    next = data[i - 7];
                    i -= 8;
                    continue;
                }
            }
            const int c = data[i];
            // A line starts after LF, and after a CR that no LF follows (CR LF is one line end).
            if (c <= '\r' && (c == '\n' || (c == '\r' && next != '\n'))) {
                const qint64 line_start = from + i + 1;
                if (line_start < size && ++found == max_lines) return line_start;
            }
            next = c;
            --i;
        }
        pos = from;
    }
    return 0;
}

// Length of the buffer up to and including its last ASCII byte (0 when it has none). The
// decoder starts afresh after an ASCII byte, so the text can be decoded in such pieces.
qint64 up_to_last_ascii(const QByteArray& buffer) {
    for (qint64 i = buffer.size() - 1; i >= 0; --i)
        if (static_cast<unsigned char>(buffer[i]) < 0x80) return i + 1;
    return 0;
}

// Decodes [cut, size) into `text`, reusing its storage; false when the file has become shorter.
bool decode_range(QFile& file, qint64 cut, qint64 size, QByteArray& buffer, QString& text) {
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    text.resize(decoder.requiredSpace(size - cut));
    QChar* const begin = text.data();
    QChar* out = begin;
    for (qint64 pos = cut; pos < size;) {
        qint64 length = std::min(kPiece, size - pos);
        qint64 usable = 0;
        while (usable == 0) {
            if (!read_at(file, pos, length, buffer)) return false;
            usable = pos + length == size ? length : up_to_last_ascii(buffer);
            length = std::min(length * 2, size - pos);  // no ASCII byte at all: a larger piece
        }
        out = decoder.appendToBuffer(out, QByteArrayView(buffer.constData(), usable));
        pos += usable;
    }
    text.truncate(out - begin);
    return true;
}

}  // namespace

QString decode(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QString normalize_line_ends(QString text) {
    qsizetype at = text.indexOf(u'\r');
    if (at < 0) return text;
    QChar* const data = text.data();
    const qsizetype size = text.size();
    qsizetype out = at;
    while (at < size) {
        // `at` is a CR: it becomes LF, and an LF right after it goes.
        data[out++] = u'\n';
        ++at;
        if (at < size && data[at] == u'\n') ++at;
        qsizetype run_end = QStringView(data + at, size - at).indexOf(u'\r');
        run_end = run_end < 0 ? size : at + run_end;
        std::memmove(data + out, data + at, (run_end - at) * sizeof(QChar));
        out += run_end - at;
        at = run_end;
    }
    text.truncate(out);
    return text;
}

Tail read_tail(const QString& path, int max_lines, QString storage) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(file);
    thread_local QByteArray buffer;
    struct Release {
        ~Release() {
            if (buffer.capacity() > kKeptBuffer) buffer = QByteArray();
        }
    } release;
    for (int attempt = 1;; ++attempt) {
        const qint64 size = file.size();
        const std::optional<qint64> cut = find_cut(file, size, max_lines, buffer);
        if (cut && decode_range(file, *cut, size, buffer, storage))
            return Tail{normalize_line_ends(std::move(storage)), *cut, size};
        if (attempt == kAttempts) throw std::runtime_error("The file shrank while it was read");
    }
}

}  // namespace vintrell::log_tail
