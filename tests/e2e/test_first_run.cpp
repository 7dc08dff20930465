// From an empty base directory to a running instance and back, through the panels, with
// local stand-ins for the download sites, the machine's Node.js and real pnpm.
#include "core/archive/backup_archive.h"
#include "core/processes/process_manager.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "fixtures/node_dist.h"
#include "fixtures/release_site.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/main_window.h"
#include "ui/panels/dependency_panel.h"
#include "ui/panels/instance_panel.h"
#include "ui/panels/instance_row.h"
#include "ui/panels/software_card.h"
#include "ui/theme_manager.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace vintrell;
using vintrell::test::free_port;
using vintrell::test::http_get;
using vintrell::test::NodeDist;
using vintrell::test::read_file;
using vintrell::test::records_text;
using vintrell::test::ReleaseSite;
using vintrell::test::TempBase;

namespace {

// The tag served by ReleaseSite. Version checks after the Vintrell download compare against it.
const QString kReleaseTag = ReleaseSite::RELEASE_TAG;
// Eight minutes leaves room for real pnpm installs during creation and update.
constexpr int kInstallTimeoutMs = 8 * 60 * 1000;

// Returns nullptr once the instance has no row; the deletion check relies on this.
InstanceRow* row_of(const InstancePanel* panel, const QString& name) { return panel->row(name); }

}  // namespace

class FirstRunTest : public QObject {
    Q_OBJECT

public Q_SLOTS:
    // Registered by name through setUrlHandler, so it has to be a slot. It drops every http and
    // file URL the window would open, so nothing is launched outside the test.
    void ignore_url(const QUrl&) {}

private:
    // base_ and site_ are made fresh in init and released in cleanup. scratch_ lives for the whole
    // test case and gives the site its directory.
    std::unique_ptr<TempBase> base_;
    std::unique_ptr<ReleaseSite> site_;
    QTemporaryDir scratch_;
    QString node_version_;

