// What the instance panel shows of a gateway's health: readiness on its port, stops that
// keep the window responsive, gateways that end by themselves, port conflicts and the
// restart after a crash. The gateways are the test release's, driven by its switches.
#include "core/instances/instance_env.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "fixtures/node_dist.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/instance_panel.h"
#include "ui/panels/instance_row.h"
#include "ui/panels/instance_workers.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace vintrell;
using vintrell::test::free_port;
using vintrell::test::make_release_instance;
using vintrell::test::NodeDist;
using vintrell::test::only_record;
using vintrell::test::read_file;
using vintrell::test::set_fixture_switch;
using vintrell::test::TempBase;

namespace {

QString label_of(const InstancePanel& panel, const QString& name) {
    const InstanceRow* row = panel.row(name);
    return row != nullptr ? row->label()->text() : QStringLiteral("<no row>");
}

QString shown(const QString& name, const QString& state_text) { return name + " (" + state_text + ")"; }

// The process id of the instance's running gateway, 0 when none runs.
qint64 gateway_pid(const QString& name) {
    const auto process = ProcessManager::get_process(name);
    return process ? process->pid() : 0;
}

}  // namespace

class GatewayHealthTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempBase> base_;

    bool have_node() { return NodeDist::available() && !NodeDist::install_runtime().isEmpty(); }

