/*
 * Runs the onboarding panel through each of its steps against a throwaway base directory, a local
 * HTTP server, recorded dialogs and a recorded URL opener. Each test first arranges what exists on
 * disk: runtime directories carrying an install_info.json marker, a copied release, or the sample
 * instance directory. It then builds the panel and checks button states, labels, progress bars,
 * the dialogs shown and the signals emitted. init gives every test a new TempBase and empties the
 * dialog and URL records, and cleanup stops instances, resets the download roots and drops the
 * base, so no test sees another's files or server. The last test checks how MainWindow reacts to
 * the panel's signals.
 */
#include "core/instances/instance_env.h"
#include "core/platform/file_ops.h"
#include "core/processes/process_manager.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "fixtures/http_server.h"
#include "fixtures/node_dist.h"
#include "fixtures/release_site.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/main_window.h"
#include "ui/panels/dependency_panel.h"
#include "ui/panels/instance_panel.h"
#include "ui/panels/onboard_panel.h"
#include "ui/panels/software_card.h"
#include "ui/sidebar_nav.h"
#include "ui/widget_style.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace vintrell;
using vintrell::test::free_port;
using vintrell::test::HttpResponse;
using vintrell::test::HttpServer;
using vintrell::test::NodeDist;
using vintrell::test::ReleaseSite;
using vintrell::test::StandInPanel;
using vintrell::test::records_text;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

// Directory of the release fixture. It is copied both into the runtime directory and into the
// sample instance. The macro is joined to the literal at compile time.
const QString kRelease = QStringLiteral(VINTRELL_FIXTURES_DIR "/release");
// Name the panel gives its sample instance; instance paths, status texts and process status are
// all looked up under it.
const QString kSample = OnboardPanel::SAMPLE_INSTANCE_NAME;

// findChild searches all descendants by object name and returns nullptr when nothing matches;
// callers use the result at once, so every name they pass must exist in the panel.
QPushButton* button(const QWidget& panel, const char* name) { return panel.findChild<QPushButton*>(name); }
QLabel* label(const QWidget& panel, const char* name) { return panel.findChild<QLabel*>(name); }
QProgressBar* bar(const QWidget& panel, const char* name) { return panel.findChild<QProgressBar*>(name); }

// A runtime directory with its marker: enough for the version to count as installed.
void fake_runtime(const QString& software, const QString& version) {
    // Writes BASE/software-version/install_info.json; for example, ("node", "22.22.1") gives
    // node-22.22.1/install_info.json holding {"version": "22.22.1"}. The version goes into the
    // path verbatim, so ("vintrell", "v2026.3.2") makes vintrell-v2026.3.2.
    write_file(RuntimeManager::RUNTIME_BASE_DIR() + "/" + software + "-" + version + "/install_info.json",
               "{\"version\": \"" + version.toUtf8() + "\"}");
}

// Unlike fake_runtime, copies the whole release tree, so the runtime has a package.json that tests
// can overwrite. The directory name has no leading v: vintrell-2026.3.2.
void install_release(const QString& version = QStringLiteral("2026.3.2")) {
    const QString dir = RuntimeManager::RUNTIME_BASE_DIR() + "/vintrell-" + version;
    file_ops::copy_tree(kRelease, dir);
    write_file(dir + "/install_info.json", "{\"version\": \"" + version.toUtf8() + "\"}");
}

// The sample instance as a copy of the test release, with a port of its own.
QString make_sample(const QByteArray& env = {}) {
    // Returns the instance path so callers can add or remove files in the copy.
    const QString path = Config::get_instance_path(kSample);
    file_ops::copy_tree(kRelease, path);
    // An empty env gives a single VINTRELL_PORT line with a port from free_port; a non-empty env
    // replaces the whole file, so it must carry its own port.
    write_file(path + "/.env.local", env.isEmpty() ? "VINTRELL_PORT=" + QByteArray::number(free_port()) + "\n" : env);
    return path;
}

// A step title counts as done when its tone is Secondary; that tone is the only visual mark of
// completion these tests check.
bool looks_done(const QLabel* title) { return widget_style::tone(title) == widget_style::Tone::Secondary; }


}  // namespace

// Test slots run in Qt order: initTestCase once, then init, each test (once per data row) and
// cleanup, then cleanupTestCase.
class OnboardPanelTest : public QObject {
    Q_OBJECT

private:
    // Owned per test: created in init, destroyed in cleanup after instances are stopped.
    std::unique_ptr<TempBase> base_;
    // Filled by the opener installed in initTestCase, which holds this list by reference for the
    // whole run; init empties it.
    QList<QUrl> opened_;
    // Read by the same opener; when false, it reports that opening failed, which drives the dialog
    // path of the web UI test.
    bool desktop_accepts_ = true;

