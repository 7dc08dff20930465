// The last lines of a text file, read from its end.
#include "support/test_support.h"
#include "ui/panels/text_tail.h"

#include <QTemporaryDir>
#include <QTest>

using namespace vintrell;
using vintrell::test::write_file;

class TextTailTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void last_lines_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("expected");

        QByteArray numbered;
        QStringList last_2000;
        for (int i = 1; i <= 5000; ++i) {
            numbered += "line number " + QByteArray::number(i) + "\n";
            if (i > 3000) last_2000 << QStringLiteral("line number %1").arg(i);
        }

        QTest::newRow("fewer lines than asked") << QByteArray("a\nb\n") << 20 << QStringList{"a", "b"};
        QTest::newRow("no final line end") << QByteArray("a\nb\nc") << 2 << QStringList{"b", "c"};
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\nc\r\n") << 2 << QStringList{"b", "c"};
        // Blank lines before the first text line are dropped; a blank line between text lines
        // stays as "".
        QTest::newRow("blank lines inside kept, leading dropped")
            << QByteArray("\n\nx\n\ny\n") << 20 << QStringList{"x", "", "y"};
        QTest::newRow("many blocks back") << numbered << 2000 << last_2000;
        // Bytes are decoded as UTF-8: these six bytes are the two characters expected.
        QTest::newRow("UTF-8") << QByteArray("\xe6\x97\xa5\xe5\xbf\x97\n") << 1 << QStringList{QStringLiteral("日志")};
        QTest::newRow("empty file") << QByteArray() << 5 << QStringList{};
        // A count of 0 gives an empty list even when the file has lines.
        QTest::newRow("nothing asked") << QByteArray("a\n") << 0 << QStringList{};
    }

    void last_lines() {
        QFETCH(QByteArray, content);
        QFETCH(int, count);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        write_file(dir.filePath("log"), content);
        QCOMPARE(vintrell::last_lines(dir.filePath("log"), count), expected);
    }

    void reads_no_more_than_allowed() {
        QTemporaryDir dir;
        // A line longer than the limit: the part that was read began in its middle.
        write_file(dir.filePath("log"), "first\n" + QByteArray(300 * 1024, 'x') + "\nlast\n");
        // With a limit of 256 KiB, the read covers "last" and the end of the 300 KiB run of x's.
        // That broken line is dropped and "first" is never reached, so only one line comes back
        // although three were asked for.
        QCOMPARE(vintrell::last_lines(dir.filePath("log"), 3, 256 * 1024), QStringList{"last"});
        // A file that does not exist gives an empty list.
        QVERIFY(vintrell::last_lines(dir.filePath("missing"), 3).isEmpty());
    }
};

QTEST_MAIN(TextTailTest)
#include "test_text_tail.moc"
