#include "core/platform/log_tail.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace vintrell::log_tail {

namespace {

// Blocks grow from the first size up to the largest, so that a short tail costs one small
// read and a tail of very long lines costs few reads.
constexpr qint64 kFirstBlock = 64 * 1024;
constexpr qint64 kLargestBlock = 8 * 1024 * 1024;
// A file that keeps shrinking under the reader (cleared again and again) is given up on.
constexpr int kAttempts = 3;

[[noreturn]] void fail(const QFile& file) { throw std::runtime_error(file.errorString().toStdString()); }

// One pass over the end of the file; empty when the file shrank while it was read.
std::optional<Tail> scan(QFile& file, qint64 size, int max_lines) {
    QList<QByteArray> blocks;  // in file order once complete
    qint64 pos = size;
    qint64 block = kFirstBlock;
    qint64 cut = 0;
    int found = 0;
    int next = -1;  // the byte after the one looked at; none at the end of the file
    bool done = max_lines <= 0;
    if (done) cut = size;
    while (pos > 0 && !done) {
        const qint64 from = pos - std::min(block, pos);
        if (!file.seek(from)) fail(file);
        QByteArray bytes = file.read(pos - from);
        if (file.error() != QFileDevice::NoError) fail(file);
        if (bytes.size() != pos - from) return std::nullopt;
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        for (qint64 i = bytes.size() - 1; i >= 0; --i) {
            const int c = data[i];
            // A line starts after LF, and after a CR that no LF follows (CR LF is one line end).
            if (c <= '\r' && (c == '\n' || (c == '\r' && next != '\n'))) {
                const qint64 line_start = from + i + 1;
                if (line_start < size && ++found == max_lines) {
                    cut = line_start;
                    done = true;
                    break;
                }
            }
            next = c;
        }
        blocks.prepend(std::move(bytes));
        pos = from;
        block = std::min(block * 2, kLargestBlock);
    }

    QByteArray kept;
    kept.reserve(size - cut);
    qint64 offset = pos;
    for (const QByteArray& bytes : std::as_const(blocks)) {
        const qint64 skip = std::clamp<qint64>(cut - offset, 0, bytes.size());
        kept.append(QByteArrayView(bytes).sliced(skip));
        offset += bytes.size();
    }
    return Tail{normalize_line_ends(decode(kept)), cut, size};
}

}  // namespace

QString decode(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QString normalize_line_ends(QString text) {
    const qsizetype first = text.indexOf(u'\r');
    if (first < 0) return text;
    QChar* out = text.data() + first;
    const QChar* in = out;
    const QChar* const end = text.constData() + text.size();
    while (in != end) {
        QChar c = *in++;
        if (c == u'\r') {
            c = u'\n';
            if (in != end && *in == u'\n') ++in;
        }
        *out++ = c;
    }
    text.truncate(out - text.constData());
    return text;
}

Tail read_tail(const QString& path, int max_lines) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(file);
    for (int attempt = 1;; ++attempt) {
        if (std::optional<Tail> tail = scan(file, file.size(), max_lines)) return *std::move(tail);
        if (attempt == kAttempts) throw std::runtime_error("The file shrank while it was read");
    }
}

}  // namespace vintrell::log_tail
