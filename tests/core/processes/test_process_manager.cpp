/*
 * Checks ProcessManager end to end with real Node.js gateways built from a fixture release. init
 * gives each test a fresh temporary base directory and installs the machine's Node.js as the
 * runtime, and cleanup stops every instance before deleting that base. Each instance is a copy of
 * the fixture with its own free port written to its instance env, and VINTRELL_FIXTURE_* entries
 * switch the fixture's behaviour per instance. Results are checked through the returned
 * ChildProcess (pid reaped, exit code), HTTP requests to the gateway's port, and the instance log,
 * whose start header and single stopped trailer are compared byte for byte.
 */
#include "core/instances/instance_env.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "fixtures/node_dist.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <atomic>
#include <barrier>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <cerrno>
#include <sys/wait.h>

using namespace vintrell;
using vintrell::test::copy_tree;
using vintrell::test::free_port;
using vintrell::test::is_reaped;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

// The trailer written when an instance stops; tests count it to prove each stop is logged exactly
// once and last.
const QByteArray STOPPED_LINE = "===== Instance runtime stopped =====\n";


// The machine's Node.js as the default installed runtime; gives its node program, empty without one.
QString install_node_runtime() {
    // install_runtime answers with the installed version, or empty without Node.js; the node path
    // is built under BASE_DIR, so the base directory must already be set.
    const QString version = vintrell::test::NodeDist::install_runtime();
    if (version.isEmpty()) return {};
    return Config::BASE_DIR() + QStringLiteral("/runtime/node-") + version + QStringLiteral("/bin/node");
}

// Answers a GET on the gateway: the whole HTTP response, empty when nothing answers.
QByteArray http_get(int port, const QByteArray& target) {
    // Gives an empty response when no connection is made within 5 s.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!socket.waitForConnected(5000)) return {};
    // An HTTP/1.0 request, so the server closes the connection after answering, which ends the
    // read loop below.
    socket.write("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray response;
    while (socket.waitForReadyRead(5000)) response += socket.readAll();
    // The final readAll takes any bytes that arrived together with the close.
    return response + socket.readAll();
}

}  // namespace

class ProcessManagerTest : public QObject {
    Q_OBJECT

private:
    // Created anew in init and reset in cleanup, only after all instances have been stopped.
    std::unique_ptr<TempBase> base_;
    // Path of the installed node program; the start header in the log must name it exactly.
    QString node_;

    // A copy of the test release as instance `name` with its own port.
    QString make_instance(const QString& name, int port) {
        const QString path = Config::get_instance_path(name);
        copy_tree(QStringLiteral(VINTRELL_FIXTURES_DIR "/release"), path);
        // The gateway's --port argument is expected to equal this VINTRELL_PORT value, as
        // start_serve_and_stop checks.
        InstanceEnv::set_instance_env_entry(path, QStringLiteral("VINTRELL_PORT"), QString::number(port));
        return path;
    }
    // Reads the whole log file again on every call, so callers always see the latest content.
    QByteArray log_of(const QString& name) { return read_file(Config::get_log_file(name)); }
    // Waits until the log tells that the gateway started `count` times is listening.
    bool wait_listening(const QString& name, int count = 1) {
        QElapsedTimer timer;
        timer.start();
        // Counts every listening on in the log, which keeps earlier runs, so a restarted instance
        // needs count 2; polls every 20 ms and gives up after 15 s.
        while (log_of(name).count("listening on") < count) {
            if (timer.elapsed() > 15000) return false;
            QTest::qWait(20);
        }
        return true;
    }

private Q_SLOTS:
    void init() {
        base_ = std::make_unique<TempBase>();
        // A space in the base directory puts one in the program path of the command.
        Config::set_base_dir(base_->file(QStringLiteral("base dir")));
        node_ = install_node_runtime();
        // A skip in init skips the test function it precedes.
        if (node_.isEmpty()) QSKIP("Node.js is not installed");
    }
    void cleanup() {
        // Stopping comes before the reset, so the temporary base is deleted only after its
        // gateways are stopped.
        ProcessManager::stop_all_instances();
        base_.reset();
    }

