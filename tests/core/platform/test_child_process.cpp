/*
 * Exercises ChildProcess on POSIX: starting with a working directory, a replaced environment and
 * an appended output file, exit codes including death by signal, start errors, terminate and kill,
 * reaping when waited on from several threads or when the last handle goes, and reading output
 * through a pipe. It also checks that a descriptor the launcher holds without close-on-exec
 * reaches no child started by start, start_detached, run_process, or a raw posix_spawn using the
 * close actions from child_process_detail. Most tests run /bin/sh -c scripts through run_sh or
 * run_piped and read results back from a file or the pipe.
 */
#include "core/platform/child_process.h"
#include "core/platform/run_process.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vintrell;
using vintrell::test::InheritableDescriptor;
using vintrell::test::is_reaped;
using vintrell::test::read_file;
using vintrell::test::write_file;

namespace {

// Passes "sh" as $0 so extra arguments reach the script as $1 onward; an empty output leaves
// output_file empty.
std::shared_ptr<ChildProcess> run_sh(const QString& script, const QString& output = {}, const QStringList& extra = {}) {
    ChildProcessOptions options;
    options.program = QStringLiteral("/bin/sh");
    options.arguments = QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + extra;
    options.output_file = output;
    return ChildProcess::start(options);
}

}  // namespace

class ChildProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void output_environment_and_directory();
    void arguments_reach_the_child_verbatim();
    void exit_status_data();
    void exit_status();
    void start_failures_data();
    void start_failures();
    void terminate_kill_and_wait();
    void ignored_signals_are_not_inherited();
    void concurrent_use_reaps_once();
    void dropping_a_running_handle_kills_and_reaps();
    void children_get_only_standard_descriptors_data();
    void children_get_only_standard_descriptors();
    void output_through_a_pipe();
    void pipe_reads_time_out_and_end();
};

void ChildProcessTest::output_environment_and_directory() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("out.log"));
    write_file(log, "header\n");

    ChildProcessOptions options;
    options.program = QStringLiteral("/bin/sh");
    // cat ends at once because standard input gives end of file, so "stdin-closed" follows
    // directly.
    options.arguments = {QStringLiteral("-c"),
                         QStringLiteral("echo out; echo err >&2; pwd; echo \"[$FOO]\"; echo \"[${HOME-unset}]\"; "
                                        "cat; echo stdin-closed")};
    options.working_directory = dir.path();
    QProcessEnvironment env;
    env.insert(QStringLiteral("FOO"), QStringLiteral("a b é"));
    // PATH is given so the shell can find cat; HOME is left out on purpose and must print as
    // unset.
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    options.environment = env;
    options.output_file = log;
    auto child = ChildProcess::start(options);
    QVERIFY(child->wait(10000));
    QCOMPARE(child->exit_code(), std::optional<int>(0));

    // Appended after what the file held; the environment is exactly the one given.
    const QByteArray expected = "header\nout\nerr\n" + QFile::encodeName(QDir(dir.path()).canonicalPath()) +
                                "\n[a b \xc3\xa9]\n[unset]\nstdin-closed\n";
    // The temporary directory's path may pass through a symbolic link, so the expected pwd output
    // uses its canonical form, and FOO's é arrives UTF-8 encoded.
    QCOMPARE(read_file(log), expected);
}

void ChildProcessTest::arguments_reach_the_child_verbatim() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("out.log"));
    // The arguments hold quotes, $HOME, backticks, shell operators and an empty string; each must
    // reach printf unchanged, with no shell re-parsing them on the way.
    auto child = run_sh(QStringLiteral("printf '[%s]\\n' \"$@\""), log,
                        {QStringLiteral("a b"), QStringLiteral("$HOME"), QStringLiteral("\"q\" 'x'"), QString(),
                         QStringLiteral("`id`;|&")});
    QVERIFY(child->wait(10000));
    QCOMPARE(read_file(log), QByteArray("[a b]\n[$HOME]\n[\"q\" 'x']\n[]\n[`id`;|&]\n"));
}