    // Both conditions must hold: the distribution is present and installing it yields a non-empty
    // path. The gateway test skips otherwise.
    bool have_node() { return NodeDist::available() && !NodeDist::install_runtime().isEmpty(); }

    // Tags and the test release on a local server, the way GitHub serves them.
    void publish_release(HttpServer& site, const QByteArray& tags = R"([{"name": "v2026.3.2"}])") {
        // Both roots point at the local server, so tag lookups and archive downloads never leave
        // the machine.
        RuntimeManager::set_github_api_root(site.url("/api"));
        RuntimeManager::set_github_web_root(site.url("/gh"));
        // The tag list defaults to a single v2026.3.2 entry. Only that tag's zip is served, so a
        // caller passing other tags gets no archive for them.
        site.serve_bytes("/api/repos/vintrell/vintrell/tags", tags);
        site.serve_bytes("/gh/vintrell/vintrell/archive/refs/tags/v2026.3.2.zip", ReleaseSite::release_zip());
    }

    // Node.js archives of every version of the catalogue whose downloads stop half-way and stay open.
    void publish_stalled_node(HttpServer& site) {
        // Every version the catalogue lists gets files. Whichever version the panel picks, its
        // request reaches this server.
        RuntimeManager::set_node_dist_root(site.url("/dist"));
        for (const VersionEntry& entry : RuntimeManager().get_available_versions(RuntimeManager::SOFTWARE_NODE)) {
            const QString dir = "/dist/v" + entry.version + "/";
            const QString file = "node-v" + entry.version + "-linux-x64.tar.gz";
            // A listing line in the usual sha256sum layout: 64 hex characters, two spaces, the
            // file name.
            site.serve_bytes(dir + "SHASUMS256.txt", QByteArray(64, 'a') + "  " + file.toUtf8() + "\n");
            // Each archive claims 8 MiB but stops after 3 MiB with the connection left open, so
            // the download never finishes on its own and only shutdown ends it.
            site.set_response(dir + file, HttpResponse::stalled(QByteArray(8 * 1024 * 1024, 'x'), 3 * 1024 * 1024));
        }
    }

    // Only Node.js archives end in .tar.gz on this server, so any such request means a Node.js
    // download began.
    static bool node_download_started(const HttpServer& site) {
        for (const QString& path : site.requested_paths())
            if (path.endsWith(".tar.gz")) return true;
        return false;
    }

private Q_SLOTS:
    // Runs once: the GUI setup and the recording opener stay in place for every test.
    void initTestCase() {
        vintrell::test::prepare_gui_test();
        vintrell::test::record_opened_urls(opened_, desktop_accepts_);
    }

    // An empty opener is set when the run ends.
    void cleanupTestCase() { DesktopServices::set_opener_for_tests({}); }

    // Each test starts from a new base, English texts, no recorded dialogs or URLs, and a desktop
    // that accepts URLs.
    void init() {
        base_ = std::make_unique<TempBase>();
        Config::set_setting("check_updates", false);
        i18n().set_language(QStringLiteral("en"));
        Dialogs::clear();
        opened_.clear();
        desktop_accepts_ = true;
    }

    // Running instances are stopped before the base is dropped, and the download roots go back to
    // their defaults so the next test's server is not used by mistake.
    void cleanup() {
        ProcessManager::stop_all_instances();
        RuntimeManager::reset_url_roots();
        base_.reset();
    }

    // Rows of what exists at start and the hint expected. The dependency step needs both runtimes.
    // The hint moves to create_sample only with both, and to configure_before_start only with both
    // plus a sample. A sample without the runtimes still asks for dependencies.
    void steps_follow_what_is_there_data() {
        QTest::addColumn<bool>("node");
        QTest::addColumn<bool>("vintrell");
        QTest::addColumn<bool>("sample");
        QTest::addColumn<QString>("hint");
        QTest::newRow("nothing") << false << false << false << "onboard_hint_install_dependencies";
        QTest::newRow("Node.js only") << true << false << false << "onboard_hint_install_dependencies";
        QTest::newRow("both defaults") << true << true << false << "onboard_hint_create_sample";
        QTest::newRow("sample made elsewhere") << false << false << true << "onboard_hint_install_dependencies";
        QTest::newRow("sample and defaults") << true << true << true << "onboard_hint_configure_before_start";
    }