    void start_serve_and_stop();
    void exit_by_itself_is_reported_once();
    void ignored_termination_is_killed_after_timeout();
    void restart_after_unnoticed_exit_replaces_entries();
    void start_failures_data();
    void start_failures();
    void status_queries_while_other_threads_stop();
    void two_threads_each_run_their_own_gateway();
    void listing_sorted_without_case();
    void listing_creates_missing_directory();
    void stop_all_stops_every_gateway();
    void gateway_gets_no_inherited_descriptor();
    void stop_ends_what_the_gateway_started();
    void stop_all_gives_stubborn_gateways_their_time_together();
};

// The gateway's children are not ended by the gateway itself: only a stop that reaches its
// whole process group ends them.
void ProcessManagerTest::stop_ends_what_the_gateway_started() {
    const QString path = make_instance(QStringLiteral("parent"), free_port());
    // With this entry set to 2, the fixture starts two children and logs each pid as [gateway]
    // started child N, which the regular expression below captures.
    InstanceEnv::set_instance_env_entry(path, QStringLiteral("VINTRELL_FIXTURE_GATEWAY_CHILDREN"), "2");
    auto process = ProcessManager::start_instance(QStringLiteral("parent"), path);
    QVERIFY(wait_listening(QStringLiteral("parent")));
    QList<qint64> children;
    static const QRegularExpression started(QStringLiteral("\\[gateway\\] started child (\\d+)"));
    for (auto it = started.globalMatch(QString::fromUtf8(log_of(QStringLiteral("parent")))); it.hasNext();)
        children.append(it.next().captured(1).toLongLong());
    QCOMPARE(children.size(), 2);
    // Both children are alive before the stop, so their later absence shows the stop ended them.
    for (const qint64 child : children) QVERIFY(vintrell::test::process_running(child));

    ProcessManager::stop_instance(QStringLiteral("parent"));
    // stop_instance has returned, so the gateway must already be reaped; its children are polled
    // for up to 5 s instead.
    QVERIFY(is_reaped(process->pid()));
    for (const qint64 child : children)
        QTRY_VERIFY2_WITH_TIMEOUT(!vintrell::test::process_running(child),
                                  qPrintable(QStringLiteral("child %1 still runs").arg(child)), 5000);
}

