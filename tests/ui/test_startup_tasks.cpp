// The start-up tasks of the main window: the release update check and the
// start of the start-up sample instance, and the main window's shutdown steps
// that end the check and stop the gateways.
#include "core/instances/instance_env.h"
#include "core/processes/process_manager.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "fixtures/http_server.h"
#include "fixtures/node_dist.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/main_window.h"
#include "ui/startup_tasks.h"
#include "ui/theme_manager.h"
#include "ui/update_check_worker.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace vintrell;
using vintrell::test::boxes_of;
using vintrell::test::free_port;
using vintrell::test::HttpResponse;
using vintrell::test::HttpServer;
using vintrell::test::NodeDist;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

// The tag list the worker asks for, below the API root that init points at the test server;
// check_result sets the reply here and counts requests against it.
const QString kTagsPath = QStringLiteral("/repos/vintrell/vintrell/tags");

// A GitHub tag list body for the given names.
QByteArray tags_body(const QStringList& names) {
    json list = json::array();
    // Each entry has the shape of a GitHub tag, a name plus a commit sha; only the names change
    // from row to row.
    for (const QString& name : names) list.push_back({{"name", to_std(name)}, {"commit", {{"sha", "0"}}}});
    return QByteArray::fromStdString(list.dump());
}

// The settings' cached release list, as a refresh would have stored it.
void cache_tags(const QStringList& names) {
    json list = json::array();
    for (const QString& name : names)
        list.push_back({{"version", to_std(name)}, {"date", "Unknown"}, {"url", "https://example.invalid/" + to_std(name)}});
    // An empty names list still stores an empty array; the "empty cache is fetched once" row
    // expects the check to fetch when it finds that.
    Config::set_setting(RuntimeManager::VINTRELL_VERSIONS_CONFIG_KEY, list);
}

// A release directory as an install leaves it.
void install_release(const QString& version) {
    const QString dir = Config::BASE_DIR() + QStringLiteral("/runtime/vintrell-") + version;
    write_file(dir + QStringLiteral("/install_info.json"),
               R"({"version": ")" + version.toUtf8() + R"(", "date": "2026-03-05", "timestamp": 1.0, "source": "download"})");
}

// Copies the directory tree recursively; QFile::copy leaves an existing target file as it is.
void copy_tree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    // Hidden is listed so dot files in the fixture are copied too; NoDotAndDotDot keeps the
    // recursion out of "." and "..".
    for (const QFileInfo& info : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + QLatin1Char('/') + info.fileName();
        if (info.isDir())
            copy_tree(info.filePath(), target);
        else
            QFile::copy(info.filePath(), target);
    }
}

// A copy of the test release as instance `name`, on a port of its own.
QString make_instance(const QString& name) {
    const QString path = Config::get_instance_path(name);
    copy_tree(QStringLiteral(VINTRELL_FIXTURES_DIR "/release"), path);
    // Writes a free port into the instance's environment as VINTRELL_PORT before anything starts
    // it.
    InstanceEnv::set_instance_env_entry(path, QStringLiteral("VINTRELL_PORT"), QString::number(free_port()));
    return path;
}

}  // namespace

// Before each test, init gives a fresh TempBase and HttpServer and points both GitHub roots at
// that server. After each test, cleanup stops every instance and restores the roots before
// dropping the server and the base.
class StartupTasksTest : public QObject {
    Q_OBJECT

private:
    // Replaced in init, so each test function writes settings into a base of its own.
    std::unique_ptr<TempBase> base_;
    std::unique_ptr<HttpServer> server_;

    // Runs one check to its end and gives its result.
    QPair<QString, QString> run_check() {
        VintrellUpdateCheckWorker worker;
        QSignalSpy spy(&worker, &VintrellUpdateCheckWorker::result_ready);
        // The spy records on the worker's thread, within its work: wait_for_end orders that
        // before the reads below.
        worker.start();
        // On timeout, or on any count of results other than one, a marker string fills the first
        // slot, so the caller's QCOMPARE on current fails and shows what happened.
        if (!worker.wait_for_end(test::kWaitMs)) return {QStringLiteral("<still running>"), {}};
        if (spy.count() != 1) return {QStringLiteral("<%1 results>").arg(spy.count()), {}};
        // result_ready's two arguments are (current, latest); an empty pair means there is nothing
        // to report.
        return {spy.at(0).at(0).toString(), spy.at(0).at(1).toString()};
    }

private Q_SLOTS:
    void initTestCase() {
        // A base is in place before prepare_gui_test runs; init replaces it per test.
        base_ = std::make_unique<TempBase>();
        vintrell::test::prepare_gui_test();
    }

