// The log tail reader against a plain whole-file reading of the same rule.
#include "core/platform/log_tail.h"
#include "support/test_support.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace vintrell;
using vintrell::test::write_file;

namespace {

// Must equal the reader's first block size. across_edge relies on it to put bytes exactly at the
// edge, and a different size would make the edge rows miss it.
constexpr qsizetype kBlock = 64 * 1024;  // the reader's first block

// The rule read plainly: decode the whole file, split it into lines, keep the last ones.
QString whole_file_reference(const QByteArray& bytes, int max_lines) {
    // Stateless decodes the whole input in one call. ConvertInitialBom keeps a leading byte order
    // mark as U+FEFF instead of dropping it. Invalid bytes become U+FFFD.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    QStringList lines;
    qsizetype begin = 0;
    // Each CR, LF or CR LF pair ends one line, which is stored with a single "\n". For example,
    // "a\r\nb\rc\nd" gives "a\n", "b\n", "c\n" and then the unended "d". "\r\r\n" counts as two
    // line ends.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') continue;
        lines << text.mid(begin, i - begin) + u'\n';
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        begin = i + 1;
    }
    // A final piece without a line end becomes an unended line. A text ending in a line end adds
    // no empty line after it.
    if (begin < text.size()) lines << text.mid(begin);
    // Keeps the last max_lines lines. For example, with 3 lines and max_lines 2 the result starts
    // at index 1, and with fewer lines than max_lines it starts at 0.
    return lines.mid(std::max<qsizetype>(0, lines.size() - max_lines)).join(QString());
}

// A log of random lines: mixed line ends, multi-byte characters, invalid bytes, byte order
// marks and the odd very long line, so that block edges fall everywhere.
QByteArray random_log(quint32 seed, qsizetype size, qsizetype long_line) {
    // A fixed seed makes each data row the same on every run.
    QRandomGenerator rng(seed);
    static const QList<QByteArray> pieces = {
        "gateway ready ", "[info] ", "\xC3\xA9", "\xE4\xBB\xA4", "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xE4\xBB",
        "\xF0\x9F\x98", "\x80\x80", "\xEF\xBB\xBF", "\xED\xA0\x80", "\xC0\xAF", "progress 42%", "\t", " ", "x"};
    static const QList<QByteArray> ends = {"\n", "\r\n", "\r", "\r\r\n", "\n\n", "\n\r"};
    QByteArray out;
    out.reserve(size + long_line);
    // The loop stops once size is reached, so the result runs past size by at most one line.
    while (out.size() < size) {
        // bounded(40) can give 0 words, which makes empty lines. Roughly one line in fifty gets
        // long_line bytes of 'L' when long_line is positive.
        const int words = rng.bounded(40);
        for (int i = 0; i < words; ++i) out += pieces[rng.bounded(pieces.size())];
        if (long_line > 0 && rng.bounded(50) == 0) out += QByteArray(long_line, 'L');
        out += ends[rng.bounded(ends.size())];
    }
    return out;
}

// Bytes that straddle the reader's first block edge: `edge` ends right at the edge, `after`
// fills the last block, and the lines before come from a random log.
QByteArray across_edge(const QByteArray& edge_first, const QByteArray& edge_second) {
    // `after` is exactly kBlock bytes long: for edge_second "\n" that is 1 + 65534 + 1 = 65536.
    // edge_second therefore opens the last block, and edge_first ends just before it.
    QByteArray out = random_log(99, 3000, 0) + "before the edge " + edge_first;
    const QByteArray after = edge_second + QByteArray(kBlock - edge_second.size() - 1, 'y') + "\n";
    return out + after;
}

}  // namespace

