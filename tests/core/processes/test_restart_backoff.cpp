/*
 * Checks RestartBackoff, whose on_exit takes the time of a process end in milliseconds and answers
 * with the wait in milliseconds before a restart, or no value to give up. From the rows, waits
 * double from 1000 ms up to 60000 ms, and a fifth end within 10 min gives up; recent_failures
 * reports the ends counted and reset clears them.
 */
#include "core/processes/restart_backoff.h"

#include <QTest>

using namespace vintrell;

// The clock is the test's: each row is a series of ends at given times and the waits
// (or -1 for giving up) the policy answers with.
class RestartBackoffTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void series_data() {
        QTest::addColumn<QList<qint64>>("ends");
        QTest::addColumn<QList<int>>("waits");
        constexpr qint64 s = 1000;
        constexpr qint64 min = 60 * s;
        QTest::newRow("doubling, then giving up at the fifth end within 10 min")
            << QList<qint64>{0, 2 * s, 5 * s, 10 * s, 20 * s} << QList<int>{1000, 2000, 4000, 8000, -1};
        QTest::newRow("ends 3 min apart never give up; the wait stops at 60 s")
            << QList<qint64>{0, 3 * min, 6 * min, 9 * min, 12 * min, 15 * min, 18 * min, 21 * min}
            << QList<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
        QTest::newRow("a quiet window starts over")
            << QList<qint64>{0, 1 * s, 15 * min} << QList<int>{1000, 2000, 1000};
        QTest::newRow("four quick ends, a fifth just outside the window of the first")
            << QList<qint64>{0, 1 * s, 2 * s, 3 * s, 10 * min} << QList<int>{1000, 2000, 4000, 8000, 16000};
    }
    void series() {
        QFETCH(QList<qint64>, ends);
        QFETCH(QList<int>, waits);
        RestartBackoff backoff;
        QList<int> got;
        // value_or(-1) turns giving up into -1, so each series can be compared as plain numbers.
        for (const qint64 at : ends) got.append(backoff.on_exit(at).value_or(-1));
        QCOMPARE(got, waits);
    }

    void reset_by_the_user_starts_over() {
        RestartBackoff backoff;
        // Ends at 0, 1, 2 and 3 s give four recent failures; after reset, the next end starts
        // again at 1000 ms with a count of 1.
        for (int i = 0; i < 4; ++i) backoff.on_exit(i * 1000);
        QCOMPARE(backoff.recent_failures(), 4);
        backoff.reset();
        QCOMPARE(backoff.on_exit(5000), std::optional<int>(1000));
        QCOMPARE(backoff.recent_failures(), 1);
    }
};

QTEST_GUILESS_MAIN(RestartBackoffTest)
#include "test_restart_backoff.moc"