    void init() {
        base_ = std::make_unique<TempBase>();
        server_ = std::make_unique<HttpServer>();
        // Created before the roots are set, since they take its base_url.
        RuntimeManager::set_github_api_root(server_->base_url());
        RuntimeManager::set_github_web_root(server_->base_url());
        // English, so the texts that i18n().t gives match what the boxes show.
        i18n().set_language(QStringLiteral("en"));
        // Empties the recorded dialogs, so boxes_of and records see only this test's boxes.
        Dialogs::clear();
    }

    void cleanup() {
        // Stops instances while their directories under the base still exist; the base is dropped
        // last.
        ProcessManager::stop_all_instances();
        RuntimeManager::reset_url_roots();
        server_.reset();
        base_.reset();
    }

    void version_order_data() {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        QTest::newRow("higher patch") << "v2026.3.12" << "v2026.3.5" << true;
        QTest::newRow("same") << "v2026.3.12" << "v2026.3.12" << false;
        QTest::newRow("older") << "v2026.2.1" << "v2026.3.12" << false;
        // The suffix's digits add a fourth part: [2026,3,12,2] against [2026,3,12], and the longer
        // list wins.
        QTest::newRow("numbered suffix is newer") << "v2026.3.12-beta.2" << "v2026.3.12" << true;
        // "main" parses as [0] (see parse_version), so any numbered release is newer than it.
        QTest::newRow("main counts as oldest") << "v0.0.1" << "main" << true;
        QTest::newRow("nothing is newer than main's [0]") << "main" << "main" << false;
        // Every leading "v" is stripped, giving [2] against [1,9].
        QTest::newRow("several leading v") << "vv2.0" << "v1.9" << true;
        // Blanks are trimmed, and parts compare as numbers: [1,10] against [1,9] is newer,
        // although "1.10" sorts before "1.9" as text.
        QTest::newRow("blanks around") << "  v1.10 " << "v1.9" << true;
        // An empty string parses as [0] and is not newer than [1,0].
        QTest::newRow("empty latest") << "" << "v1.0" << false;
    }

    void version_order() {
        QFETCH(QString, latest);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        QCOMPARE(VintrellUpdateCheckWorker::is_newer(latest, current), newer);
    }

    void parse_version() {
        using P = QList<qint64>;
        QCOMPARE(VintrellUpdateCheckWorker::parse_version(""), P{0});
        QCOMPARE(VintrellUpdateCheckWorker::parse_version("main"), P{0});
        // The letters of "beta" are dropped and the 2 after them is kept as a fourth part.
        QCOMPARE(VintrellUpdateCheckWorker::parse_version("vv2026.3.12-beta.2"), (P{2026, 3, 12, 2}));
        // Only lower-case "v" is stripped; digits are collected either way.
        QCOMPARE(VintrellUpdateCheckWorker::parse_version("V1.2"), (P{1, 2}));
    }

    void check_result_data() {
        QTest::addColumn<QStringList>("cached");     // the settings' release list
        QTest::addColumn<QStringList>("served");     // what GitHub answers; empty: an error status
        QTest::addColumn<QStringList>("installed");  // release directories
        QTest::addColumn<QString>("default_setting");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<int>("requests");

        // A non-empty cached list is used as it is: no request goes out, and the single installed
        // release serves as the current one.
        QTest::newRow("cached list newer than default")
            << QStringList{"v2026.3.12", "v2026.3.5"} << QStringList{} << QStringList{"v2026.3.5"} << ""
            << "v2026.3.5" << "v2026.3.12" << 0;
        // With an empty cache, one fetch happens. "release-7" parses to [7] and loses to
        // [2026,4,1].
        QTest::newRow("empty cache is fetched once")
            << QStringList{} << QStringList{"v2026.4.1", "v2026.3.5", "release-7"} << QStringList{"v2026.3.5"}
            << "" << "v2026.3.5" << "v2026.4.1" << 1;
        // With no installed release there is no current version, so nothing is reported even
        // though a tag exists.
        QTest::newRow("no installed release")
            << QStringList{"v2026.3.12"} << QStringList{} << QStringList{} << "" << "" << "" << 0;
        QTest::newRow("default equal to newest tag")
            << QStringList{"v2026.3.12", "v2026.3.5"} << QStringList{} << QStringList{"v2026.3.12"} << "" << ""
            << "" << 0;
        // v2026.4.0 is newer than every tag, so the result is empty.
        QTest::newRow("default newer than every tag")
            << QStringList{"v2026.3.5"} << QStringList{} << QStringList{"v2026.4.0"} << "" << "" << "" << 0;
        // A release directory named "main" counts as the current one, and any numbered tag beats
        // its [0].
        QTest::newRow("main as default")
            << QStringList{"v2026.3.5"} << QStringList{} << QStringList{"main"} << "" << "main" << "v2026.3.5"
            << 0;
        // Both releases are installed, but default_runtime_vintrell names v2026.3.5, so it is
        // compared and v2026.3.12 is reported.
        QTest::newRow("the default, not the newest installed, is compared")
            << QStringList{"v2026.3.12"} << QStringList{} << QStringList{"v2026.3.5", "v2026.3.12"}
            << "v2026.3.5" << "v2026.3.5" << "v2026.3.12" << 0;
        // A 500 reply gives an empty result, not an error message, after exactly one request.
        QTest::newRow("fetch fails quietly")
            << QStringList{} << QStringList{} << QStringList{"v2026.3.5"} << "" << "" << "" << 1;
    }

