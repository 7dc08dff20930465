#include "ui/panels/text_tail.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>

namespace vintrell {

QStringList last_lines(const QString& path, int count, qint64 max_bytes) {
    if (count <= 0) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const qint64 size = file.size();
    constexpr qint64 block = 16 * 1024;
    QByteArray tail;
    qint64 start = size;
    // Read blocks from the end until the tail holds count + 1 line ends (the first line
    // may be cut) or the start of the file or the byte limit is reached.
    while (start > 0 && size - start < max_bytes) {
        const qint64 step = std::min({block, start, max_bytes - (size - start)});
        start -= step;
        if (!file.seek(start)) return {};
        tail.prepend(file.read(step));
        if (tail.count('\n') > count) break;
    }
    QList<QByteArray> lines = tail.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // A partial first line (the read began in its middle) is not shown.
    if (start > 0 && !lines.isEmpty()) lines.removeFirst();
    QStringList out;
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - count); i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r')) line.chop(1);
        out.append(QString::fromUtf8(line));
    }
    while (!out.isEmpty() && out.first().trimmed().isEmpty()) out.removeFirst();
    return out;
}

}  // namespace vintrell