class TestLogTail : public QObject {
    Q_OBJECT

private slots:
    // Each row is checked against both the reader and whole_file_reference, so the reference is
    // tested as well.
    void decodes_and_splits_as_described_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("max_lines");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty file") << QByteArray() << 100 << QString();
        QTest::newRow("mixed line ends") << QByteArray("a\r\nb\rc\nd") << 100 << QStringLiteral("a\nb\nc\nd");
        QTest::newRow("trailing line end starts no line") << QByteArray("a\nb\nc\n") << 2 << QStringLiteral("b\nc\n");
        // A lone CR ends a line, so every progress update counts and the last three lines are
        // "20%", "30%" and "done".
        QTest::newRow("progress output with CR only counts as lines")
            << QByteArray("start\n10%\r20%\r30%\rdone\n") << 3 << QStringLiteral("20%\n30%\ndone\n");
        // Traced: "a\n", "\n", "\n" from CR LF, "\n" from the lone CR, then "b". The last three
        // joined give "\n\nb".
        QTest::newRow("blank lines count") << QByteArray("a\n\n\r\n\rb") << 3 << QStringLiteral("\n\nb");
        QTest::newRow("invalid bytes as U+FFFD")
            << QByteArray("ok\nbad \xFF\xFE end \xE4\xBB\n") << 100 << QStringLiteral("ok\nbad \uFFFD\uFFFD end \uFFFD\uFFFD\n");
        QTest::newRow("valid multi-byte text") << QByteArray("\xE6\x97\xA5\xE5\xBF\x97 \xF0\x9F\x98\x80\n") << 100
                                               << QStringLiteral("\u65E5\u5FD7 \U0001F600\n");
        QTest::newRow("byte order mark kept") << QByteArray("\xEF\xBB\xBFhead\n\xEF\xBB\xBFline") << 1
                                              << QStringLiteral("\uFEFFline");
        // The explicit length is needed because the literal contains a NUL, which would otherwise
        // end it.
        QTest::newRow("nul bytes kept") << QByteArray("a\0b\n", 4) << 100 << QString(QStringLiteral("a%1b\n").arg(QChar(0)));
    }

    void decodes_and_splits_as_described() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, max_lines);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        write_file(dir.filePath("a.log"), bytes);
        QCOMPARE(log_tail::read_tail(dir.filePath("a.log"), max_lines).text, shown);
        QCOMPARE(whole_file_reference(bytes, max_lines), shown);
    }

    void equals_the_whole_file_reading_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("windows");
        const QList<int> windows{1, 100, 1000, 10000};
        QTest::newRow("random, no long lines") << random_log(1, 900 * 1024, 0) << windows;
        // 2 << 20 is 2 MiB; rows reach 8 MiB with 3 MiB lines, which run across many blocks.
        QTest::newRow("random, long lines") << random_log(2, 2 << 20, 300 * 1024) << windows;
        QTest::newRow("random, several MB lines") << random_log(3, 8 << 20, 3 << 20) << QList<int>{1, 100};
        QTest::newRow("fewer than 100 lines") << random_log(4, 2000, 0) << windows;
        QTest::newRow("ends without line end") << random_log(5, 500 * 1024, 0) + "partial \xE4\xBB" << windows;
        QTest::newRow("ends with CR") << random_log(6, 300 * 1024, 0) + "last\r" << windows;
        QTest::newRow("one line, no line end") << QByteArray(5 << 20, 'z') << QList<int>{1, 100};
        QTest::newRow("only line ends") << QByteArray(200 * 1024, '\n') << windows;
        // A CR ending one block and an LF opening the next must count as a single line end, as in
        // the reference.
        QTest::newRow("CR LF split by the block edge") << across_edge("\r", "\n") << QList<int>{1, 2, 3, 100};
        QTest::newRow("CR CR LF at the block edge") << across_edge("\r", "\r\n") << QList<int>{1, 2, 3, 100};
        QTest::newRow("4-byte character split by the edge") << across_edge("\xF0\x9F", "\x98\x80") << QList<int>{1, 2, 100};
        QTest::newRow("invalid run split by the edge") << across_edge("\xE4\xBB", "\xBB\xFF") << QList<int>{1, 2, 100};
        QTest::newRow("byte order mark split by the edge") << across_edge("\n\xEF", "\xBB\xBF") << QList<int>{1, 2, 100};
    }

    void equals_the_whole_file_reading() {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, windows);
        QTemporaryDir dir;
        const QString path = dir.filePath("instance.log");
        write_file(path, bytes);
        for (const int window : windows) {
            const log_tail::Tail tail = log_tail::read_tail(path, window);
            const QString expected = whole_file_reference(bytes, window);
            // Instead of printing multi-megabyte strings, reports both lengths and the index of
            // the first differing character.
            if (tail.text != expected) {
                qsizetype at = 0;
                while (at < std::min(tail.text.size(), expected.size()) && tail.text[at] == expected[at]) ++at;
                QFAIL(qPrintable(QStringLiteral("window %1: %2 vs %3 characters, first difference at %4")
                                     .arg(window).arg(tail.text.size()).arg(expected.size()).arg(at)));
            }
            // Tail::size is the byte size of the whole file, not of the part that was kept.
            QCOMPARE(tail.size, bytes.size());
            // What is shown starts where the kept bytes start, and nothing before them was needed.
            QCOMPARE(log_tail::normalize_line_ends(log_tail::decode(QByteArrayView(bytes).sliced(tail.start))), tail.text);
        }
    }

    // Every line has the same length, so the last 100 lines start exactly 100 line lengths before
    // the end, and tail.start must land there.
    void reads_only_the_end_of_a_large_file() {
        QTemporaryDir dir;
        const QString path = dir.filePath("big.log");
        QByteArray line = "2026-03-02 10:00:00 [gateway] a line of ordinary length\n";
        QByteArray bytes;
        for (int i = 0; i < 200000; ++i) bytes += line;
        write_file(path, bytes);
        const log_tail::Tail tail = log_tail::read_tail(path, 100);
        QCOMPARE(tail.start, bytes.size() - 100 * line.size());
        QCOMPARE(tail.text.count(u'\n'), 100);
    }

    void failures_carry_the_reason() {
        QTemporaryDir dir;
        // A missing file and a directory must both throw std::runtime_error with a non-empty
        // message. QFAIL catches the case where nothing is thrown.
        for (const QString& path : {dir.filePath("missing.log"), dir.path()}) {
            try {
                log_tail::read_tail(path, 100);
                QFAIL(qPrintable("no failure for " + path));
            } catch (const std::runtime_error& e) {
                QVERIFY2(qstrlen(e.what()) > 0, qPrintable(path));
            }
        }
    }
};

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestLogTail)
#include "test_log_tail.moc"
