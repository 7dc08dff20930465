// Running a child process while its output is handed over line by line.
#include "core/platform/streamed_process.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <stdexcept>

using namespace vintrell;

namespace {

// Only PATH is set, which is enough for the shell to find sleep and the other utilities the
// scripts call.
QProcessEnvironment sh_env() {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    return env;
}

// Runs the script through /bin/sh -c in the temp directory, appends each delivered line to lines
// and returns what run_process_streamed returns, the exit status; on_started is passed through
// untouched.
int run_sh(const QString& script, QStringList* lines,
           const std::function<void(const std::shared_ptr<ChildProcess>&)>& on_started = {}) {
    return run_process_streamed(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, QDir::tempPath(), sh_env(),
                                [lines](const QString& line) { lines->append(line); }, on_started);
}

}  // namespace

class StreamedProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a script, the lines expected in order and the status expected back; the
    // long-output row leaves its lines empty because lines_and_exit_status checks that row by
    // count and ends instead.
    void lines_and_exit_status_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("status");
        QTest::newRow("stdout and stderr merged in order")
            << "echo one; echo two >&2; echo three" << QStringList{"one", "two", "three"} << 0;
        // Empty and whitespace-only lines come through unchanged, neither dropped nor trimmed.
        QTest::newRow("empty lines and blanks kept") << "printf 'a\\n\\n  \\nb\\n'" << QStringList{"a", "", "  ", "b"} << 0;
        // The CR before each LF is removed together with the LF.
        QTest::newRow("CR LF line ends") << "printf 'a\\r\\nb\\r\\n'" << QStringList{"a", "b"} << 0;
        // A final line with no newline is still delivered once the output ends.
        QTest::newRow("last line without line end") << "printf 'a\\nlast'" << QStringList{"a", "last"} << 0;
        QTest::newRow("UTF-8 decoded") << QStringLiteral("printf '\\344\\275\\240\\345\\245\\275 \\303\\251\\n'")
                                       << QStringList{QStringLiteral("你好 é")} << 0;
        // The byte 0xFF never occurs in valid UTF-8, so it must come back as the replacement
        // character U+FFFD between a and b.
        QTest::newRow("undecodable bytes replaced")
            << "printf 'a\\377b\\n'" << QStringList{QStringLiteral("a\uFFFDb")} << 0;
        QTest::newRow("no output, exit status") << "exit 3" << QStringList{} << 3;
        // The shell kills itself with signal 9; the expected 137 is 128 + 9, the status reported
        // for a death by signal.
        QTest::newRow("ended by a signal") << "kill -9 $$" << QStringList{} << 137;
        QTest::newRow("long output") << "i=0; while [ $i -lt 5000 ]; do echo line$i; i=$((i+1)); done"
                                     << QStringList{} << 0;
    }

    void lines_and_exit_status() {
        QFETCH(QString, script);
        QFETCH(QStringList, lines);
        QFETCH(int, status);
        QStringList got;
        QCOMPARE(run_sh(script, &got), status);
        // For the 5000-line row, the count, the first line and the last line are compared instead
        // of the whole list.
        if (QByteArray(QTest::currentDataTag()) == "long output") {
            QCOMPARE(got.size(), 5000);
            QCOMPARE(got.first(), QStringLiteral("line0"));
            QCOMPARE(got.last(), QStringLiteral("line4999"));
            return;
        }
        QCOMPARE(got, lines);
    }

    void lines_arrive_while_the_process_runs() {
        QStringList got;
        std::shared_ptr<ChildProcess> child;
        bool running_at_first_line = false;
        run_process_streamed(
            QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo first; sleep 1; echo second")},
            QDir::tempPath(), sh_env(),
            [&](const QString& line) {
                // child is set only by the on_started callback, so this relies on that callback
                // running before any line arrives; the sleep 1 keeps the shell alive after the
                // first line, so has_exited must still be false if lines are handed over as they
                // come.
                if (got.isEmpty()) running_at_first_line = !child->has_exited();
                got.append(line);
            },
            [&](const std::shared_ptr<ChildProcess>& started) { child = started; });
        QCOMPARE(got, (QStringList{"first", "second"}));
        QVERIFY(running_at_first_line);
    }

    void ended_from_another_thread() {
        // What the owner of a worker does when the worker does not stop in time.
        std::shared_ptr<ChildProcess> child;
        // Atomics, because the worker thread writes these while the test thread polls them.
        std::atomic<bool> started{false};
        std::atomic<int> lines{0};
        // A plain int is enough: it is read only after the worker thread has been joined.
        int status = -1;
        std::unique_ptr<QThread> thread(test::create_thread([&] {
            status = run_process_streamed(
                QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo up; sleep 30")}, QDir::tempPath(),
                sh_env(), [&](const QString&) { ++lines; },
                [&](const std::shared_ptr<ChildProcess>& c) {
                    child = c;
                    started = true;
                });
        }));
        QElapsedTimer timer;
        timer.start();
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(started.load(), vintrell::test::kWaitMs);
        // Waiting for the line up ensures the shell is already in its sleep when kill is called
        // from this thread.
        QTRY_COMPARE_WITH_TIMEOUT(lines.load(), 1, vintrell::test::kWaitMs);
        child->kill();
        QVERIFY(test::join_thread(thread.get(), 10000));
        QCOMPARE(status, 137);
        // Far below the 30 s sleep, so the kill, not the script, ended the run.
        QVERIFY(timer.elapsed() < 20000);
    }

    // Requesting interruption of the thread that runs run_process_streamed must make the call
    // throw an exception whose message is Cancelled, and the child must have exited by the time
    // the call has unwound.
    void interruption_cancels() {
        std::shared_ptr<ChildProcess> child;
        std::atomic<bool> started{false};
        QString failure;
        QStringList got;
        std::unique_ptr<QThread> thread(test::create_thread([&] {
            try {
                run_sh(QStringLiteral("sleep 30"), &got, [&](const std::shared_ptr<ChildProcess>& c) {
                    child = c;
                    started = true;
                });
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
        }));
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(started.load(), vintrell::test::kWaitMs);
        // This sets only QThread's interruption flag and sends nothing to the child, so
        // run_process_streamed has to notice the flag while it waits.
        thread->requestInterruption();
        QVERIFY(test::join_thread(thread.get(), 10000));
        QCOMPARE(failure, QStringLiteral("Cancelled"));
        QVERIFY(child->has_exited());
    }

    // A program that cannot be started must throw std::runtime_error before any line callback
    // runs.
    void start_failure_throws() {
        QStringList got;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 run_process_streamed(QStringLiteral("/nonexistent/program"), {}, QDir::tempPath(),
                                                      sh_env(), [&](const QString& l) { got.append(l); }));
        QVERIFY(got.isEmpty());
    }
};

QTEST_GUILESS_MAIN(StreamedProcessTest)
#include "test_streamed_process.moc"