    void steps_follow_what_is_there() {
        QFETCH(bool, node);
        QFETCH(bool, vintrell);
        QFETCH(bool, sample);
        QFETCH(QString, hint);
        if (node) fake_runtime("node", "22.22.1");
        // The version string keeps its leading v, so the marker sits in vintrell-v2026.3.2.
        if (vintrell) fake_runtime("vintrell", "v2026.3.2");
        // An empty directory under the instance path is enough for the sample step to count as
        // done.
        if (sample) QVERIFY(QDir().mkpath(Config::get_instance_path(kSample)));
        OnboardPanel panel;
        // The dependency step is done only when both runtimes exist.
        const bool deps = node && vintrell;

        QCOMPARE(panel.dependencies_done(), deps);
        QCOMPARE(button(panel, "btn_install_deps")->isEnabled(), !deps);
        QCOMPARE(button(panel, "btn_install_deps")->text(), tr_(deps ? "onboard_done" : "onboard_btn_install_dependencies"));
        QCOMPARE(label(panel, "lbl_dep_status")->text(), tr_(deps ? "onboard_step_done" : "onboard_step_pending"));
        QCOMPARE(looks_done(label(panel, "lbl_step_dep")), deps);

        // Creation needs the dependencies, even when no sample exists.
        QCOMPARE(panel.sample_done(), sample);
        // Enabled only when dependencies are done and there is no sample yet; once it is done the
        // button stays disabled and reads onboard_done.
        QCOMPARE(button(panel, "btn_create_sample")->isEnabled(), deps && !sample);
        QCOMPARE(button(panel, "btn_create_sample")->text(), tr_(sample ? "onboard_done" : "onboard_btn_create_sample"));
        QCOMPARE(label(panel, "lbl_sample_status")->text(), tr_(sample ? "onboard_step_done" : "onboard_step_pending"));
        QCOMPARE(looks_done(label(panel, "lbl_step_sample")), sample);

        // The model and channel steps open as soon as the sample exists, running or not.
        for (const char* name : {"btn_open_llamacpp", "btn_open_model_switch", "btn_open_channel_config"})
            QCOMPARE(button(panel, name)->isEnabled(), sample);
        // The start button follows the sample alone. Nothing is running yet, so the start step
        // stays pending and the web UI button stays off.
        QCOMPARE(button(panel, "btn_start_sample")->isEnabled(), sample);
        QCOMPARE(button(panel, "btn_start_sample")->text(), tr_("onboard_btn_start_instance"));
        QCOMPARE(label(panel, "lbl_start_status")->text(), tr_("onboard_step_pending"));
        QVERIFY(!looks_done(label(panel, "lbl_step_start")));
        QVERIFY(!button(panel, "btn_open_webui")->isEnabled());
        QCOMPARE(label(panel, "lbl_status")->text(), tr_(hint));
        // isVisibleTo judges visibility relative to the panel, so it works though the panel is
        // never shown; both bars stay hidden while no task runs.
        QVERIFY(!bar(panel, "progress_dep")->isVisibleTo(&panel));
        QVERIFY(!bar(panel, "progress_sample")->isVisibleTo(&panel));
    }

    // The panel is built with nothing present, then the runtime markers and the sample directory
    // appear. Only the refresh timer can notice them, within REFRESH_INTERVAL_MS plus 500 ms.
    void steps_done_elsewhere_show_within_two_seconds() {
        OnboardPanel panel;
        QVERIFY(!panel.dependencies_done() && !panel.sample_done());
        fake_runtime("node", "22.22.1");
        fake_runtime("vintrell", "v2026.3.2");
        QVERIFY(QDir().mkpath(Config::get_instance_path(kSample)));
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(panel.dependencies_done() && panel.sample_done(), OnboardPanel::REFRESH_INTERVAL_MS + 500);
        // QTRY polls until the condition holds; the clock confirms the change came within the same
        // bound.
        QVERIFY(clock.elapsed() <= OnboardPanel::REFRESH_INTERVAL_MS + 500);
        QCOMPARE(button(panel, "btn_create_sample")->text(), tr_("onboard_done"));
        QCOMPARE(label(panel, "lbl_status")->text(), tr_("onboard_hint_configure_before_start"));
    }

    // The second row answers the tag request with 503 and stores a version list under
    // VINTRELL_VERSIONS_CONFIG_KEY; the install must still find v2026.3.2 from that list.
    void installs_only_the_release_when_node_is_there_data() {
        QTest::addColumn<bool>("fetch_fails");
        QTest::newRow("fresh release list") << false;
        QTest::newRow("failed fetch, list of the last one") << true;
    }

