// A first-time user's road through the onboarding page alone: from an empty base directory
// to the sample's web UI, with local stand-ins for the download sites, the machine's Node.js
// and real pnpm.
#include "core/instances/instance_env.h"
#include "core/processes/process_manager.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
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

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>

using namespace vintrell;
using vintrell::test::free_port;
using vintrell::test::http_get;
using vintrell::test::NodeDist;
using vintrell::test::read_file;
using vintrell::test::records_text;
using vintrell::test::ReleaseSite;
using vintrell::test::StandInPanel;
using vintrell::test::TempBase;

namespace {

// Eight minutes leaves room for the release download and for pnpm while the sample is built.
constexpr int kInstallTimeoutMs = 8 * 60 * 1000;
// The sample's name is the one the onboarding page creates; its log and path are looked up by it.
const QString kSample = OnboardPanel::SAMPLE_INSTANCE_NAME;

// findChild returns nullptr for an unknown object name, so a wrong name fails at the click.
QPushButton* button(const QWidget* panel, const char* name) { return panel->findChild<QPushButton*>(name); }


}  // namespace

class OnboardingTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempBase> base_;
    std::unique_ptr<ReleaseSite> site_;
    QTemporaryDir scratch_;
    // Filled through record_opened_urls with every URL the application asks to open, instead of
    // opening it.
    QList<QUrl> opened_;

    // Clicks a step's button and waits for its task; the one box it ends with must be a success.
    void run_task(OnboardPanel* panel, const char* name, const std::function<bool()>& idle) {
        // Clears older dialogs so the single box the task ends with can be checked.
        Dialogs::take_records();
        button(panel, name)->click();
        // The task must be running right after the click; otherwise the wait below would pass at
        // once.
        QVERIFY(!idle());
        QTRY_VERIFY_WITH_TIMEOUT(idle(), kInstallTimeoutMs);
        const auto shown = Dialogs::take_records();
        QVERIFY2(shown.size() == 1 && shown.first().kind == Dialogs::Kind::Information,
                 qPrintable(records_text(shown) + "\n" +
                            QString::fromUtf8(read_file(Config::get_log_file(kSample)).right(3000))));
    }