private Q_SLOTS:
    void initTestCase() { vintrell::test::prepare_gui_test(); }

    void init() {
        base_ = std::make_unique<TempBase>();
        i18n().set_language(QStringLiteral("en"));
        Dialogs::clear();
    }

    void cleanup() {
        ProcessManager::stop_all_instances();
        base_.reset();
    }

    // "Starting…" until the gateway answers on its port, then "Running" with the web UI
    // offered; a second start is refused by the process manager as before.
    void start_shows_starting_until_the_port_answers_data() {
        QTest::addColumn<int>("listen_delay_ms");
        QTest::newRow("listens at once") << 0;
        QTest::newRow("opens its port after 2 s") << 2000;
    }
    void start_shows_starting_until_the_port_answers() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        QFETCH(int, listen_delay_ms);
        const int port = free_port();
        make_release_instance("gw", port);
        if (listen_delay_ms > 0) set_fixture_switch("gw", "GATEWAY_LISTEN_DELAY_MS", QByteArray::number(listen_delay_ms));
        InstancePanel panel;
        QElapsedTimer clock;
        clock.start();
        panel.row("gw")->button("btn_start")->click();
        QTRY_COMPARE_WITH_TIMEOUT(panel.status_label()->text(), tr_("msg_started", {{"name", "gw"}}), vintrell::test::kWaitMs);
        QCOMPARE(label_of(panel, "gw"), shown("gw", tr_("status_starting")));
        QVERIFY(!panel.row("gw")->button("btn_open_webui")->isEnabled());
        QVERIFY(panel.row("gw")->button("btn_stop")->isEnabled());

        QTRY_COMPARE_WITH_TIMEOUT(label_of(panel, "gw"), shown("gw", tr_("status_running")), 20000);
        const qint64 to_running = clock.elapsed();
        qInfo("Start to \"Running\" (gateway listening after %d ms): %lld ms", listen_delay_ms, to_running);
        QVERIFY2(to_running >= listen_delay_ms, qPrintable(QString::number(to_running)));
        QVERIFY(panel.row("gw")->button("btn_open_webui")->isEnabled());
        QVERIFY(panel.status_label()->text().startsWith(
            tr_("msg_gateway_ready", {{"name", "gw"}, {"port", port}, {"seconds", "@"}}).section('@', 0, 0)));
        QVERIFY(Dialogs::records().isEmpty());

        panel.start_instance("gw");
        QCOMPARE(only_record().text, QStringLiteral("Instance 'gw' is already running."));
    }

    // A gateway that ignores SIGTERM takes the stop's five seconds: the row says
    // "Stopping…" meanwhile and the window goes on handling events.
    void stop_of_a_gateway_ignoring_sigterm_keeps_the_window_responsive() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        make_release_instance("stubborn");
        set_fixture_switch("stubborn", "GATEWAY_IGNORE_SIGTERM", "1");
        InstancePanel panel;
        panel.start_instance("stubborn");
        QTRY_COMPARE_WITH_TIMEOUT(label_of(panel, "stubborn"), shown("stubborn", tr_("status_running")), 20000);

        QElapsedTimer clock;
        qint64 last_tick = 0;
        qint64 longest_stall = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&] {
            longest_stall = std::max(longest_stall, clock.elapsed() - last_tick);
            last_tick = clock.elapsed();
        });
        clock.start();
        ticker.start();
        panel.row("stubborn")->button("btn_stop")->click();
        QTRY_COMPARE_WITH_TIMEOUT(label_of(panel, "stubborn"), shown("stubborn", tr_("status_stopping")), vintrell::test::kWaitMs);
        QVERIFY(!panel.row("stubborn")->button("btn_stop")->isEnabled());
        QVERIFY(!panel.row("stubborn")->button("btn_start")->isEnabled());
        QCOMPARE(ProcessManager::get_status("stubborn"), ProcessManager::STATUS_RUNNING);
        QTRY_COMPARE_WITH_TIMEOUT(panel.status_label()->text(), tr_("msg_stopped", {{"name", "stubborn"}}), 15000);
        ticker.stop();
        longest_stall = std::max(longest_stall, clock.elapsed() - last_tick);
        qInfo("Stop of a gateway ignoring SIGTERM: %lld ms, longest GUI stall %lld ms", clock.elapsed(), longest_stall);
        QVERIFY2(clock.elapsed() >= ProcessManager::STOP_TIMEOUT_MS, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(label_of(panel, "stubborn"), shown("stubborn", tr_("status_stopped")));
        QCOMPARE(ProcessManager::get_status("stubborn"), ProcessManager::STATUS_STOPPED);
        // A stop by the user is no crash.
        QTest::qWait(GatewayMonitor::PROBE_INTERVAL_MS * 2);
        QVERIFY(Dialogs::records().isEmpty());
    }

    // A gateway that ends by itself keeps an "Exited (code N)" row with the way to its log
    // until the user dismisses it or starts it again; one that ends soon after its start
    // brings up its log's last lines.
    void gateway_ending_by_itself_data() {
        QTest::addColumn<QByteArray>("switch_name");
        QTest::addColumn<QByteArray>("switch_value");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("log_line");
        QTest::newRow("crashes after 1 s") << QByteArray("GATEWAY_EXIT_AFTER_MS") << QByteArray("1000") << 3
                                           << "[gateway] exiting by itself with status 3";
        QTest::newRow("exits at once") << QByteArray("GATEWAY_FAIL_START") << QByteArray("1") << 1
                                       << "gateway: failed to start (GATEWAY_FAIL_START switch is on)";
    }
    void gateway_ending_by_itself() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        QFETCH(QByteArray, switch_name);
        QFETCH(QByteArray, switch_value);
        QFETCH(int, code);
        QFETCH(QString, log_line);
        make_release_instance("crashy");
        set_fixture_switch("crashy", switch_name, switch_value);
        set_fixture_switch("crashy", "GATEWAY_EXIT_CODE", QByteArray::number(code));
        InstancePanel panel;
        QSignalSpy notices(&panel, &InstancePanel::gateway_exited);
        panel.start_instance("crashy");

        const QString exited = shown("crashy", tr_("status_exited_code", {{"code", code}}));
        QTRY_COMPARE_WITH_TIMEOUT(label_of(panel, "crashy"), exited, 20000);
        const Dialogs::Record box = only_record();
        QCOMPARE(box.kind, Dialogs::Kind::Critical);
        QVERIFY2(box.text.startsWith(tr_("msg_gateway_exited_early", {{"name", "crashy"}, {"code", code}, {"seconds", 10}})),
                 qPrintable(box.text));
        QVERIFY2(box.detail.contains(log_line), qPrintable(box.detail));
        QVERIFY(box.detail.endsWith("===== Instance runtime stopped ====="));
        QCOMPARE(panel.status_label()->text(), tr_("msg_gateway_exited", {{"name", "crashy"}, {"code", code}}));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(1).toString(), tr_("msg_gateway_exited", {{"name", "crashy"}, {"code", code}}));

        // The state stays over the timer's refreshes, with the log and the dismissal at hand.
        panel.refresh_instances();
        QTest::qWait(100);
        InstanceRow* row = panel.row("crashy");
        QCOMPARE(row->label()->text(), exited);
        QVERIFY(row->button("btn_start")->isEnabled());
        QVERIFY(!row->button(InstanceRow::VIEW_LOG)->isHidden());
        QVERIFY(!row->button(InstanceRow::DISMISS)->isHidden());
        row->button(InstanceRow::DISMISS)->click();
        QTRY_COMPARE_WITH_TIMEOUT(label_of(panel, "crashy"), shown("crashy", tr_("status_stopped")), vintrell::test::kWaitMs);
        QVERIFY(row->button(InstanceRow::VIEW_LOG)->isHidden());
        QVERIFY(row->button(InstanceRow::DISMISS)->isHidden());
        QCOMPARE(panel.row("crashy"), row);  // updated in place
        QVERIFY(Dialogs::records().isEmpty());
    }

    // The port is looked at before a start: a foreign listener is named with its process,
    // another instance of ours by its name; nothing is started then.
    void busy_port_refuses_the_start() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        const int port = free_port();
        make_release_instance("first", port);
        make_release_instance("second", port);
        InstancePanel panel;

        {
            QTcpServer foreign;
            QVERIFY(foreign.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
            panel.start_instance("first");
            const Dialogs::Record box = only_record();
            QCOMPARE(box.kind, Dialogs::Kind::Critical);
#ifdef Q_OS_LINUX
            const QString process = QCoreApplication::applicationName().left(15);  // the kernel keeps 15 characters
            QCOMPARE(box.text, tr_("msg_port_busy_process", {{"port", port},
                                                             {"process", process},
                                                             {"pid", QCoreApplication::applicationPid()}}));
#else
            QVERIFY(box.text.contains(QString::number(port)));
#endif
            QCOMPARE(ProcessManager::get_status("first"), ProcessManager::STATUS_STOPPED);
        }

        panel.start_instance("first");
        QTRY_COMPARE_WITH_TIMEOUT(label_of(panel, "first"), shown("first", tr_("status_running")), 20000);
        panel.start_instance("second");
        QCOMPARE(only_record().text, tr_("msg_port_busy_instance", {{"port", port}, {"instance", "first"}}));
        QCOMPARE(ProcessManager::get_status("second"), ProcessManager::STATUS_STOPPED);
        QCOMPARE(label_of(panel, "second"), shown("second", tr_("status_stopped")));
    }

    // The creation dialog proposes a port that no instance has and nothing listens on, and
    // a port that another instance has is refused with its name, then asked for again.
    void creation_proposes_a_free_port_and_refuses_a_taken_one() {
        QTcpServer busy;
        const auto first = static_cast<quint16>(InstancePanel::DEFAULT_PORT);
        const bool listening = busy.listen(QHostAddress::LocalHost, first + 1);
        make_release_instance("a", first);
        const QList<int> expected = listening ? QList<int>{first + 2} : QList<int>{first + 1, first + 2};
        QVERIFY2(expected.contains(InstancePanel::proposed_port()), qPrintable(QString::number(InstancePanel::proposed_port())));
        // A creation needs both runtimes; the port is refused before anything runs.
        write_runtime_markers();
        InstancePanel panel;
        Dialogs::push_answer(QStringLiteral("b"));
        Dialogs::push_answer(int(first));
        panel.create_instance();  // the third question finds no answer: cancelled
        const auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 4);
        QCOMPARE(records[2].kind, Dialogs::Kind::Warning);
        QCOMPARE(records[2].text, tr_("msg_port_taken_by_instance", {{"port", int(first)}, {"instance", "a"}}));
        QCOMPARE(records[3].kind, Dialogs::Kind::Integer);
        QVERIFY(panel.worker() == nullptr);
        QVERIFY(!QFileInfo::exists(Config::get_instance_path("b")));
    }

    // With the switch on, a gateway that ends by itself is started again after a delay,
    // without an error box; a stop by the user never starts it again.
    void restart_on_crash() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        make_release_instance("phoenix");
        set_fixture_switch("phoenix", "GATEWAY_EXIT_AFTER_MS", "300");
        InstancePanel panel;
        QVERIFY(!panel.row("phoenix")->restart_box()->isChecked());
        panel.row("phoenix")->restart_box()->click();
        QTRY_VERIFY_WITH_TIMEOUT(InstancePanel::restart_enabled("phoenix"), vintrell::test::kWaitMs);
        QCOMPARE(InstanceEnv::get_instance_env_value(Config::get_instance_path("phoenix"), InstancePanel::RESTART_KEY),
                 std::optional<QString>(InstancePanel::RESTART_ON));

        panel.start_instance("phoenix");
        const qint64 first_pid = gateway_pid("phoenix");
        QTRY_VERIFY_WITH_TIMEOUT(panel.restart_pending("phoenix"), 20000);
        QCOMPARE(panel.status_label()->text(),
                 tr_("msg_gateway_restarting", {{"name", "phoenix"}, {"code", 0}, {"seconds", 1}}));
        QCOMPARE(label_of(panel, "phoenix"), shown("phoenix", tr_("status_exited_code", {{"code", 0}})));
        // The next gateway stays up.
        set_fixture_switch("phoenix", "GATEWAY_EXIT_AFTER_MS", "600000");
        QTRY_VERIFY_WITH_TIMEOUT(gateway_pid("phoenix") != 0 && gateway_pid("phoenix") != first_pid, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(label_of(panel, "phoenix"), shown("phoenix", tr_("status_running")), 20000);
        QVERIFY(Dialogs::records().isEmpty());

        // The user's stop: no restart follows.
        panel.stop_instance("phoenix");
        QVERIFY(!panel.restart_pending("phoenix"));
        QTRY_COMPARE_WITH_TIMEOUT(label_of(panel, "phoenix"), shown("phoenix", tr_("status_stopped")), 15000);
        QTest::qWait(1500);
        QCOMPARE(ProcessManager::get_status("phoenix"), ProcessManager::STATUS_STOPPED);
        QVERIFY(!panel.restart_pending("phoenix"));

        panel.row("phoenix")->restart_box()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!InstancePanel::restart_enabled("phoenix"), vintrell::test::kWaitMs);
    }

private:
    static void write_runtime_markers() {
        for (const QString& id : {QStringLiteral("node-22.22.1"), QStringLiteral("vintrell-2026.3.2")})
            vintrell::test::write_file(Config::BASE_DIR() + "/runtime/" + id + "/install_info.json",
                                       "{\"version\": \"" + id.section('-', 1).toUtf8() + "\"}");
    }
};

QTEST_MAIN(GatewayHealthTest)
#include "test_gateway_health.moc"