    // Earlier dialogs are cleared first, so only this download's dialogs are checked.
    // start_download must create its worker before returning. The download counts as finished when
    // the worker is gone, within 120 s, and it must end with an Information box.
    void download(DependencyPanel* deps, const QString& software, const QString& version) {
        Dialogs::take_records();
        deps->start_download(software, version);
        QVERIFY(deps->download_worker() != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(deps->download_worker() == nullptr, 120000);
        const auto shown = Dialogs::take_records();
        QVERIFY2(!shown.isEmpty() && shown.last().kind == Dialogs::Kind::Information, qPrintable(records_text(shown)));
    }

    // Both workers must be idle, because an update runs a backup worker as well as the main one.
    void wait_for_task(InstancePanel* panel) {
        QTRY_VERIFY_WITH_TIMEOUT(panel->worker() == nullptr && panel->backup_worker() == nullptr, kInstallTimeoutMs);
    }

private Q_SLOTS:
    void initTestCase() {
        vintrell::test::prepare_gui_test();
        // Both schemes are sent to ignore_url for the whole test case and unregistered in
        // cleanupTestCase.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "ignore_url");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "ignore_url");
    }

    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    // Tests are skipped without the machine's Node.js tools. Update checks are turned off and
    // English is set before any window exists, so the tr_ texts compared later match.
    void init() {
        if (!NodeDist::available()) QSKIP("needs Node.js, npm and corepack on this machine");
        base_ = std::make_unique<TempBase>();
        Config::set_setting("check_updates", false);
        i18n().set_language(QStringLiteral("en"));
        Dialogs::clear();
        site_ = std::make_unique<ReleaseSite>(scratch_.path());
        QVERIFY(site_->ok());
        node_version_ = site_->node_version();
    }

    // Running instances are stopped before the site and base directory are released, so no
    // instance started here outlives its files.
    void cleanup() {
        ProcessManager::stop_all_instances();
        site_.reset();
        base_.reset();
    }

    void from_nothing_to_a_running_instance_and_back() {
        // The run must start with no Node.js runtime and no instances directory at all.
        QVERIFY(RuntimeManager().get_installed_versions(RuntimeManager::SOFTWARE_NODE).isEmpty());
        QVERIFY(!QFileInfo::exists(Config::INSTANCES_DIR()));
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* deps = qobject_cast<DependencyPanel*>(window.panel("dependencies"));
        auto* panel = qobject_cast<InstancePanel*>(window.panel("instances"));
        QVERIFY(deps && panel);

        // Without runtimes, creation names what is missing.
        Dialogs::take_records();
        // Without runtimes, creation shows exactly one box, and it lists both missing
        // dependencies.
        panel->create_instance();
        auto shown = Dialogs::take_records();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().text, tr_("msg_create_missing_dependencies", {{"deps", "- Node.js\n- Vintrell"}}));

        // Downloads through the dependency panel.
        deps->refresh_all_cards(true);
        download(deps, RuntimeManager::SOFTWARE_NODE, node_version_);
        download(deps, RuntimeManager::SOFTWARE_VINTRELL, kReleaseTag);
        const RuntimeManager runtimes;
        // Each download also becomes the default version of its software.
        QCOMPARE(runtimes.get_default_version(RuntimeManager::SOFTWARE_NODE), std::optional<QString>(node_version_));
        QCOMPARE(runtimes.get_default_version(RuntimeManager::SOFTWARE_VINTRELL), std::optional<QString>(kReleaseTag));
        for (const QString& software : {RuntimeManager::SOFTWARE_NODE, RuntimeManager::SOFTWARE_VINTRELL}) {
            SoftwareCard* card = deps->card(software);
            QVERIFY(card);
            // Each card must show exactly one InstalledVersion label and one DefaultTag label.
            const auto installed = card->findChildren<QLabel*>("InstalledVersion");
            QCOMPARE(installed.size(), 1);
            QCOMPARE(card->findChildren<QLabel*>("DefaultTag").size(), 1);
        }

        // Creation with real pnpm.
        const int port = free_port();
        Dialogs::push_answer(QStringLiteral("first"));
        Dialogs::push_answer(port);
        panel->create_button()->click();
        // The click must start the worker at once; waiting only begins after that.
        QVERIFY(panel->worker() != nullptr);
        wait_for_task(panel);
        shown = Dialogs::take_records();
        // On failure the message adds the last 3000 bytes of the instance's log to the shown
        // dialogs.
        QVERIFY2(panel->status_label()->text() == tr_("msg_create_success", {{"name", "first"}}),
                 qPrintable(panel->status_label()->text() + "\n" + records_text(shown) + "\n" +
                            QString::fromUtf8(read_file(Config::get_log_file("first")).right(3000))));
        const QString instance = Config::get_instance_path("first");
        QVERIFY(QFileInfo(instance + "/dist/index.mjs").isFile());
        QVERIFY(QFileInfo(instance + "/.vintrell/vintrell.json").isFile());
        QVERIFY(QFileInfo(instance + "/node_modules").isDir());
        QVERIFY(row_of(panel, "first"));

        // Start it, fetch its page, stop it.
        row_of(panel, "first")->button("btn_start")->click();
        // msg_started appears first. The row label switches to running only once the gateway
        // answers, so this wait gets up to 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(panel->status_label()->text(), tr_("msg_started", {{"name", "first"}}), vintrell::test::kWaitMs);
        // "Starting…" until the gateway answers on its port.
        QTRY_COMPARE_WITH_TIMEOUT(row_of(panel, "first")->label()->text(), "first (" + tr_("status_running") + ")", 20000);
        QVERIFY2(!http_get(QStringLiteral("http://127.0.0.1:%1/").arg(port)).isEmpty(), "the gateway served no page");
        row_of(panel, "first")->button("btn_stop")->click();
        QTRY_COMPARE_WITH_TIMEOUT(panel->status_label()->text(), tr_("msg_stopped", {{"name", "first"}}), vintrell::test::kWaitMs);
        // Stopping must leave the process manager reporting "Stopped".
        QCOMPARE(ProcessManager::get_status("first"), QStringLiteral("Stopped"));

        // Update with a backup first.
        const QString marker = instance + "/.vintrell/user-data.txt";
        test::write_file(marker, "kept across the update");
        Dialogs::take_records();
        Dialogs::push_answer(true);  // confirm the update
        Dialogs::push_answer(true);  // back up first
        row_of(panel, "first")->button("btn_update_version")->click();
        // The task may begin with either worker, so the wait is for whichever appears first.
        // wait_for_task then waits for both to finish.
        QTRY_VERIFY_WITH_TIMEOUT(panel->backup_worker() != nullptr || panel->worker() != nullptr, vintrell::test::kWaitMs);
        wait_for_task(panel);
        shown = Dialogs::take_records();
        QVERIFY2(panel->status_label()->text() ==
                     tr_("msg_update_success", {{"name", "first"}, {"new_name", "first"}}),
                 qPrintable(panel->status_label()->text() + "\n" + records_text(shown)));
        // The backup must leave exactly one first_*.zip, and the marker and the log banner show
        // that the update finished on the same instance.
        const QStringList archives = QDir(backup_archive::backups_dir()).entryList({"first_*.zip"}, QDir::Files);
        QCOMPARE(archives.size(), 1);
        QCOMPARE(read_file(marker), QByteArray("kept across the update"));
        QVERIFY(read_file(Config::get_log_file("first")).contains("===== Instance update completed ====="));

        // Delete it.
        Dialogs::push_answer(true);
        row_of(panel, "first")->button("btn_delete")->click();
        // Also accepts a deletion that is already over, with the directory gone, before the worker
        // is ever seen.
        QTRY_VERIFY_WITH_TIMEOUT(panel->worker() != nullptr || !QFileInfo::exists(instance), vintrell::test::kWaitMs);
        wait_for_task(panel);
        QCOMPARE(panel->status_label()->text(), tr_("msg_deleted", {{"name", "first"}}));
        QVERIFY(!QFileInfo::exists(instance));
        QVERIFY(row_of(panel, "first") == nullptr);
        // The archive stays.
        QCOMPARE(QDir(backup_archive::backups_dir()).entryList({"first_*.zip"}, QDir::Files), archives);
        window.shutdown();
    }