    void installs_only_the_release_when_node_is_there() {
        QFETCH(bool, fetch_fails);
        // Node.js is already present, so the task should fetch only the release zip.
        fake_runtime("node", "22.22.1");
        HttpServer site;
        publish_release(site);
        if (fetch_fails) {
            site.set_response("/api/repos/vintrell/vintrell/tags", HttpResponse::error(503));
            Config::set_setting(RuntimeManager::VINTRELL_VERSIONS_CONFIG_KEY,
                                json::array({{{"version", "v2026.3.2"}, {"date", "2026-03-02"}}}));
        }
        OnboardPanel panel;
        // Every value the dependency bar takes during the task is recorded, in order.
        QSignalSpy values(bar(panel, "progress_dep"), &QProgressBar::valueChanged);
        int boxes_when_ready = -1;
        // Records how many dialogs exist when the signal fires; 1 shows the signal came after the
        // completion box was recorded.
        connect(&panel, &OnboardPanel::dependencies_ready, this, [&] { boxes_when_ready = Dialogs::records().size(); });

        button(panel, "btn_install_deps")->click();
        // The worker is set synchronously by the click, so it can be read at once.
        InstallDependenciesWorker* worker = panel.dep_worker();
        QVERIFY(worker != nullptr);
        QVERIFY(bar(panel, "progress_dep")->isVisibleTo(&panel));
        QVERIFY(!button(panel, "btn_install_deps")->isEnabled());
        QCOMPARE(button(panel, "btn_install_deps")->text(), tr_("onboard_btn_installing"));
        QCOMPARE(label(panel, "lbl_dep_status")->text(), tr_("onboard_btn_installing"));
        // A second request while the task runs is ignored.
        panel.install_dependencies();
        // An unchanged pointer shows no second worker was started.
        QCOMPARE(panel.dep_worker(), worker);

        // The panel clears the pointer when the task ends; up to 60 s is allowed for unpacking the
        // release.
        QTRY_VERIFY_WITH_TIMEOUT(panel.dep_worker() == nullptr, 60000);
        const auto shown = Dialogs::take_records();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, Dialogs::Kind::Information);
        QCOMPARE(shown.first().text, tr_("onboard_msg_dependencies_done"));
        // The signal follows the closed box.
        QCOMPARE(boxes_when_ready, 1);

