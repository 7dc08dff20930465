/*
 * Drives the main window through its public accessors: the widget tree and sidebar layout,
 * registering and switching panels, building pages around the first-frame signal, language and
 * theme toggles, sidebar folding, and the close, minimise and tray rules. CountingPanel records
 * which hooks the window calls, so tests can assert exact counts. All tests share three things:
 * the TempBase created once, the global Config settings, and the tray_ flag read by the
 * tray_available hook. init resets that flag and the tray mode before every test and data row.
 * Asynchronous steps are awaited with QTRY macros and timeouts.
 */
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/main_window.h"
#include "ui/panel.h"
#include "ui/qt_translations.h"
#include "ui/sidebar_nav.h"
#include "ui/theme_manager.h"

#include <QApplication>
#include <QPointer>
#include <QCloseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <thread>

using namespace vintrell;
using vintrell::test::TempBase;

namespace {

// A panel that counts the calls the main window makes.
class CountingPanel : public Panel {
    Q_OBJECT
public:
    // Calls of update_ui_texts; a single language toggle is expected to raise this by exactly one.
    int texts = 0;
    int shutdowns = 0;
    int refreshes = 0;
    // When set, shutdown throws after counting, to check that the window goes on to the remaining
    // panels.
    bool fail_shutdown = false;
    void update_ui_texts() override { ++texts; }
    void shutdown() override {
        // Counted before the throw, so a failing panel still shows one call.
        ++shutdowns;
        if (fail_shutdown) throw std::runtime_error("panel failed");
    }
    // Q_INVOKABLE makes this callable through the meta-object system; the tests expect one call
    // per switch to this panel, including a repeat switch to the panel already shown.
    Q_INVOKABLE void refresh_startup_samples() { ++refreshes; }
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Created once in initTestCase and never reset, so every window in this run uses the same
    // temporary base, which holds the settings file.
    std::unique_ptr<TempBase> base_;
    // Read by the tray_available hook at window construction, so each test decides whether the
    // window sees a system tray.
    bool tray_ = false;

private Q_SLOTS:
    void initTestCase() {
        base_ = std::make_unique<TempBase>();
        vintrell::test::prepare_gui_test();
        // The lambda captures this; that holds because the test object outlives every window built
        // here.
        MainWindow::tray_available = [this] { return tray_; };
        // No release check against the real GitHub from these tests.
        Config::set_setting("check_updates", false);
    }

    // Runs before every test function and every data row, so one row's tray setup cannot leak into
    // the next.
    void init() {
        tray_ = false;
        Config::set_setting("minimize_to_tray", false);
    }

    void builds_widget_tree() {
        MainWindow window;
        QCOMPARE(window.centralWidget()->objectName(), QStringLiteral("MainRoot"));
        QVERIFY(window.findChild<QWidget*>("TopBar"));
        QVERIFY(window.findChild<QWidget*>("PanelsContainer"));
        QVERIFY(window.findChild<QWidget*>("Sidebar"));
        // Two tool buttons; theme_cycle_and_storage clicks the first as the theme button.
        QCOMPARE(window.findChildren<QPushButton*>("ToolButton").size(), 2);
        QCOMPARE(window.windowTitle(), i18n().t("app_title"));
        QCOMPARE(window.sidebar()->sections().size(), 3);
        // 200 is the expanded width that toggle_sidebar restores in sidebar_folding_and_collapse.
        QCOMPARE(window.sidebar()->width(), 200);
        // Building the window leaves the instances and logs directories in place.
        QVERIFY(QFileInfo(Config::INSTANCES_DIR()).isDir());
        QVERIFY(QFileInfo(Config::LOGS_DIR()).isDir());
        // A click on the button of a panel that is not built changes nothing.
        const QString shown = window.current_panel_name();
        for (const char* name : {"onboard", "instances", "backups", "logs", "plugins", "env_vars", "channels",
                                 "llamacpp", "model_switch", "advanced"}) {
            // window.panel builds a page on lookup, so only names with no page at all reach the
            // click below.
            if (window.panel(name) != nullptr) continue;
            window.sidebar()->button_for(name)->click();
            QCOMPARE(window.current_panel_name(), shown);
        }
    }