// Three gateways that ignore SIGTERM: asked together, killed together after one grace time.
void ProcessManagerTest::stop_all_gives_stubborn_gateways_their_time_together() {
    const QStringList names{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")};
    std::vector<std::shared_ptr<ChildProcess>> processes;
    for (const QString& name : names) {
        const QString path = make_instance(name, free_port());
        // Every one of the three gateways ignores SIGTERM, so each of them can only end by a kill
        // after the grace time.
        InstanceEnv::set_instance_env_entry(path, QStringLiteral("VINTRELL_FIXTURE_GATEWAY_IGNORE_SIGTERM"), "1");
        processes.push_back(ProcessManager::start_instance(name, path));
    }
    // All three must be listening, so the stop meets fully started gateways.
    for (const QString& name : names) QVERIFY(wait_listening(name));

    QElapsedTimer timer;
    timer.start();
    ProcessManager::stop_all_instances();
    const qint64 elapsed = timer.elapsed();
    // One after the other would take three grace times.
    QVERIFY2(elapsed >= ProcessManager::STOP_TIMEOUT_MS && elapsed < 2 * ProcessManager::STOP_TIMEOUT_MS,
             qPrintable(QString::number(elapsed)));
    for (const auto& process : processes) {
        QVERIFY(is_reaped(process->pid()));
        // 128 + SIGKILL, that is 137, is how exit_code reports an end by signal 9.
        QCOMPARE(process->exit_code(), std::optional<int>(128 + SIGKILL));
    }
    for (const QString& name : names) {
        QCOMPARE(ProcessManager::get_status(name), ProcessManager::STATUS_STOPPED);
        // The log shows the SIGTERM was received and ignored before the kill, and the stopped
        // trailer is still the last thing written.
        QVERIFY(log_of(name).contains("[gateway] ignoring SIGTERM\n"));
        QVERIFY(log_of(name).endsWith(STOPPED_LINE));
    }
}

// The launcher may hold descriptors without close-on-exec (inherited from its own parent);
// a gateway runs for hours and must not keep any of them open.
void ProcessManagerTest::gateway_gets_no_inherited_descriptor() {
    // Held open for the whole test, so it exists in this process while the gateway is spawned.
    const vintrell::test::InheritableDescriptor leaked;
    const QString path = make_instance(QStringLiteral("alpha"), free_port());
    auto process = ProcessManager::start_instance(QStringLiteral("alpha"), path);
    QVERIFY(wait_listening(QStringLiteral("alpha")));
    const QList<int> open = vintrell::test::open_descriptors(process->pid());
    // The first three descriptors must be stdin, stdout and stderr; other descriptors the gateway
    // opens itself are allowed, so only the leaked number is checked as absent.
    QCOMPARE(open.mid(0, 3), QList<int>({0, 1, 2}));
    QVERIFY2(!open.contains(leaked.number()), qPrintable(QStringLiteral("open in the gateway: %1").arg(leaked.number())));
}

void ProcessManagerTest::start_serve_and_stop() {
    const int port = free_port();
    const QString path = make_instance(QStringLiteral("alpha"), port);
    // The log is seeded first to check that a start appends; the expected header begins with this
    // text and then a blank line.
    write_file(Config::get_log_file(QStringLiteral("alpha")), "earlier block\n");

    auto process = ProcessManager::start_instance(QStringLiteral("alpha"), path);
    // Running is reported right after start_instance returns, before the gateway listens.
    QCOMPARE(ProcessManager::get_status(QStringLiteral("alpha")), ProcessManager::STATUS_RUNNING);
    QVERIFY(ProcessManager::has_running_instances());
    QVERIFY(wait_listening(QStringLiteral("alpha")));

    const QByteArray page = http_get(port, "/");
    QVERIFY2(page.startsWith("HTTP/1.1 200") && page.contains("Vintrell Gateway"), page.constData());
    const QByteArray env = http_get(port, "/env");
    // The token stored in the instance env must reach the gateway's environment unchanged, as
    // reported by its /env page.
    const QString token = *InstanceEnv::get_instance_env_value(path, QStringLiteral("VINTRELL_GATEWAY_TOKEN"));
    QVERIFY2(env.contains("\"VINTRELL_GATEWAY_TOKEN\":\"" + token.toUtf8() + "\""), env.constData());
    // The gateway's argv must carry the port from the instance env followed by the fixed flags.
    QVERIFY(env.contains("\"argv\":[\"gateway\",\"--port\",\"" + QByteArray::number(port) +
                         "\",\"--verbose\",\"--allow-unconfigured\"]"));

    ProcessManager::stop_instance(QStringLiteral("alpha"));
    // stop_instance returns only after the gateway has exited and been reaped.
    QVERIFY(is_reaped(process->pid()));
    QCOMPARE(ProcessManager::get_status(QStringLiteral("alpha")), ProcessManager::STATUS_STOPPED);
    QVERIFY(!ProcessManager::has_running_instances());
    // Stopping again is no error and writes nothing more.
    ProcessManager::stop_instance(QStringLiteral("alpha"));

    // The runtime environment InstanceEnv computes for the instance is used to predict the header
    // lines.
    const QProcessEnvironment runtime = InstanceEnv::get_runtime_env(path, QStringLiteral("alpha"));
    // Expected start header: the cwd, the command with the node path unquoted despite the space in
    // the base directory, the runtime bins with uv and python empty, and PATH cut to its first 600
    // characters.
    const QByteArray header = "earlier block\n\n===== Instance runtime started =====\n"
                              "cwd: " + path.toUtf8() + "\n"
                              "command: " + node_.toUtf8() + " vintrell.mjs gateway --port " +
                              QByteArray::number(port) + " --verbose --allow-unconfigured\n"
                              "runtime node bin: " + runtime.value("VINTRELL_RUNTIME_NODE_BIN").toUtf8() + "\n"
                              "runtime uv bin: \n"
                              "runtime python bin: \n"
                              "PATH preview: " + runtime.value("PATH").left(600).toUtf8() + "\n";
    const QByteArray log = log_of(QStringLiteral("alpha"));
    QVERIFY2(log.startsWith(header), log.constData());
    QVERIFY(log.contains("[gateway] GET /env\n"));
    QVERIFY(log.contains("[gateway] received SIGTERM, shutting down\n"));
    QVERIFY(log.endsWith(STOPPED_LINE));
    // Exactly one trailer, although stop_instance was called twice.
    QCOMPARE(log.count(STOPPED_LINE), 1);
}

void ProcessManagerTest::exit_by_itself_is_reported_once() {
    const QString path = make_instance(QStringLiteral("brief"), free_port());
    // The fixture exits by itself after 200 ms, with the status set by the next entry.
    InstanceEnv::set_instance_env_entry(path, QStringLiteral("VINTRELL_FIXTURE_GATEWAY_EXIT_AFTER_MS"), "200");
    InstanceEnv::set_instance_env_entry(path, QStringLiteral("VINTRELL_FIXTURE_GATEWAY_EXIT_CODE"), "3");
    auto process = ProcessManager::start_instance(QStringLiteral("brief"), path);

    QString status;
    QElapsedTimer timer;
    timer.start();
    // Polls every 20 ms until the status leaves Running, for at most 15 s.
    while ((status = ProcessManager::get_status(QStringLiteral("brief"))) == ProcessManager::STATUS_RUNNING &&
           timer.elapsed() < 15000)
        QTest::qWait(20);
    QCOMPARE(status, ProcessManager::STATUS_EXITED);
    // Exited is reported once; the next query already answers Stopped.
    QCOMPARE(ProcessManager::get_status(QStringLiteral("brief")), ProcessManager::STATUS_STOPPED);
    QCOMPARE(process->exit_code(), std::optional<int>(3));
    // No stop was asked for, yet the process must be reaped.
    QVERIFY(is_reaped(process->pid()));

    const QByteArray log = log_of(QStringLiteral("brief"));
    QVERIFY(log.contains("[gateway] exiting by itself with status 3\n"));
    QVERIFY(log.endsWith(STOPPED_LINE));
    QCOMPARE(log.count(STOPPED_LINE), 1);
}

void ProcessManagerTest::ignored_termination_is_killed_after_timeout() {
    const QString path = make_instance(QStringLiteral("stubborn"), free_port());
    InstanceEnv::set_instance_env_entry(path, QStringLiteral("VINTRELL_FIXTURE_GATEWAY_IGNORE_SIGTERM"), "1");
    auto process = ProcessManager::start_instance(QStringLiteral("stubborn"), path);
    QVERIFY(wait_listening(QStringLiteral("stubborn")));

    QElapsedTimer timer;
    timer.start();
    ProcessManager::stop_instance(QStringLiteral("stubborn"));
    const qint64 elapsed = timer.elapsed();
    // stop_instance blocks at least the grace time before killing, with up to 3 s of slack allowed
    // above it.
    QVERIFY2(elapsed >= ProcessManager::STOP_TIMEOUT_MS && elapsed < ProcessManager::STOP_TIMEOUT_MS + 3000,
             qPrintable(QString::number(elapsed)));
    QVERIFY(is_reaped(process->pid()));
    QCOMPARE(process->exit_code(), std::optional<int>(128 + SIGKILL));
    QCOMPARE(ProcessManager::get_status(QStringLiteral("stubborn")), ProcessManager::STATUS_STOPPED);
    const QByteArray log = log_of(QStringLiteral("stubborn"));
    QVERIFY(log.contains("[gateway] ignoring SIGTERM\n"));
    QVERIFY(log.endsWith(STOPPED_LINE));
    QCOMPARE(log.count(STOPPED_LINE), 1);
}

void ProcessManagerTest::restart_after_unnoticed_exit_replaces_entries() {
    const int port = free_port();
    const QString path = make_instance(QStringLiteral("again"), port);
    // This first run exits by itself after 100 ms, and the manager is never asked to stop it.
    InstanceEnv::set_instance_env_entry(path, QStringLiteral("VINTRELL_FIXTURE_GATEWAY_EXIT_AFTER_MS"), "100");
    auto first = ProcessManager::start_instance(QStringLiteral("again"), path);
    // Waiting on the handle directly, so the exit is not noticed through the manager.
    QVERIFY(first->wait(15000));

    // The entry is removed, so the second run stays up.
    InstanceEnv::delete_instance_env_entry(path, QStringLiteral("VINTRELL_FIXTURE_GATEWAY_EXIT_AFTER_MS"));
    // The start must replace the old entries rather than fail with already running.
    auto second = ProcessManager::start_instance(QStringLiteral("again"), path);
    QVERIFY(second != first);
    QVERIFY(is_reaped(first->pid()));
    QCOMPARE(ProcessManager::get_status(QStringLiteral("again")), ProcessManager::STATUS_RUNNING);
    // The log keeps the first run's listening line, so two are needed.
    QVERIFY(wait_listening(QStringLiteral("again"), 2));
    QVERIFY(http_get(port, "/").startsWith("HTTP/1.1 200"));

    ProcessManager::stop_instance(QStringLiteral("again"));
    const QByteArray log = log_of(QStringLiteral("again"));
    // The replaced gateway's log was closed without a stopped line.
    QCOMPARE(log.count("===== Instance runtime started ====="), 2);
    QCOMPARE(log.count(STOPPED_LINE), 1);
    QVERIFY(log.endsWith(STOPPED_LINE));
}

// Each row names a situation that start_failures prepares and the exact error message expected; %1
// stands for the instance path.
void ProcessManagerTest::start_failures_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("already running") << "running" << "Instance 'beta' is already running.";
    QTest::newRow("no entry script") << "no-script" << "vintrell CLI entry not found at %1/vintrell.mjs.";
    QTest::newRow("no node runtime") << "no-node" << "node not found in configured runtime Node environment";
}