private Q_SLOTS:
    void initTestCase() {
        vintrell::test::prepare_gui_test();
        // Hooks the opener for the whole test case; cleanupTestCase removes it with an empty
        // opener.
        vintrell::test::record_opened_urls(opened_);
    }

    void cleanupTestCase() { DesktopServices::set_opener_for_tests({}); }

    // Tests are skipped without the machine's Node.js tools. Settings, language, dialogs and
    // recorded URLs are reset before each test, and a new site is made in a fresh base.
    void init() {
        if (!NodeDist::available()) QSKIP("needs Node.js, npm and corepack on this machine");
        base_ = std::make_unique<TempBase>();
        Config::set_setting("check_updates", false);
        i18n().set_language(QStringLiteral("en"));
        Dialogs::clear();
        opened_.clear();
        site_ = std::make_unique<ReleaseSite>(scratch_.path());
        QVERIFY(site_->ok());
    }

    void cleanup() {
        ProcessManager::stop_all_instances();
        site_.reset();
        base_.reset();
    }

    // With an empty base the window must open on the onboarding page.
    void from_nothing_to_the_web_ui() {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.current_panel_name(), QStringLiteral("onboard"));
        auto* panel = qobject_cast<OnboardPanel*>(window.panel("onboard"));
        auto* deps = qobject_cast<DependencyPanel*>(window.panel("dependencies"));
        auto* instances = qobject_cast<InstancePanel*>(window.panel("instances"));
        QVERIFY(panel && deps && instances);

        // 1. Node.js and the release, with the bar running from 0 to 100.
        QSignalSpy values(panel->findChild<QProgressBar*>("progress_dep"), &QProgressBar::valueChanged);
        // Counts emissions of dependencies_ready, which must fire exactly once when the install
        // step ends.
        QSignalSpy deps_ready(panel, &OnboardPanel::dependencies_ready);
        run_task(panel, "btn_install_deps", [panel] { return panel->dep_worker() == nullptr; });
        // A failed check inside run_task only leaves the helper, so the test stops here itself.
        if (QTest::currentTestFailed()) return;
        QList<int> seen;
        for (const auto& args : values) seen << args.first().toInt();
        // The bar must report exactly these values in this order; adding, dropping or reordering a
        // stage changes the list.
        QCOMPARE(seen, QList<int>({25, 50, 60, 80, 95, 100}));
        QCOMPARE(deps_ready.count(), 1);
        const RuntimeManager runtimes;
        // Both installs become default versions, and the dependency page shows them without a
        // refresh.
        QCOMPARE(runtimes.get_default_version("node"), std::optional<QString>(site_->node_version()));
        QCOMPARE(runtimes.get_default_version("vintrell"), std::optional<QString>(ReleaseSite::RELEASE_TAG));
        // The dependency page shows both at once.
        for (const char* software : {"node", "vintrell"})
            QCOMPARE(deps->card(software)->findChildren<QLabel*>("InstalledVersion").size(), 1);

        // 2. The sample, built with real pnpm; the instance list shows it at once.
        QSignalSpy sample_ready(panel, &OnboardPanel::sample_ready);
        run_task(panel, "btn_create_sample", [panel] { return panel->sample_worker() == nullptr; });
        if (QTest::currentTestFailed()) return;
        // sample_ready fires once, and the sample's files and port are checked before anything
        // changes them.
        QCOMPARE(sample_ready.count(), 1);
        const QString path = Config::get_instance_path(kSample);
        QVERIFY(QFileInfo(path + "/dist/index.mjs").isFile());
        QVERIFY(QFileInfo(path + "/.vintrell/vintrell.json").isFile());
        QCOMPARE(InstanceEnv::get_instance_port(path), OnboardPanel::SAMPLE_INSTANCE_PORT);
        // The instance list already shows the sample, with no refresh of its own.
        QCOMPARE(instances->instance_list()->count(), 1);
        QVERIFY(panel->sample_done());
        QCOMPARE(panel->findChild<QLabel*>("lbl_status")->text(), tr_("onboard_hint_configure_before_start"));

        // 3, 4. The model and channel steps lead to their pages.
        for (const QString key : {"llamacpp", "model_switch", "channels"})
            if (window.panel(key) == nullptr) window.register_panel(key, new StandInPanel);
        // Each button is paired with the panel key it must open. StandInPanel fills any of these
        // keys the window lacks, so every click has a page to switch to.
        const QList<QPair<const char*, QString>> steps = {{"btn_open_llamacpp", "llamacpp"},
                                                          {"btn_open_model_switch", "model_switch"},
                                                          {"btn_open_channel_config", "channels"}};
        for (const auto& [name, key] : steps) {
            // The previous click left another page current, so the onboarding page is shown again
            // before each button.
            window.switch_to_panel("onboard");
            button(panel, name)->click();
            QCOMPARE(window.current_panel_name(), key);
            // The sidebar marks the current page through the object name of its button.
            QCOMPARE(window.sidebar()->button_for(key)->objectName(), QStringLiteral("SidebarNavButtonActive"));
        }
        window.switch_to_panel("onboard");

        // 5. Start it, on a port that is free here, with a token that needs encoding in an address.
        const int port = free_port();
        InstanceEnv::set_instance_env_entry(path, "VINTRELL_PORT", QString::number(port));
        // The token contains &, #, % and +, each of which must be percent-encoded when placed in a
        // URL.
        InstanceEnv::set_instance_env_entry(path, "VINTRELL_GATEWAY_TOKEN", "tok&en#1%2+3");
        Dialogs::take_records();
        // Starting works without waiting: one box is shown, the status is running, and the gateway
        // serves a page.
        button(panel, "btn_start_sample")->click();
        QCOMPARE(Dialogs::take_records().size(), 1);
        QCOMPARE(ProcessManager::get_status(kSample), ProcessManager::STATUS_RUNNING);
        QVERIFY(panel->start_done());
        QCOMPARE(panel->findChild<QLabel*>("lbl_status")->text(), tr_("onboard_all_done"));
        QVERIFY2(!http_get(QStringLiteral("http://127.0.0.1:%1/").arg(port)).isEmpty(), "the gateway served no page");

        // 6. The web UI gets the token whole.
        button(panel, "btn_open_webui")->click();
        QCOMPARE(opened_.size(), 1);
        // Encoding the token gives & as %26, # as %23, % as %25 and + as %2B, so tok&en#1%2+3
        // becomes tok%26en%231%252%2B3 in the fragment.
        QCOMPARE(opened_.first().toString(QUrl::FullyEncoded),
                 QStringLiteral("http://127.0.0.1:%1/#token=tok%26en%231%252%2B3").arg(port));
        // Opening the web UI must show no dialog at all.
        QVERIFY(Dialogs::records().isEmpty());
        // Shutting down the window must also stop the running sample.
        window.shutdown();
        QCOMPARE(ProcessManager::get_status(kSample), ProcessManager::STATUS_STOPPED);
    }
};

// QTEST_MAIN makes a full application, which the window and its panels need.
QTEST_MAIN(OnboardingTest)
#include "test_onboarding.moc"