    void check_result() {
        QFETCH(QStringList, cached);
        QFETCH(QStringList, served);
        QFETCH(QStringList, installed);
        QFETCH(QString, default_setting);
        QFETCH(QString, current);
        QFETCH(QString, latest);
        QFETCH(int, requests);

        cache_tags(cached);
        for (const QString& version : installed) install_release(version);
        // Stored only when given; otherwise the worker picks from the installed directories.
        if (!default_setting.isEmpty()) Config::set_setting("default_runtime_vintrell", to_std(default_setting));
        if (served.isEmpty())
            server_->set_response(kTagsPath, HttpResponse::error(500));
        else
            server_->serve_bytes(kTagsPath, tags_body(served));

        const auto result = run_check();
        QCOMPARE(result.first, current);
        QCOMPARE(result.second, latest);
        QCOMPARE(server_->request_count(kTagsPath), requests);
        // Rows that use the cache make no request, so the stamp is checked only where a fetch was
        // made.
        if (requests > 0) {
            // A fetch that worked rewrote the cache and its stamp; a failed one left both alone.
            QCOMPARE(Config::get_string(RuntimeManager::VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY).isEmpty(),
                     served.isEmpty());
        }
    }

    void start_respects_setting_and_shows_message() {
        QWidget window;
        StartupTasks tasks(&window);
        cache_tags({"v2026.3.12"});
        install_release("v2026.3.5");

        // With check_updates off, start_update_check creates no worker at all.
        Config::set_setting("check_updates", false);
        tasks.start_update_check();
        QVERIFY(tasks.update_check_worker() == nullptr);

        Config::set_setting("check_updates", true);
        tasks.start_update_check();
        // A QPointer, so the worker's deletion can be seen after the tasks drop it.
        QPointer<VintrellUpdateCheckWorker> worker = tasks.update_check_worker();
        QVERIFY(worker != nullptr);
        // The finished worker is disposed of, and the reference to it emptied.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 10000);
        QVERIFY(tasks.update_check_worker() == nullptr);

        const auto boxes = boxes_of(Dialogs::Kind::Information);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().title, i18n().t("title_update_available"));
        QCOMPARE(boxes.first().text,
                 i18n().t("msg_vintrell_update_available", {{"current", "v2026.3.5"}, {"latest", "v2026.3.12"}}));
        // The versions must appear in the text itself, not only in the same i18n lookup the code
        // uses.
        QVERIFY(boxes.first().text.contains("v2026.3.5") && boxes.first().text.contains("v2026.3.12"));