void ChildProcessTest::exit_status_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("code");
    QTest::newRow("success") << "exit 0" << 0;
    QTest::newRow("failure") << "exit 3" << 3;
    // A child killed by a signal reports 128 plus the signal number, as shells do.
    QTest::newRow("killed by signal") << "kill -TERM $$" << 128 + SIGTERM;
}

void ChildProcessTest::exit_status() {
    QFETCH(QString, script);
    QFETCH(int, code);
    auto child = run_sh(script);
    QVERIFY(child->wait(10000));
    QVERIFY(child->has_exited());
    QCOMPARE(child->exit_code(), std::optional<int>(code));
    // is_reaped shows that wait collected the child and left no zombie.
    QVERIFY(is_reaped(child->pid()));
}

void ChildProcessTest::start_failures_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message");
    // Errors come from start itself as std::runtime_error with the system's error text and, where
    // one path is to blame, that path; for the missing directory only the prefix is fixed.
    QTest::newRow("missing program") << "/nonexistent/prog" << "" << "" << "No such file or directory: /nonexistent/prog";
    QTest::newRow("missing directory") << "/bin/true" << "/nonexistent/dir" << "" << "No such file or directory";
    QTest::newRow("unwritable output") << "/bin/true" << "" << "/nonexistent/dir/x.log"
                                       << "No such file or directory: /nonexistent/dir/x.log";
}

void ChildProcessTest::start_failures() {
    QFETCH(QString, program);
    QFETCH(QString, directory);
    QFETCH(QString, output);
    QFETCH(QString, message);
    ChildProcessOptions options;
    options.program = program;
    options.working_directory = directory;
    options.output_file = output;
    try {
        ChildProcess::start(options);
        QFAIL("start succeeded");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(message), e.what());
    }
}

void ChildProcessTest::terminate_kill_and_wait() {
    // exec makes sleep the child itself, so the signal goes straight to it rather than to a shell.
    auto polite = run_sh(QStringLiteral("exec sleep 30"));
    QVERIFY(!polite->has_exited());
    // While the child runs, a short wait times out and exit_code stays empty.
    QVERIFY(!polite->wait(50));
    QCOMPARE(polite->exit_code(), std::nullopt);
    polite->terminate();
    QVERIFY(polite->wait(10000));
    QCOMPARE(polite->exit_code(), std::optional<int>(128 + SIGTERM));

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("out.log"));
    // Waiting for "ready" makes sure the trap is installed before terminate is sent.
    auto stubborn = run_sh(QStringLiteral("trap '' TERM; echo ready; while :; do sleep 0.05; done"), log);
    QTRY_COMPARE_WITH_TIMEOUT(read_file(log), QByteArray("ready\n"), 10000);
    stubborn->terminate();
    // TERM is ignored, so the child is still alive after 300 ms until kill.
    QVERIFY(!stubborn->wait(300));
    stubborn->kill();
    QVERIFY(stubborn->wait(10000));
    QCOMPARE(stubborn->exit_code(), std::optional<int>(128 + SIGKILL));
    // Signals after the end are harmless no-ops.
    stubborn->terminate();
    stubborn->kill();
    QVERIFY(is_reaped(stubborn->pid()));
}

void ChildProcessTest::ignored_signals_are_not_inherited() {
    // The launcher may ignore SIGTERM or SIGPIPE itself; its children must not.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &previous);
    auto child = run_sh(QStringLiteral("exec sleep 30"));
    // The old disposition goes back right after start, so only the child's start saw SIGTERM
    // ignored.
    sigaction(SIGTERM, &previous, nullptr);
    child->terminate();
    QVERIFY(child->wait(10000));
    // The child still dies from SIGTERM, so start must have reset the ignored disposition.
    QCOMPARE(child->exit_code(), std::optional<int>(128 + SIGTERM));
}

