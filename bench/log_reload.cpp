// Log view reload: the tail read and decode that the log panel does after every change
// report, on a 1 GB log and on a 1 MB log, for each of its line windows. The last line
// gives the figures of the default window.
#include "core/platform/log_tail.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Lines as a gateway writes them: mostly short, some long (stack traces, JSON payloads),
// a few very long, with some non-ASCII text and the odd CR-only progress line.
QByteArray log_chunk(qsizetype size, quint32 seed) {
    QRandomGenerator rng(seed);
    QByteArray out;
    out.reserve(size + 65536);
    qint64 n = 0;
    while (out.size() < size) {
        out += "2026-03-02T10:00:00.000Z [gateway] #" + QByteArray::number(n++) + " ";
        const int kind = rng.bounded(100);
        const int length = kind < 70 ? rng.bounded(20, 120) : kind < 97 ? rng.bounded(120, 1000) : rng.bounded(1000, 16000);
        for (int i = 0; i < length; ++i) out += static_cast<char>('a' + rng.bounded(26));
        if (kind % 10 == 0) out += " \xE6\x97\xA5\xE5\xBF\x97";
        out += kind % 25 == 0 ? "\r" : "\n";
    }
    return out;
}

bool write_log(const QString& path, const QByteArray& chunk, qint64 total) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    for (qint64 written = 0; written < total; written += chunk.size())
        if (file.write(chunk) != chunk.size()) return false;
    return true;
}

// Median of repeated reloads, in milliseconds. Like the panel, each reload hands the text
// of an earlier one back for its memory.
double reload_ms(const QString& path, int lines) {
    QList<double> times;
    QString spare;
    for (int i = 0; i < 31; ++i) {
        QElapsedTimer clock;
        clock.start();
        vintrell::log_tail::Tail tail = vintrell::log_tail::read_tail(path, lines, std::move(spare));
        times << clock.nsecsElapsed() / 1e6;
        if (tail.text.isEmpty()) return -1;
        spare = std::move(tail.text);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    QTemporaryDir dir;
    const QString big = dir.filePath("big.log");
    const QString small = dir.filePath("small.log");
    const QByteArray chunk = log_chunk(8 << 20, 11);
    QElapsedTimer clock;
    clock.start();
    if (!write_log(big, chunk, qint64(1) << 30) || !write_log(small, chunk.left(1 << 20), 1 << 20)) {
        std::fprintf(stderr, "cannot write the logs in %s\n", qPrintable(dir.path()));
        return 1;
    }
    std::printf("wrote %.0f MB in %lld ms\n", QFile(big).size() / 1048576.0, static_cast<long long>(clock.elapsed()));

    QList<double> on_big, on_small;
    for (const int lines : {100, 1000, 10000}) {
        on_big << reload_ms(big, lines);
        on_small << reload_ms(small, lines);
        std::printf("last %5d lines: 1 GB log %.2f ms, 1 MB log %.2f ms\n", lines, on_big.last(), on_small.last());
    }
    const qsizetype small_lines = vintrell::log_tail::read_tail(small, 1 << 30).text.count(u'\n');
    std::printf("the 1 MB log holds %lld lines: larger windows show all of it\n", static_cast<long long>(small_lines));
    // The last line: the panel's default window of 100 lines.
    std::printf("log_reload_ms_1g %.2f log_reload_ms_1m %.2f\n", on_big.first(), on_small.first());
    return 0;
}