void ProcessManagerTest::start_failures() {
    QFETCH(QString, situation);
    QFETCH(QString, message);
    const QString name = QStringLiteral("beta");
    const QString path = make_instance(name, free_port());
    std::shared_ptr<ChildProcess> running;
    // running is non-null only in the already-running case, which decides the status expected
    // afterwards.
    if (situation == QLatin1String("running")) running = ProcessManager::start_instance(name, path);
    if (situation == QLatin1String("no-script")) QFile::remove(path + QStringLiteral("/vintrell.mjs"));
    if (situation == QLatin1String("no-node")) {
        // Clearing the default runtime setting and deleting every installed runtime leaves no node
        // to find.
        Config::set_setting("default_runtime_node", nullptr);
        QDir(Config::BASE_DIR() + QStringLiteral("/runtime")).removeRecursively();
    }
    // The log is snapshotted so a failed start can be shown to write nothing to it.
    const QByteArray log_before = log_of(name);

    try {
        ProcessManager::start_instance(name, path);
        // Reached only if start_instance did not throw.
        QFAIL("start succeeded");
    } catch (const std::runtime_error& e) {
        // The message is copied before %1 is replaced by the instance path.
        QCOMPARE(QString::fromUtf8(e.what()), QString(message).replace(QLatin1String("%1"), path));
    }
    // A failed start leaves the status as it was: Running when an earlier start is still up,
    // otherwise Stopped.
    QCOMPARE(ProcessManager::get_status(name), running ? ProcessManager::STATUS_RUNNING : ProcessManager::STATUS_STOPPED);
    QCOMPARE(log_of(name), log_before);
}