    void panels_are_switched_and_refreshed() {
        MainWindow window;
        // Raw pointers are handed to register_panel and never deleted here; the replacement check
        // below shows that a replaced panel is destroyed.
        auto* onboard = new CountingPanel;
        auto* channels = new CountingPanel;
        auto* advanced = new CountingPanel;
        window.register_panel("onboard", onboard);
        window.register_panel("channels", channels);
        window.register_panel("advanced", advanced);
        window.switch_to_panel("onboard");
        QCOMPARE(window.current_panel_name(), QStringLiteral("onboard"));

        // "instances" leaves onboard shown, while the padded "channels" is trimmed and accepted;
        // the sidebar mark follows the shown panel.
        window.switch_to_tab("instances");
        QCOMPARE(window.current_panel_name(), QStringLiteral("onboard"));
        window.switch_to_tab("  channels ");
        QCOMPARE(window.current_panel_name(), QStringLiteral("channels"));
        QCOMPARE(window.sidebar()->button_for("channels")->objectName(), QStringLiteral("SidebarNavButtonActive"));
        QCOMPARE(window.sidebar()->button_for("onboard")->objectName(), QStringLiteral("SidebarNavButton"));

        // Switching to the panel already shown still refreshes it, so two switches give two
        // refreshes.
        window.switch_to_panel("advanced");
        window.switch_to_panel("advanced");
        QCOMPARE(advanced->refreshes, 2);
        // An unknown name is ignored and the current panel stays.
        window.switch_to_panel("nowhere");
        QCOMPARE(window.current_panel_name(), QStringLiteral("advanced"));

        // A name registered again keeps its page position and gets the new panel alone.
        const auto names = [&window] {
            QStringList out;
            for (const auto& entry : window.panel_map()) out << entry.first;
            return out;
        };
        const QStringList before = names();
        // QPointer turns null once the old panel object is destroyed; that is polled with a
        // timeout because it need not happen synchronously.
        QPointer<Panel> old_channels = channels;
        auto* replacement = new CountingPanel;
        window.register_panel("channels", replacement);
        QCOMPARE(names(), before);
        QCOMPARE(window.panel("channels"), replacement);
        // The replacement reaches its siblings at once, without being shown first.
        QCOMPARE(replacement->sibling_panel("onboard"), onboard);
        QTRY_VERIFY_WITH_TIMEOUT(old_channels.isNull(), vintrell::test::kWaitMs);
        window.switch_to_panel("channels");
        QCOMPARE(window.current_panel_name(), QStringLiteral("channels"));
    }

    // A panel reaches its siblings by name and asks for a switch by signal; it never
    // holds the window.
    void panels_find_and_show_each_other() {
        MainWindow window;
        auto* onboard = new CountingPanel;
        auto* advanced = new CountingPanel;
        window.register_panel("onboard", onboard);
        window.register_panel("advanced", advanced);
        QCOMPARE(onboard->sibling_panel("advanced"), advanced);
        // Sibling lookup goes through the window, so it also finds pages the window built itself,
        // such as instances.
        QCOMPARE(advanced->sibling_panel("instances"), window.panel("instances"));
        QVERIFY(onboard->sibling_panel("nowhere") == nullptr);
        // An unregistered panel has no window behind it, so every lookup yields null.
        QVERIFY(CountingPanel().sibling_panel("advanced") == nullptr);

        window.switch_to_panel("onboard");
        // A signal from a built-in page switches the window and marks the target's sidebar button.
        Q_EMIT window.panel("instances")->navigate_to_panel("dependencies");
        QCOMPARE(window.current_panel_name(), QStringLiteral("dependencies"));
        QCOMPARE(window.sidebar()->button_for("dependencies")->objectName(), QStringLiteral("SidebarNavButtonActive"));
        Q_EMIT onboard->navigate_to_panel("advanced");
        QCOMPARE(window.current_panel_name(), QStringLiteral("advanced"));
        // One refresh, because advanced was not shown before this switch.
        QCOMPARE(advanced->refreshes, 1);
        Q_EMIT onboard->navigate_to_panel("nowhere");
        QCOMPARE(window.current_panel_name(), QStringLiteral("advanced"));
    }

    // Only the first page is built with the window. Another one is built when something looks
    // it up, and the rest follow the first frame (or, without one, a while later), each in its
    // page's place; the tray and the start-up tasks wait for the same moment.
    void pages_wait_for_the_first_frame_data() {
        // Three start modes; every row expects first_frame_done exactly once and all pages built
        // afterwards.
        QTest::addColumn<QString>("start");
        QTest::newRow("shown") << "shown";
        QTest::newRow("shown minimised") << "minimised";
        QTest::newRow("never shown") << "hidden";
    }