void ChildProcessTest::concurrent_use_reaps_once() {
    auto child = run_sh(QStringLiteral("sleep 0.3"));
    std::atomic<int> saw_exit{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Thread 0 polls has_exited, thread 1 waits without limit and threads 2 and 3 wait with a
        // bound; all four must see exit code 0, so the status collected by whichever call reaps is
        // shared with the rest.
        threads.emplace_back([&, i] {
            if (i == 0) {
                while (!child->has_exited()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (i == 1) {
                child->wait(-1);
            } else {
                child->wait(20000);
            }
            if (child->exit_code() == std::optional<int>(0)) ++saw_exit;
        });
    }
    for (auto& t : threads) t.join();
    QCOMPARE(saw_exit.load(), 4);
    QVERIFY(is_reaped(child->pid()));
}

void ChildProcessTest::dropping_a_running_handle_kills_and_reaps() {
    // TERM is ignored, so releasing the last handle must still kill and reap the child without
    // relying on SIGTERM alone.
    auto child = run_sh(QStringLiteral("trap '' TERM; exec sleep 30"));
    const qint64 pid = child->pid();
    QVERIFY(!is_reaped(pid));
    // reset drops the only reference, so the handle's destructor runs here.
    child.reset();
    QVERIFY(is_reaped(pid));
}

void ChildProcessTest::children_get_only_standard_descriptors_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("started child") << "start";
    QTest::newRow("detached child") << "start_detached";
    QTest::newRow("QProcess child") << "run_process";
    // The last row calls add_close_actions_for_open_descriptors on posix_spawn actions directly,
    // outside ChildProcess.
    QTest::newRow("listing where the C library cannot close a range") << "listing";
}

// A descriptor the launcher holds without close-on-exec (here a pipe's write end, which
// would keep the pipe's reader from ever seeing its end) never reaches a child: the child
// lists its own descriptors and finds 0, 1 and 2 only.
void ChildProcessTest::children_get_only_standard_descriptors() {
    QFETCH(QString, way);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("fds"));
    // The shell lists /proc/$$/fd, its own descriptor table, and the final "end" marks a complete
    // listing, which the detached case polls for.
    const QString script = QStringLiteral("ls /proc/$$/fd; echo end");
    const InheritableDescriptor leaked;
    // F_GETFD returning 0 means the descriptor is open with FD_CLOEXEC clear, so only the
    // launcher's own closing can keep it from the child.
    QVERIFY(::fcntl(leaked.number(), F_GETFD) == 0);  // open, and not close-on-exec

    ChildProcessOptions options;
    options.program = QStringLiteral("/bin/sh");
    options.arguments = {QStringLiteral("-c"), script};
    options.output_file = out;
    if (way == QLatin1String("start")) {
        auto child = ChildProcess::start(options);
        QVERIFY(child->wait(10000));
    } else if (way == QLatin1String("start_detached")) {
        const qint64 pid = ChildProcess::start_detached(options);
        QVERIFY(pid > 0);
        // A detached child is not waited on here, so the test polls the file until the script's
        // last line appears.
        QTRY_VERIFY_WITH_TIMEOUT(read_file(out).endsWith("end\n"), 10000);
    } else if (way == QLatin1String("run_process")) {
        QFile log(out);
        QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Append));
        // run_process writes into the opened QFile and must return the child's exit status 0.
        QCOMPARE(run_process(options.program, options.arguments, dir.path(), QProcessEnvironment::systemEnvironment(), &log),
                 0);
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output is opened onto the file before the close actions run, and those must
        // spare descriptors 0, 1 and 2.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, QFile::encodeName(out).constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(child_process_detail::add_close_actions_for_open_descriptors(&actions));
        const QByteArray program = "/bin/sh", dash_c = "-c", text = script.toUtf8();
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(dash_c.constData()),
                        const_cast<char*>(text.constData()), nullptr};
        pid_t pid = 0;
        // environ hands the test's own environment to the raw spawn.
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        QCOMPARE(rc, 0);
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
    }
    QCOMPARE(read_file(out), QByteArray("0\n1\n2\nend\n"));
}