void ProcessManagerTest::status_queries_while_other_threads_stop() {
    // Three threads stop the same instance at once while two others query; one stop must do the
    // work and log it, and a requested stop must never be reported as Exited.
    const QString name = QStringLiteral("shared");
    const QString path = make_instance(name, free_port());
    auto process = ProcessManager::start_instance(name, path);
    QVERIFY(wait_listening(name));

    std::atomic<bool> done{false};
    // Touched only by the watcher thread and read after it is joined.
    std::set<QString> seen;
    std::thread watcher([&] {
        while (!done) seen.insert(ProcessManager::get_status(name));
        // One last query after done, so seen holds the state after all stops have finished.
        seen.insert(ProcessManager::get_status(name));
    });
    std::thread other_watcher([&] {
        while (!done) ProcessManager::has_running_instances();
    });
    std::vector<std::thread> stoppers;
    for (int i = 0; i < 3; ++i) stoppers.emplace_back([&] { ProcessManager::stop_instance(name); });
    for (auto& t : stoppers) t.join();
    done = true;
    watcher.join();
    other_watcher.join();

    QVERIFY(is_reaped(process->pid()));
    // seen must contain Stopped, which the query made after done guarantees once all stops are
    // finished.
    QVERIFY(seen.count(ProcessManager::STATUS_STOPPED));
    QVERIFY(!seen.count(ProcessManager::STATUS_EXITED));
    QCOMPARE(ProcessManager::get_status(name), ProcessManager::STATUS_STOPPED);
    const QByteArray log = log_of(name);
    QCOMPARE(log.count(STOPPED_LINE), 1);
    QVERIFY(log.endsWith(STOPPED_LINE));
}