    // Node.js is installed straight from NodeDist, so only the Vintrell release is downloaded
    // here.
    void shutdown_during_creation_returns_in_time() {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* deps = qobject_cast<DependencyPanel*>(window.panel("dependencies"));
        auto* panel = qobject_cast<InstancePanel*>(window.panel("instances"));
        QVERIFY(!NodeDist::install_runtime().isEmpty());
        deps->refresh_all_cards(true);
        download(deps, RuntimeManager::SOFTWARE_VINTRELL, kReleaseTag);

        Dialogs::push_answer(QStringLiteral("interrupted"));
        Dialogs::push_answer(free_port());
        // Called directly rather than through the button; exactly the two answers pushed are used.
        panel->create_instance();
        QVERIFY(panel->worker() != nullptr);
        QCOMPARE(Dialogs::take_records().size(), 2);  // name and port
        // Let the creation get into its package tools.
        QTRY_VERIFY_WITH_TIMEOUT(read_file(Config::get_log_file("interrupted")).contains("===== Instance bootstrap started ====="),
                                 60000);
        // The clock covers only shutdown, which must return within 3.5 s while package tools are
        // still running.
        QElapsedTimer clock;
        clock.start();
        window.shutdown();
        QVERIFY2(clock.elapsed() < 3500, qPrintable(QString::number(clock.elapsed())));
        // Shutdown must have cleared the worker before returning.
        QVERIFY(panel->worker() == nullptr);
        // The creation ended: no half-made instance stays, and nothing more is shown.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(Config::get_instance_path("interrupted")), 15000);
        QVERIFY(Dialogs::take_records().isEmpty());
    }
};

// QTEST_MAIN makes a full application, which the main window needs.
QTEST_MAIN(FirstRunTest)
#include "test_first_run.moc"
