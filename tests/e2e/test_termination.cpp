// The launcher ended by the system (kill, Ctrl+C, log-out) takes the same way out as Quit:
// the real program, started on a base directory of its own, stops the gateway it started.
#include "core/instances/instance_env.h"
#include "core/settings/config.h"
#include "fixtures/node_dist.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

using namespace vintrell;
using vintrell::test::copy_tree;
using vintrell::test::free_port;
using vintrell::test::http_get;
using vintrell::test::read_file;
using vintrell::test::TempBase;

// Each data row runs this whole body once, with its own base directory, launcher process and
// gateway, so the three signals never share state.
class TerminationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ended_by_the_system_stops_the_gateway_data() {
        QTest::addColumn<int>("signal_number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void ended_by_the_system_stops_the_gateway() {
        QFETCH(int, signal_number);
        // TempBase points Config at the new directory, so the Config calls below write the
        // settings and instance files that the copied launcher reads when it starts.
        TempBase base;
        // The program keeps all its storage beside itself: a copy of it in the base directory.
        copy_tree(QStringLiteral(VINTRELL_APP_DIR), base.path());
        const QString program = base.file(QStringLiteral("vintrell-launcher"));
        QVERIFY(QFileInfo(program).isExecutable());
        // An empty result from install_runtime is taken as "no Node.js", and the test skips
        // instead of failing before any instance is made.
        if (vintrell::test::NodeDist::install_runtime().isEmpty()) QSKIP("Node.js is not installed");

        const int port = free_port();
        const QString instance = Config::get_instance_path(QStringLiteral("alpha"));
        copy_tree(QStringLiteral(VINTRELL_FIXTURES_DIR "/release"), instance);
        // The gateway listens on this port, and the /env request below reaches it there.
        InstanceEnv::set_instance_env_entry(instance, QStringLiteral("VINTRELL_PORT"), QString::number(port));
        // With no update check the launcher needs no network; the other two settings make it start
        // the "alpha" gateway by itself, with no window click.
        Config::set_setting("check_updates", false);
        Config::set_setting("launch_sample_on_startup", true);
        Config::set_setting("startup_sample_instance", "alpha");

        QProcess launcher;
        launcher.setProgram(program);
        launcher.setWorkingDirectory(base.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        launcher.setProcessEnvironment(env);
        // Standard output is kept by QProcess and never read, while standard error goes straight
        // to the test's own, so launcher messages appear in the test log.
        launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher.start();
        QVERIFY(launcher.waitForStarted(10000));

        // http_get keeps asking for up to 30 s while the gateway starts; parsing without
        // exceptions turns an empty or malformed answer into a non-object, which the next check
        // rejects.
        const json answer = json::parse(http_get(QStringLiteral("http://127.0.0.1:%1/env").arg(port), 30000).toStdString(),
                                     nullptr, false);
        QVERIFY2(answer.is_object() && answer.contains("pid"), "the gateway did not answer");
        const qint64 gateway = answer["pid"].get<qint64>();
        QVERIFY(vintrell::test::process_running(gateway));

        // kill() delivers the row's own signal; QProcess::terminate would only ever send SIGTERM.
        QVERIFY(::kill(static_cast<pid_t>(launcher.processId()), signal_number) == 0);
        QVERIFY(launcher.waitForFinished(20000));
        // A normal exit with code 0 shows the launcher caught the signal and left through its own
        // shutdown rather than dying from it.
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.exitCode(), 0);
        QVERIFY(!vintrell::test::process_running(gateway));
        const QByteArray log = read_file(Config::get_log_file(QStringLiteral("alpha")));
        // Every row expects SIGTERM here, whichever signal the launcher got.
        QVERIFY2(log.contains("[gateway] received SIGTERM, shutting down\n"), log.constData());
        QVERIFY(log.endsWith("===== Instance runtime stopped =====\n"));
    }
};

QTEST_GUILESS_MAIN(TerminationTest)
#include "test_termination.moc"