// Two threads, each starting, querying and stopping a gateway of its own, share nothing but
// the manager's table: under ThreadSanitizer this shows a table access left unlocked. The
// two stops of a round run side by side, and neither thread goes on before both are done,
// so that nothing else orders their table updates.
void ProcessManagerTest::two_threads_each_run_their_own_gateway() {
    const QStringList names{QStringLiteral("left"), QStringLiteral("right")};
    QStringList paths;
    for (const QString& name : names) paths << make_instance(name, free_port());
    constexpr int kRounds = 2;
    // Each thread writes only its own side's entry, and the test thread reads these only after
    // joining.
    std::vector<std::shared_ptr<ChildProcess>> processes[2];
    QStringList failures[2];
    // The first barrier makes the two stops start together; the second keeps both status checks
    // until both stops are done.
    std::barrier both_started(2);
    std::barrier both_stopped(2);
    std::vector<std::thread> threads;
    for (int side = 0; side < 2; ++side) {
        threads.emplace_back([&, side] {
            const QString& name = names.at(side);
            for (int round = 0; round < kRounds; ++round) {
                try {
                    processes[side].push_back(ProcessManager::start_instance(name, paths.at(side)));
                } catch (const std::exception& e) {
                    failures[side] << QString::fromUtf8(e.what());
                    // Leaving both barriers lets the other thread go on instead of waiting forever
                    // for a partner that has returned.
                    both_started.arrive_and_drop();
                    both_stopped.arrive_and_drop();
                    return;
                }
                // Failures are collected in a list and checked on the test thread after the join.
                if (ProcessManager::get_status(name) != ProcessManager::STATUS_RUNNING) failures[side] << name + QStringLiteral(" not running");
                // The result is ignored; the call only touches the table while the other thread
                // does.
                ProcessManager::has_running_instances();
                both_started.arrive_and_wait();
                ProcessManager::stop_instance(name);
                both_stopped.arrive_and_wait();
                if (ProcessManager::get_status(name) != ProcessManager::STATUS_STOPPED) failures[side] << name + QStringLiteral(" not stopped");
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (int side = 0; side < 2; ++side) {
        QVERIFY2(failures[side].isEmpty(), qPrintable(failures[side].join(QStringLiteral("; "))));
        QCOMPARE(processes[side].size(), std::size_t(kRounds));
        for (const auto& process : processes[side]) QVERIFY(is_reaped(process->pid()));
        // One trailer per round, kRounds in all.
        QCOMPARE(log_of(names.at(side)).count(STOPPED_LINE), kRounds);
    }
    QVERIFY(!ProcessManager::has_running_instances());
}

void ProcessManagerTest::listing_sorted_without_case() {
    // The instances directory gets four plain directories, a regular file, a dangling link, a link
    // to a and a started instance b2; only directories and the link to a directory are expected in
    // the listing.
    for (const char* name : {"B", "a", "C", ".hidden"}) QDir().mkpath(Config::get_instance_path(QString::fromLatin1(name)));
    write_file(Config::INSTANCES_DIR() + QStringLiteral("/plain-file"), "x");
    QFile::link(QStringLiteral("/nonexistent/target"), Config::INSTANCES_DIR() + QStringLiteral("/dangling-link"));
    QFile::link(Config::get_instance_path(QStringLiteral("a")), Config::INSTANCES_DIR() + QStringLiteral("/A-link"));
    const QString path = make_instance(QStringLiteral("b2"), free_port());
    // The returned handle is dropped; cleanup stops b2.
    ProcessManager::start_instance(QStringLiteral("b2"), path);

    const QList<InstanceListing> listing = ProcessManager::get_all_instances();
    QStringList names, statuses;
    for (const InstanceListing& item : listing) {
        names << item.name;
        statuses << item.status;
        // Even for A-link, the path is get_instance_path(name), not the link's target.
        QCOMPARE(item.path, Config::get_instance_path(item.name));
    }
    // Sorted without case: .hidden comes first, a comes before A-link as its prefix, and B comes
    // before b2.
    QCOMPARE(names, (QStringList{".hidden", "a", "A-link", "B", "b2", "C"}));
    QCOMPARE(statuses, (QStringList{"Stopped", "Stopped", "Stopped", "Stopped", "Running", "Stopped"}));
}

void ProcessManagerTest::listing_creates_missing_directory() {
    // A fresh base has no instances directory; listing returns nothing and creates it.
    QVERIFY(!QFileInfo::exists(Config::INSTANCES_DIR()));
    QVERIFY(ProcessManager::get_all_instances().isEmpty());
    QVERIFY(QFileInfo(Config::INSTANCES_DIR()).isDir());
}

void ProcessManagerTest::stop_all_stops_every_gateway() {
    std::vector<std::shared_ptr<ChildProcess>> processes;
    for (const QString& name : {QStringLiteral("one"), QStringLiteral("two")})
        processes.push_back(ProcessManager::start_instance(name, make_instance(name, free_port())));
    // No wait for listening, so stop_all_instances may meet gateways that are still starting.
    QVERIFY(ProcessManager::has_running_instances());
    ProcessManager::stop_all_instances();
    QVERIFY(!ProcessManager::has_running_instances());
    for (const auto& process : processes) QVERIFY(is_reaped(process->pid()));
    for (const QString& name : {QStringLiteral("one"), QStringLiteral("two")}) {
        QCOMPARE(ProcessManager::get_status(name), ProcessManager::STATUS_STOPPED);
        QVERIFY(log_of(name).endsWith(STOPPED_LINE));
    }
}

QTEST_GUILESS_MAIN(ProcessManagerTest)
#include "test_process_manager.moc"