    void pages_wait_for_the_first_frame() {
        QFETCH(QString, start);
        // A tray is reported so the tray icon's visibility after the first frame can be checked.
        tray_ = true;
        MainWindow window;
        QSignalSpy started(&window, &MainWindow::first_frame_done);
        QVERIFY(!window.all_panels_built());
        auto* stack = window.findChild<QStackedWidget*>("PanelsContainer");
        QCOMPARE(stack->count(), 1);
        Panel* logs = window.panel("logs");
        QVERIFY(logs != nullptr);
        // Looked up early, logs is still placed at index 1, its position in the page order.
        QCOMPARE(stack->indexOf(logs), 1);
        QCOMPARE(window.panel("logs"), logs);
        QCOMPARE(window.current_panel_name(), QStringLiteral("onboard"));

        if (start == "shown") window.show();
        if (start == "minimised") window.showMinimized();
        // The "hidden" row also reaches this count, through the later fallback rather than a
        // painted frame.
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
        QVERIFY(window.tray_icon() != nullptr && window.tray_icon()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(window.all_panels_built(), 5000);
        QCOMPARE(stack->count(), window.panel_map().size());
        // Stack order equals panel_map order, so pages built later were inserted in place and logs
        // was not added twice.
        for (int i = 0; i < stack->count(); ++i) QCOMPARE(stack->widget(i), window.panel_map().at(i).second);
        QCOMPARE(window.panel("logs"), logs);
        // A short extra wait confirms the signal is not sent a second time.
        QTest::qWait(50);
        QCOMPARE(started.count(), 1);
    }

    // Qt's own catalogue (standard buttons, context menus) is installed after the first
    // frame, which shows none of its texts.
    void qt_catalogue_waits_for_the_first_frame() {
        i18n().set_language("zh");
        // The return value records whether this system has Qt's catalogue for that language.
        const bool system_has_it = qt_translations::apply("zh");
        // "en" reports false, and the window is then expected to start with no Qt catalogue
        // active.
        QVERIFY(!qt_translations::apply("en"));
        MainWindow window;
        QSignalSpy started(&window, &MainWindow::first_frame_done);
        QVERIFY(!qt_translations::active());
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, vintrell::test::kWaitMs);
        // After the first frame the catalogue is active exactly when the earlier probe found one.
        QCOMPARE(qt_translations::active(), system_has_it);
        QVERIFY(!qt_translations::apply("en"));
    }

    // A window shut down before its first frame builds no more pages and starts nothing.
    void shutdown_before_the_first_frame_starts_nothing() {
        tray_ = true;
        MainWindow window;
        QSignalSpy started(&window, &MainWindow::first_frame_done);
        // Shut down before ever being shown; after the wait the signal stays unsent and the pages
        // stay unbuilt.
        window.shutdown();
        window.show();
        QTest::qWait(1300);
        QCOMPARE(started.count(), 0);
        QVERIFY(!window.all_panels_built());
        // Still reachable on request.
        QVERIFY(window.panel("advanced") != nullptr);
    }

    void language_toggle_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("en to zh") << "en" << "zh";
        QTest::newRow("zh to en") << "zh" << "en";
    }

    void language_toggle() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        i18n().set_language(from);
        MainWindow window;
        // The sections open at once: no section grows from nothing after the start.
        const auto open_at_once = [&window] {
            // A section counts as open when it is expanded, its animation is stopped and its
            // content area is not capped below its preferred height.
            for (CollapsibleSection* section : window.sidebar()->sections()) {
                if (!section->is_expanded() || section->animation()->state() != QAbstractAnimation::Stopped ||
                    section->content_area()->maximumHeight() < section->content_area()->sizeHint().height())
                    return false;
            }
            return true;
        };
        QVERIFY(open_at_once());
        auto* panel = new CountingPanel;
        window.register_panel("logs", panel);
        window.switch_to_panel("logs");
        // Folding the first section means the rebuild must reopen it for the later check to pass.
        window.sidebar()->sections().first()->toggle_expansion();

