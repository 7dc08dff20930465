// Start-up fills only the first page: the others exist from the start and fill themselves
// when first shown, or when another page is about to use them.
#include "core/settings/config.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/deferred_page.h"
#include "ui/main_window.h"
#include "ui/panel.h"

#include <QDir>
#include <QListWidget>
#include <QTest>

#include <memory>

using namespace vintrell;
using vintrell::test::TempBase;

class DeferredPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempBase> base_;

private Q_SLOTS:
    void initTestCase() {
        base_ = std::make_unique<TempBase>();
        vintrell::test::prepare_gui_test();
        MainWindow::tray_available = [] { return false; };
        Config::set_setting("check_updates", false);
        for (const char* name : {"alpha", "beta"}) QVERIFY(QDir().mkpath(Config::get_instance_path(name)));
    }

    // Outside a scope the work runs at once; inside one it waits for the first show (or a
    // run_now) and then runs once, in order.
    void work_waits_for_the_first_show() {
        QStringList done;
        QWidget alone;
        deferred_page::defer_until_shown(&alone, [&] { done << "alone"; });
        QCOMPARE(done, QStringList{"alone"});

        QWidget shown, used;
        {
            const deferred_page::Scope scope;
            deferred_page::defer_until_shown(&shown, [&] { done << "shown 1"; });
            deferred_page::defer_until_shown(&shown, [&] { done << "shown 2"; });
            deferred_page::defer_until_shown(&used, [&] { done << "used"; });
        }
        QCOMPARE(done, QStringList{"alone"});
        QVERIFY(deferred_page::waiting(&shown));
        shown.show();
        QCOMPARE(done, (QStringList{"alone", "shown 1", "shown 2"}));
        QVERIFY(!deferred_page::waiting(&shown));
        shown.hide();
        shown.show();
        deferred_page::run_now(&used);
        deferred_page::run_now(&used);
        used.show();
        QCOMPARE(done, (QStringList{"alone", "shown 1", "shown 2", "used"}));
    }

    // The window builds every page; only the first is filled at start. A page filled later
    // shows what a page filled at once would.
    void window_fills_pages_when_shown() {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.panel_map().size(), 11);
        // The pages that read instances, versions or backups from disk wait.
        const QStringList waiting = {"instances", "dependencies", "backups", "logs", "plugins", "env_vars", "channels",
                                     "model_switch"};
        for (const auto& [name, panel] : window.panel_map()) {
            QVERIFY2(panel != nullptr, qPrintable(name));
            QVERIFY2(deferred_page::waiting(panel) == waiting.contains(name), qPrintable(name));
        }
        auto* list = window.panel("instances")->findChild<QListWidget*>(QStringLiteral("InstanceList"));
        QCOMPARE(list->count(), 0);

        window.switch_to_panel(QStringLiteral("instances"));
        QVERIFY(!deferred_page::waiting(window.panel("instances")));
        QCOMPARE(list->count(), 2);
        // Another page asking for it fills it as well.
        QVERIFY(deferred_page::waiting(window.panel("logs")));
        window.panel("instances")->sibling_panel(QStringLiteral("logs"));
        QVERIFY(!deferred_page::waiting(window.panel("logs")));
    }
};

QTEST_MAIN(DeferredPageTest)
#include "test_deferred_page.moc"