namespace {

// output_to_pipe sends the child's output into a pipe read back with read_output instead of into a
// file.
std::shared_ptr<ChildProcess> run_piped(const QString& script) {
    ChildProcessOptions options;
    options.program = QStringLiteral("/bin/sh");
    options.arguments = {QStringLiteral("-c"), script};
    options.output_to_pipe = true;
    return ChildProcess::start(options);
}

// Everything the child writes until the end of its output.
QByteArray read_all(ChildProcess& child) {
    QByteArray all;
    // Each call appends what arrived and returns true while the output is open; false means the
    // end, so the empty loop body just keeps reading.
    while (child.read_output(all, 10000)) {
    }
    return all;
}

}  // namespace

void ChildProcessTest::output_through_a_pipe() {
    // Both streams in one pipe, in the order written; more than one chunk arrives whole.
    auto child = run_piped(QStringLiteral("echo out; echo err >&2; head -c 200000 /dev/zero | tr '\\0' x; echo; cat"));
    // cat ends immediately because standard input gives end of file, so the script finishes after
    // the echo.
    const QByteArray all = read_all(*child);
    QCOMPARE(all.left(8), QByteArray("out\nerr\n"));
    // 8 bytes of "out\nerr\n", 200000 x's and the newline from the bare echo.
    QCOMPARE(all.size(), 8 + 200000 + 1);
    QCOMPARE(all.count('x'), 200000);
    QVERIFY(child->wait(10000));
    QCOMPARE(child->exit_code(), std::optional<int>(0));
    // After the end, and on a handle started without a pipe, reading gives the end at once.
    QByteArray more;
    QVERIFY(!child->read_output(more, 1000));
    QVERIFY(more.isEmpty());
    auto unpiped = run_sh(QStringLiteral("exit 0"));
    QVERIFY(!unpiped->read_output(more, -1));
}

void ChildProcessTest::pipe_reads_time_out_and_end() {
    // Silence is a time-out that keeps the output open.
    auto quiet = run_piped(QStringLiteral("trap '' TERM; echo ready; exec sleep 30"));
    QByteArray seen;
    QVERIFY(quiet->read_output(seen, 10000));
    QCOMPARE(seen, QByteArray("ready\n"));
    QElapsedTimer timer;
    timer.start();
    // A time-out with no data returns true and leaves seen untouched; the 90 ms bound leaves slack
    // for timer granularity on a 100 ms wait.
    QVERIFY(quiet->read_output(seen, 100));
    QVERIFY(timer.elapsed() >= 90);
    QCOMPARE(seen, QByteArray("ready\n"));

    // A reader blocked on one thread is ended by a kill from another.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        quiet->kill();
    });
    // read_output returns false once the kill ends the child and its write end closes, long before
    // the 20 s limit.
    QVERIFY(!quiet->read_output(seen, 20000));
    killer.join();
    QVERIFY(quiet->wait(10000));

    // A child left behind keeps the pipe open after the process ended; closing our end
    // ends the reading without waiting for it.
    auto parent = run_piped(QStringLiteral("sleep 5 & echo started"));
    QByteArray line;
    QVERIFY(parent->read_output(line, 10000));
    QVERIFY(parent->wait(10000));
    // After the shell exited, a short read still times out with true, because the background sleep
    // holds the pipe open.
    QVERIFY(parent->read_output(line, 100));
    parent->close_output();
    // close_output drops the launcher's read end, and the next read reports the end at once.
    QVERIFY(!parent->read_output(line, 100));
}

QTEST_GUILESS_MAIN(ChildProcessTest)
#include "test_child_process.moc"