        window.toggle_language();
        QCOMPARE(i18n().current_lang(), to);
        // The new language is also stored in the settings.
        QCOMPARE_JSON(Config::get_setting("language"), to.toStdString());
        // The registered panel is asked to redo its texts exactly once per toggle.
        QCOMPARE(panel->texts, 1);
        QCOMPARE(window.windowTitle(), i18n().t("app_title"));
        // The sidebar was rebuilt: every section open again, the shown panel still marked.
        QVERIFY(open_at_once());
        QCOMPARE(window.sidebar()->button_for("logs")->objectName(), QStringLiteral("SidebarNavButtonActive"));
        QVERIFY(window.sidebar()->button_for("logs")->isChecked());
        QCOMPARE(window.sidebar()->sections().first()->title(), i18n().t("sidebar_section_main"));
    }

    void third_language_toggles_to_english() {
        // "zh" is current when the stored language has no catalogue: the toggle gives "en".
        Config::set_setting("language", "zh");
        i18n().set_language("zh");
        MainWindow window;
        window.toggle_language();
        QCOMPARE(i18n().current_lang(), QStringLiteral("en"));
    }

    void sidebar_folding_and_collapse() {
        MainWindow window;
        window.show();
        // The second sidebar section, started open.
        CollapsibleSection* section = window.sidebar()->sections().at(1);
        QCOMPARE(section->fold_button()->text(), QStringLiteral("\u25BC"));
        section->title_button()->click();
        QVERIFY(!section->is_expanded());
        QCOMPARE(section->fold_button()->text(), QStringLiteral("\u25B6"));
        // Folding animates toward zero height; the QTRY waits until the content area gets there.
        QCOMPARE(section->animation()->endValue().toInt(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(section->content_area()->maximumHeight(), 0, vintrell::test::kWaitMs);
        section->fold_button()->click();
        QVERIFY(section->is_expanded());
        // Reopening animates to at least 4 × 40 = 160 pixels.
        QVERIFY(section->animation()->endValue().toInt() >= 4 * 40);

        // Collapsing caps the sidebar width at 0 and hides its scroll area; the second toggle
        // restores 200.
        window.toggle_sidebar();
        QVERIFY(window.is_sidebar_collapsed());
        QCOMPARE(window.sidebar()->maximumWidth(), 0);
        QVERIFY(!window.sidebar()->scroll_area()->isVisible());
        QCOMPARE(window.findChild<QPushButton*>("SidebarToggleButton")->text(), QStringLiteral("\u25B6"));
        window.toggle_sidebar();
        QCOMPARE(window.sidebar()->maximumWidth(), 200);
        QCOMPARE(window.findChild<QPushButton*>("SidebarToggleButton")->text(), QStringLiteral("\u2630"));
    }

    void marking_rules() {
        // A standalone navigator with one section of two buttons, no window involved.
        SidebarNav nav;
        nav.add_section("A", {{"One", "one"}, {"Two", "two"}});
        QSignalSpy spy(&nav, &SidebarNav::panel_selected);
        nav.button_for("one")->click();
        QCOMPARE(nav.button_for("one")->objectName(), QStringLiteral("SidebarNavButtonActive"));
        // Clicking the marked button again keeps it marked and reports the panel again.
        nav.button_for("one")->click();
        QCOMPARE(nav.button_for("one")->objectName(), QStringLiteral("SidebarNavButtonActive"));
        // Both clicks emitted panel_selected, including the repeat on the marked button.
        QCOMPARE(spy.count(), 2);
        // A panel without a button un-marks the previous one and marks nothing.
        nav.select_panel("ghost");
        QCOMPARE(nav.button_for("one")->objectName(), QStringLiteral("SidebarNavButton"));
        QVERIFY(!nav.button_for("one")->isChecked());
        // The unknown name is still reported as current, though no button is marked.
        QCOMPARE(nav.current_panel(), QStringLiteral("ghost"));
    }

    void close_and_minimise_rules_data() {
        // Only the row with both an available tray and tray mode hides the window; the others
        // minimise and close normally.
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("minimize_to_tray");
        QTest::addColumn<bool>("hides");
        QTest::newRow("no tray, no tray mode") << false << false << false;
        QTest::newRow("no tray, tray mode") << false << true << false;
        QTest::newRow("tray, no tray mode") << true << false << false;
        QTest::newRow("tray, tray mode") << true << true << true;
    }

    void close_and_minimise_rules() {
        QFETCH(bool, tray);
        QFETCH(bool, minimize_to_tray);
        QFETCH(bool, hides);
        tray_ = tray;
        Config::set_setting("minimize_to_tray", minimize_to_tray);
        MainWindow window;
        auto* panel = new CountingPanel;
        window.register_panel("logs", panel);
        // A tray icon exists exactly when the hook reports a tray.
        QCOMPARE(window.tray_icon() != nullptr, tray);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        window.showMinimized();
        // A short wait lets the minimise be handled before checking whether the window hid.
        QTest::qWait(20);
        QCOMPARE(window.isHidden(), hides);
        window.show();

        // A hand-made close event is accepted, and panels shut down, only when the window does not
        // go to the tray.
        QCloseEvent event;
        QApplication::sendEvent(&window, &event);
        QCOMPARE(event.isAccepted(), !hides);
        QCOMPARE(window.is_shut_down(), !hides);
        QCOMPARE(panel->shutdowns, hides ? 0 : 1);
    }

    void quit_from_tray_shuts_down_once() {
        tray_ = true;
        Config::set_setting("minimize_to_tray", true);
        MainWindow window;
        auto* failing = new CountingPanel;
        failing->fail_shutdown = true;
        auto* later = new CountingPanel;
        window.register_panel("onboard", failing);
        window.register_panel("advanced", later);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Queued so it runs inside exec; exec returning 0 shows the quit ended the loop, not the
        // timer's exit(1).
        QTimer::singleShot(0, &window, &MainWindow::quit_from_tray);
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });  // a safety net, never reached
        QCOMPARE(QApplication::exec(), 0);
        // Both the close event and aboutToQuit arrived; the shutdown ran once and went past the failing panel.
        QVERIFY(window.is_shut_down());
        // The throwing panel was called once, and the panel after it was still shut down.
        QCOMPARE(failing->shutdowns, 1);
        QCOMPARE(later->shutdowns, 1);
        QVERIFY(!window.tray_icon()->isVisible());
    }

    // A settings file that cannot be read is moved aside at the next write, on whatever
    // thread: the window tells the user once, with the path of the kept file.
    void unreadable_settings_reset_is_told_once() {
        MainWindow window;
        // Clears dialog records left from earlier steps so only this reset is counted.
        Dialogs::take_records();
        // The trailing comma makes the file unreadable as JSON.
        vintrell::test::write_file(Config::CONFIG_FILE(), "{\"language\": \"en\",}");
        // The first write, from another thread, moves the file aside; the warning is then expected
        // on the GUI side.
        std::thread writer([] { Config::set_setting("check_updates", false); });
        writer.join();
        // A second write from this thread must not bring a second warning or a second kept file.
        Config::set_setting("minimize_to_tray", false);
        QTRY_COMPARE_WITH_TIMEOUT(Dialogs::records().size(), 1, vintrell::test::kWaitMs);
        const QStringList kept = QDir(base_->path()).entryList({QStringLiteral("config.json.broken-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        const Dialogs::Record record = vintrell::test::only_record();
        QCOMPARE(record.kind, Dialogs::Kind::Warning);
        QCOMPARE(record.text, i18n().t("msg_settings_file_reset", {{"path", QDir::toNativeSeparators(base_->file(kept.first()))}}));
        QTest::qWait(50);
        // After a short wait no further record has appeared.
        QVERIFY(Dialogs::records().isEmpty());
        // The kept file is removed so a later glob for it finds only its own.
        QFile::remove(base_->file(kept.first()));
    }

    void theme_cycle_and_storage() {
        MainWindow window;
        theme_manager().set_mode("system");
        QSignalSpy spy(&theme_manager(), &ThemeManager::theme_mode_changed);
        auto* button = window.findChildren<QPushButton*>("ToolButton").first();
        // From system, four clicks cycle light, dark, system and back to light, each stored and
        // labelled.
        const QStringList expected = {"light", "dark", "system", "light"};
        for (const QString& mode : expected) {
            button->click();
            QCOMPARE(theme_manager().current_mode(), mode);
            QCOMPARE_JSON(Config::get_setting("theme_mode"), mode.toStdString());
            const QString key = mode == "light" ? "opt_theme_light" : mode == "dark" ? "opt_theme_dark" : "opt_theme_system";
            QCOMPARE(button->text(), i18n().t("btn_theme_mode", {{"mode", i18n().t(key)}}));
        }
        // One signal per click.
        QCOMPARE(spy.count(), 4);
        // Setting the mode already current emits nothing.
        theme_manager().set_mode("light");
        QCOMPARE(spy.count(), 4);
    }
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