        // An empty result shows nothing.
        Dialogs::clear();
        // An empty current or an empty latest is taken as "no update", and neither shows a box.
        tasks.on_update_check_result({}, {});
        tasks.on_update_check_result("v1", {});
        QVERIFY(Dialogs::records().isEmpty());
        // The cached list answered the check, so GitHub was never asked.
        QCOMPARE(server_->request_count(kTagsPath), 0);
    }

    void window_schedules_check_and_waits_for_it_at_shutdown() {
        // GitHub accepts the request and then says nothing: the check hangs until asked to stop.
        server_->set_response(kTagsPath, HttpResponse::stalled("[" + QByteArray(4096, ' ') + "]", 1));
        install_release("v2026.3.5");
        Config::set_setting("check_updates", true);
        Config::set_setting("launch_sample_on_startup", false);

        auto window = std::make_unique<MainWindow>();
        // Building the window schedules the check; waiting for the request means the worker is now
        // blocked on the stalled reply.
        QTRY_COMPARE_WITH_TIMEOUT(server_->request_count(kTagsPath), 1, 10000);
        QPointer<VintrellUpdateCheckWorker> worker = window->startup_tasks()->update_check_worker();
        QVERIFY(worker != nullptr && worker->isRunning());

        QElapsedTimer timer;
        timer.start();
        window->shutdown();
        // shutdown has to end the hung check within 1.5 s instead of waiting for the stalled
        // reply.
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(window->startup_tasks()->update_check_worker() == nullptr);
        // The stopped check reports nothing, and the window may go at once.
        window.reset();
        // After the window is gone the worker is deleted, and the stopped check never shows a box.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 10000);
        QVERIFY(Dialogs::records().isEmpty());
    }

    void sample_launch_failures_data() {
        QTest::addColumn<QVariant>("stored");  // an invalid QVariant: the key is not stored
        QTest::addColumn<bool>("make_dir");
        // The name as the warning quotes it, which is "(empty)" for a blank or null setting.
        QTest::addColumn<QString>("shown_name");
        // Either an i18n key (starting "msg_"), translated before the comparison, or raw text the
        // warning must contain.
        QTest::addColumn<QString>("error_part");

        // With no stored key, the default name "vintrell" is tried and not found.
        QTest::newRow("default name, no directory") << QVariant() << false << "vintrell" << "msg_instance_not_found";
        QTest::newRow("empty name") << QVariant(QString("  ")) << false << "(empty)" << "msg_instance_not_found";
        QTest::newRow("null name") << QVariant::fromValue(nullptr) << false << "(empty)" << "msg_instance_not_found";
        // A name that leads out of the instance directory is reported as not found.
        QTest::newRow("name outside instance/") << QVariant(QString("../logs")) << false << "../logs"
                                                << "msg_instance_not_found";
        // The directory exists, but the application's CLI entry is missing from it.
        QTest::newRow("directory without the application")
            << QVariant(QString("hollow")) << true << "hollow" << "vintrell CLI entry not found";
    }

    void sample_launch_failures() {
        QFETCH(QVariant, stored);
        QFETCH(bool, make_dir);
        QFETCH(QString, shown_name);
        QFETCH(QString, error_part);

        Config::set_setting("launch_sample_on_startup", true);
        // QVariant::fromValue(nullptr) has the nullptr_t metatype and is stored as JSON null; an
        // invalid QVariant leaves the key out.
        if (stored.metaType() == QMetaType::fromType<std::nullptr_t>())
            Config::set_setting("startup_sample_instance", nullptr);
        else if (stored.isValid())
            Config::set_setting("startup_sample_instance", to_std(stored.toString()));
        if (make_dir) QDir().mkpath(Config::get_instance_path(shown_name));

        QWidget window;
        StartupTasks tasks(&window);
        tasks.launch_startup_sample();

        const auto boxes = boxes_of(Dialogs::Kind::Warning);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().title, i18n().t("title_warning"));
        const QString error = error_part.startsWith("msg_") ? i18n().t(error_part) : error_part;
        QVERIFY2(boxes.first().text.contains("\"" + shown_name + "\"") && boxes.first().text.contains(error),
                 qPrintable(boxes.first().text));
        // A failed launch leaves no instance running.
        QVERIFY(!ProcessManager::has_running_instances());
    }

    void sample_launch_off_does_nothing() {
        Config::set_setting("launch_sample_on_startup", false);
        QWidget window;
        StartupTasks tasks(&window);
        tasks.launch_startup_sample();
        QVERIFY(Dialogs::records().isEmpty());
    }

    void sample_launch_starts_and_leaves_a_running_one() {
        if (NodeDist::install_runtime().isEmpty()) QSKIP("Node.js is not installed");
        make_instance("sample");
        Config::set_setting("launch_sample_on_startup", true);
        // The blanks around the name are trimmed, so the "sample" instance is the one started.
        Config::set_setting("startup_sample_instance", " sample ");
        // No update check runs, so no update box can spoil the empty-records checks below.
        Config::set_setting("check_updates", false);

        // The window starts it 300 ms after construction.
        auto window = std::make_unique<MainWindow>();
        // The 5 s wait covers the window's 300 ms delay and the gateway's start.
        QTRY_COMPARE_WITH_TIMEOUT(ProcessManager::get_status("sample"), ProcessManager::STATUS_RUNNING, 5000);
        QVERIFY(Dialogs::records().isEmpty());

        // Already running: nothing happens, no box.
        window->startup_tasks()->launch_startup_sample();
        QCOMPARE(ProcessManager::get_status("sample"), ProcessManager::STATUS_RUNNING);
        QVERIFY(Dialogs::records().isEmpty());

        // The window's shutdown stops every gateway.
        window->shutdown();
        QVERIFY(!ProcessManager::has_running_instances());
        QCOMPARE(ProcessManager::get_status("sample"), ProcessManager::STATUS_STOPPED);
    }
};

QTEST_MAIN(StartupTasksTest)
#include "test_startup_tasks.moc"