        QList<int> seen;
        for (const auto& args : values) seen << args.first().toInt();
        // The exact sequence the bar must take with Node.js already installed; no values are
        // skipped or repeated.
        QCOMPARE(seen, QList<int>({60, 80, 95, 100}));
        QVERIFY(!bar(panel, "progress_dep")->isVisibleTo(&panel));
        const RuntimeManager runtimes;
        // Both defaults must point at what is installed: the existing Node.js and the newly
        // installed release.
        QCOMPARE(runtimes.get_default_version("node"), std::optional<QString>("22.22.1"));
        QCOMPARE(runtimes.get_default_version("vintrell"), std::optional<QString>("v2026.3.2"));
        // No .tar.gz request means Node.js was not downloaded again.
        QVERIFY(!node_download_started(site));
        QCOMPARE(button(panel, "btn_install_deps")->text(), tr_("onboard_done"));
        QVERIFY(button(panel, "btn_create_sample")->isEnabled());
        QCOMPARE(label(panel, "lbl_status")->text(), tr_("onboard_hint_create_sample"));
    }

    // Three ways of ending with no usable release: an empty array, a tag of another form, and HTTP
    // 500 with the body "error". No cached list is stored here, so there is no fallback.
    void release_list_failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("tags");
        QTest::newRow("empty list") << 200 << QByteArray("[]");
        QTest::newRow("no tag of a release") << 200 << QByteArray(R"([{"name": "nightly"}])");
        QTest::newRow("failed fetch") << 500 << QByteArray("error");
    }

    void release_list_failures() {
        QFETCH(int, status);
        QFETCH(QByteArray, tags);
        fake_runtime("node", "22.22.1");
        HttpServer site;
        publish_release(site);
        // A 200 row serves the tags as given; any other status serves the body with that status.
        site.set_response("/api/repos/vintrell/vintrell/tags",
                          status == 200 ? HttpResponse::bytes(tags) : HttpResponse::error(status, tags));
        OnboardPanel panel;
        QSignalSpy ready(&panel, &OnboardPanel::dependencies_ready);
        panel.install_dependencies();
        QTRY_VERIFY_WITH_TIMEOUT(panel.dep_worker() == nullptr, 30000);

        const auto shown = Dialogs::take_records();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, Dialogs::Kind::Critical);
        QCOMPARE(shown.first().title, tr_("title_error"));
        // Compared by prefix, since text may follow the error in the message.
        QVERIFY2(shown.first().text.startsWith(
                     tr_("onboard_msg_dependencies_failed", {{"error", "No available Vintrell versions"}})),
                 qPrintable(shown.first().text));
        // A failed install must not emit dependencies_ready and must leave the step ready to
        // retry.
        QCOMPARE(ready.count(), 0);
        QVERIFY(!bar(panel, "progress_dep")->isVisibleTo(&panel));
        QVERIFY(button(panel, "btn_install_deps")->isEnabled());
        QCOMPARE(button(panel, "btn_install_deps")->text(), tr_("onboard_btn_install_dependencies"));
        QCOMPARE(label(panel, "lbl_status")->text(), tr_("onboard_hint_install_dependencies"));
    }

    void shutdown_during_each_task_data() {
        QTest::addColumn<bool>("sample");
        QTest::newRow("dependencies") << false;
        QTest::newRow("sample") << true;
    }

    // Both tasks end up in a Node.js download that stalls: the dependency task installs
    // Node.js itself, the creation of a sample whose release needs a newer Node.js than the
    // installed one fetches it on the way.
    void shutdown_during_each_task() {
        // Sample row: Node.js 20.0.0 exists and the release's package.json requires >=22.22.1, so
        // creation must fetch Node.js. Dependency row: nothing exists, so the install downloads
        // Node.js. In both, the download stalls.
        QFETCH(bool, sample);
        HttpServer site;
        publish_stalled_node(site);
        if (sample) {
            fake_runtime("node", "20.0.0");
            install_release();
            write_file(RuntimeManager::RUNTIME_BASE_DIR() + "/vintrell-2026.3.2/package.json",
                       R"({"name": "vintrell", "engines": {"node": ">=22.22.1"}})");
        }
        // On the heap so the test can delete it after shutdown and then check what the interrupted
        // task leaves behind.
        auto* panel = new OnboardPanel;
        QSignalSpy ready(panel, sample ? &OnboardPanel::sample_ready : &OnboardPanel::dependencies_ready);
        QPushButton* start = button(*panel, sample ? "btn_create_sample" : "btn_install_deps");
        start->click();
        // The conditional needs one type for both branches, so the sample worker is cast to
        // QThread*, to which the dependency worker also converts.
        QThread* task = sample ? static_cast<QThread*>(panel->sample_worker()) : panel->dep_worker();
        QVERIFY(task != nullptr);
        QVERIFY(!start->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(node_download_started(site), 20000);
        if (sample) {
            // The half-made sample does not count as created yet.
            QVERIFY(QFileInfo(Config::get_instance_path(kSample)).isDir());
            panel->refresh_status();
            QVERIFY(!panel->sample_done());
            QVERIFY(!button(*panel, "btn_start_sample")->isEnabled());
            QCOMPARE(label(*panel, "lbl_status")->text(), tr_("onboard_status_creating_sample", {{"name", kSample}}));
        } else {
            // The status line tells what is downloaded, how much of it and how fast.
            const QString version = RuntimeManager().get_available_versions("node").first().version;
            // The status starts with what is downloaded, then a new line with the sizes.
            // 3*1024*1024 bytes received out of 8*1024*1024 show as 3.0 MB / 8.0 MB, so one MB is
            // 1024*1024 bytes here.
            const QString what = tr_("onboard_status_installing_dep", {{"name", tr_("runtime_node")}, {"version", version}});
            QTRY_VERIFY_WITH_TIMEOUT(label(*panel, "lbl_status")->text().startsWith(what + "\n3.0 MB / 8.0 MB"), 10000);
            // The value expected for the dependency bar while the download is stuck at 3 of 8 MiB.
            QCOMPARE(bar(*panel, "progress_dep")->value(), 25);
        }

        QElapsedTimer clock;
        clock.start();
        panel->shutdown();
        // Shutdown must return within both waits plus a 500 ms margin, even though the download
        // never ends by itself.
        QVERIFY2(clock.elapsed() < OnboardPanel::SHUTDOWN_WAIT_MS + OnboardPanel::SHUTDOWN_EXTRA_WAIT_MS + 500,
                 qPrintable(QString::number(clock.elapsed())));
        // After shutdown no worker is held and the refresh timer no longer runs.
        QVERIFY(panel->dep_worker() == nullptr && panel->sample_worker() == nullptr);
        QVERIFY(!panel->refresh_timer()->isActive());
        delete panel;
        // The interrupted task cleans up after itself, and nothing more is shown.
        QTRY_VERIFY_WITH_TIMEOUT(RuntimeManager().get_installed_versions("node").size() == (sample ? 1 : 0) &&
                                     !QFileInfo::exists(Config::get_instance_path(kSample)),
                                 10000);
        // A short wait lets late queued events run, so a dialog shown after deletion would still
        // be recorded.
        QTest::qWait(100);
        QVERIFY2(Dialogs::records().isEmpty(), qPrintable(records_text(Dialogs::records())));
        QCOMPARE(ready.count(), 0);
    }

    void failed_creation_is_shown() {
        // Node.js 20.0.0 is installed and the release demands >=99.0.0, which the catalogue
        // expected by the message does not satisfy, so creation fails.
        fake_runtime("node", "20.0.0");
        install_release();
        write_file(RuntimeManager::RUNTIME_BASE_DIR() + "/vintrell-2026.3.2/package.json",
                   R"({"name": "vintrell", "engines": {"node": ">=99.0.0"}})");
        OnboardPanel panel;
        QSignalSpy ready(&panel, &OnboardPanel::sample_ready);
        panel.create_sample();
        QVERIFY(panel.sample_worker() != nullptr);
        QVERIFY(bar(panel, "progress_sample")->isVisibleTo(&panel));
        QCOMPARE(button(panel, "btn_create_sample")->text(), tr_("onboard_btn_creating"));
        QCOMPARE(label(panel, "lbl_sample_status")->text(), tr_("onboard_btn_creating"));
        QTRY_VERIFY_WITH_TIMEOUT(panel.sample_worker() == nullptr, 30000);

        const auto shown = Dialogs::take_records();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, Dialogs::Kind::Critical);
        // The expected error has a space after >=, unlike the engines string written above.
        QCOMPARE(shown.first().text, tr_("onboard_msg_sample_failed", {{"error", "No available Node runtime satisfies >= 99.0.0"}}));
        QCOMPARE(ready.count(), 0);
        QVERIFY(!bar(panel, "progress_sample")->isVisibleTo(&panel));
        QVERIFY(button(panel, "btn_create_sample")->isEnabled());
        // After the failure the create button is enabled again and the hint asks for a sample once
        // more.
        QCOMPARE(label(panel, "lbl_status")->text(), tr_("onboard_hint_create_sample"));
    }

    void creation_is_refused_without_dependencies() {
        // Neither runtime exists, so creation is refused before any worker starts.
        OnboardPanel panel;
        panel.create_sample();
        QVERIFY(panel.sample_worker() == nullptr);
        const auto shown = Dialogs::take_records();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, Dialogs::Kind::Warning);
        QCOMPARE(shown.first().text, tr_("onboard_msg_dependencies_required"));
    }

    void start_and_a_gateway_that_exits() {
        // Needs a real Node.js, because this test actually starts the gateway.
        if (!have_node()) QSKIP("needs Node.js on this machine");
        fake_runtime("vintrell", "v2026.3.2");
        const QString path = make_sample();
        // The gateway is told to exit after 1500 ms; the wait below adds a refresh interval and a
        // 1500 ms margin, for example 1500 + REFRESH_INTERVAL_MS + 1500.
        constexpr int kExitAfterMs = 1500;
        write_file(path + "/fixture-switches/GATEWAY_EXIT_AFTER_MS", QByteArray::number(kExitAfterMs));
        OnboardPanel panel;
        QVERIFY(button(panel, "btn_start_sample")->isEnabled());
        QElapsedTimer clock;
        clock.start();
        // The start and its dialog happen within the click, so the record can be read at once.
        button(panel, "btn_start_sample")->click();
        auto shown = Dialogs::take_records();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, Dialogs::Kind::Information);
        QCOMPARE(shown.first().text, tr_("onboard_msg_instance_started", {{"name", kSample}}));
        QVERIFY(panel.start_done());
        QVERIFY(looks_done(label(panel, "lbl_step_start")));
        QVERIFY(!button(panel, "btn_start_sample")->isEnabled());
        QCOMPARE(button(panel, "btn_start_sample")->text(), tr_("onboard_done"));
        QVERIFY(button(panel, "btn_open_webui")->isEnabled());
        // With all steps done, the status shows onboard_all_done instead of a hint.
        QCOMPARE(label(panel, "lbl_status")->text(), tr_("onboard_all_done"));

        // Starting a running sample changes nothing.
        panel.start_sample_instance();
        QVERIFY(Dialogs::records().isEmpty());

        // The gateway ends by itself: the timer's next pass shows the step pending again.
        QTRY_VERIFY_WITH_TIMEOUT(!button(panel, "btn_open_webui")->isEnabled(),
                                 kExitAfterMs + OnboardPanel::REFRESH_INTERVAL_MS + 1500);
        QVERIFY(!panel.start_done());
        QCOMPARE(label(panel, "lbl_start_status")->text(), tr_("onboard_step_pending"));
        QVERIFY(button(panel, "btn_start_sample")->isEnabled());
        // The sample still exists, so the hint falls back to configure_before_start and start is
        // enabled again.
        QCOMPARE(label(panel, "lbl_status")->text(), tr_("onboard_hint_configure_before_start"));
    }

    void start_failures_data() {
        QTest::addColumn<bool>("sample");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        // Without a sample the start is refused with a warning. Without the entry script it fails
        // critically, with an error text that goes on to a path.
        QTest::newRow("no sample") << false << int(Dialogs::Kind::Warning) << tr_("msg_instance_not_found");
        QTest::newRow("no entry script") << true << int(Dialogs::Kind::Critical)
                                         << tr_("onboard_msg_instance_start_failed", {{"error", "vintrell CLI entry not found at "}});
    }

    void start_failures() {
        QFETCH(bool, sample);
        QFETCH(int, kind);
        QFETCH(QString, text);
        // QVERIFY on the removal confirms the release copy had the entry script.
        if (sample) QVERIFY(QFile::remove(make_sample() + "/vintrell.mjs"));
        OnboardPanel panel;
        panel.start_sample_instance();
        const auto shown = Dialogs::take_records();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(int(shown.first().kind), kind);
        QVERIFY2(shown.first().text.startsWith(text), qPrintable(shown.first().text));
        // Neither failure leaves a process behind.
        QCOMPARE(ProcessManager::get_status(kSample), ProcessManager::STATUS_STOPPED);
        QVERIFY(!panel.start_done());
    }

    void web_ui_address_keeps_the_token_whole() {
        // The token has characters that are reserved in URLs; the port is fixed at 19123 so the
        // address can be compared whole.
        make_sample("VINTRELL_PORT=19123\nVINTRELL_GATEWAY_TOKEN=a&b#c%d+e/f\n");
        OnboardPanel panel;
        panel.open_sample_webui();
        QCOMPARE(opened_.size(), 1);
        // Percent-encoding keeps the token in the fragment: & becomes %26, # %23, % %25, + %2B and
        // / %2F.
        const QString address = QStringLiteral("http://127.0.0.1:19123/#token=a%26b%23c%25d%2Be%2Ff");
        QCOMPARE(opened_.first().toString(QUrl::FullyEncoded), address);
        // Decoded, the fragment gives the token back unchanged.
        QCOMPARE(QUrl::fromPercentEncoding(opened_.first().fragment(QUrl::FullyEncoded).mid(6).toUtf8()),
                 QStringLiteral("a&b#c%d+e/f"));
        // The status line keeps the token to itself.
        const QString shown_address = QStringLiteral("http://127.0.0.1:19123/#token=\u2022\u2022\u2022\u2022");
        QCOMPARE(label(panel, "lbl_status")->text(), tr_("onboard_msg_webui_opened", {{"url", shown_address}}));
        QVERIFY(Dialogs::records().isEmpty());

        // A desktop without a browser: the address is shown for the user to open.
        desktop_accepts_ = false;
        // The opener now reports failure. A warning appears whose detail holds the full address,
        // token included, so it can be copied.
        panel.open_sample_webui();
        const auto shown = Dialogs::take_records();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, Dialogs::Kind::Warning);
        QCOMPARE(shown.first().text, tr_("msg_open_url_failed"));
        QCOMPARE(shown.first().detail, address);
        // The status line still shows the masked address after the failed opening.
        QCOMPARE(label(panel, "lbl_status")->text(), tr_("onboard_msg_webui_opened", {{"url", shown_address}}));
    }

    void web_ui_without_a_sample_is_refused() {
        // With no sample, no URL is opened and the user is told the instance does not exist.
        OnboardPanel panel;
        panel.open_sample_webui();
        QVERIFY(opened_.isEmpty());
        const auto shown = Dialogs::take_records();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().text, tr_("msg_instance_not_found"));
    }

    void outside_links_open_their_pages() {
        OnboardPanel panel;
        const QList<QPair<const char*, const char*>> links = {{"btn_wiki", onboard_links::PROJECT_PAGE},
                                                               {"btn_afdian", onboard_links::SUPPORT_AFDIAN},
                                                               {"btn_bilibili", onboard_links::SUPPORT_BILIBILI},
                                                               {"btn_kofi", onboard_links::SUPPORT_KOFI}};
        // opened_ is emptied each time, so each click must open exactly its own page and nothing
        // else.
        for (const auto& [name, url] : links) {
            opened_.clear();
            button(panel, name)->click();
            QCOMPARE(opened_, QList<QUrl>({QUrl(QString::fromLatin1(url))}));
        }
        // No link click shows a dialog.
        QVERIFY(Dialogs::records().isEmpty());
    }

    void main_window_wiring() {
        // The sample directory exists before the window, so the instance list later counts two:
        // the sample and "second".
        QVERIFY(QDir().mkpath(Config::get_instance_path(kSample)));
        MainWindow window;
        auto* onboard = qobject_cast<OnboardPanel*>(window.panel("onboard"));
        QVERIFY(onboard);
        QCOMPARE(window.current_panel_name(), QStringLiteral("onboard"));
        QCOMPARE(window.sidebar()->button_for("onboard")->objectName(), QStringLiteral("SidebarNavButtonActive"));
        // The onboarding page is the first entry of the panel map and the page shown at start.
        QCOMPARE(window.panel_map().first().first, QStringLiteral("onboard"));

        // The model and channel steps switch pages and mark the page's sidebar button.
        const QList<QPair<const char*, QString>> steps = {{"btn_open_llamacpp", "llamacpp"},
                                                          {"btn_open_model_switch", "model_switch"},
                                                          {"btn_open_channel_config", "channels"}};
        // The spy receives each key the panel asks for, in order.
        QSignalSpy asked(onboard, &OnboardPanel::navigate_to_tab);
        for (const auto& [name, key] : steps) {
            window.switch_to_panel("onboard");
            button(*onboard, name)->click();
            // takeFirst removes the key, leaving the spy empty for the next step.
            QCOMPARE(asked.takeFirst().first().toString(), key);
            // A page that is not built yet: nothing happens.
            if (window.panel(key) == nullptr) {
                QCOMPARE(window.current_panel_name(), QStringLiteral("onboard"));
                window.register_panel(key, new StandInPanel);
                window.switch_to_panel("onboard");
                button(*onboard, name)->click();
                asked.clear();
            }
            QCOMPARE(window.current_panel_name(), key);
            QCOMPARE(window.sidebar()->button_for(key)->objectName(), QStringLiteral("SidebarNavButtonActive"));
            // Only the page's button is marked active; onboarding goes back to the plain style.
            QCOMPARE(window.sidebar()->button_for("onboard")->objectName(), QStringLiteral("SidebarNavButton"));
        }
        // Another key from the page is not followed.
        window.switch_to_panel("onboard");
        // "instances" is not one of the three step keys.
        Q_EMIT onboard->navigate_to_tab("instances");
        QCOMPARE(window.current_panel_name(), QStringLiteral("onboard"));

        // Ready dependencies refresh the dependency cards, a ready sample the instance list,
        // at once rather than at their next timer.
        auto* deps = qobject_cast<DependencyPanel*>(window.panel("dependencies"));
        auto* instances = qobject_cast<InstancePanel*>(window.panel("instances"));
        QVERIFY(deps && instances);
        // The marker is written after the window is built, so only the signal can make the card
        // show it: zero labels before, one after.
        fake_runtime("node", "22.22.1");
        QVERIFY(deps->card("node")->findChildren<QLabel*>("InstalledVersion").isEmpty());
        Q_EMIT onboard->dependencies_ready();
        QCOMPARE(deps->card("node")->findChildren<QLabel*>("InstalledVersion").size(), 1);
        // (The instance page, not shown yet, lists its instances once it is shown or told to.)
        QVERIFY(QDir().mkpath(Config::get_instance_path("second")));
        Q_EMIT onboard->sample_ready();
        // Two entries: the sample made before the window and "second" made just now.
        QCOMPARE(instances->instance_list()->count(), 2);

        // A language change renders the page again.
        const QString english_title = label(*onboard, "lbl_title")->text();
        // Switching the language re-renders the page at once; tr_ now returns the zh texts, which
        // must differ from the English title.
        i18n().set_language(QStringLiteral("zh"));
        QCOMPARE(label(*onboard, "lbl_title")->text(), tr_("onboard_title"));
        QCOMPARE(button(*onboard, "btn_install_deps")->text(), tr_("onboard_btn_install_dependencies"));
        QCOMPARE(label(*onboard, "lbl_status")->text(), tr_("onboard_hint_install_dependencies"));
        QVERIFY(label(*onboard, "lbl_title")->text() != english_title);
        i18n().set_language(QStringLiteral("en"));
        // The language goes back to English, then the window is shut down before it is destroyed
        // at the end of the scope.
        window.shutdown();
    }
};

// QTEST_MAIN creates the application and runs the slots. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(OnboardPanelTest)
#include "test_onboard_panel.moc"
