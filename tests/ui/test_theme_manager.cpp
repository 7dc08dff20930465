/*
 * Checks ThemeManager against a temporary settings base. A stored theme_mode becomes the current
 * mode, and anything but "light" or "dark" reads as system. Switching modes rewrites the
 * application style sheet: the Material base sheet comes first, with one copy of the overrides
 * after it. set_mode writes and signals only on a real change. System mode takes its look from the
 * palette's window lightness while the platform reports no colour scheme. Both teal base sheets
 * style the common widgets with every colour name filled in.
 */
#include "support/test_support.h"
#include "ui/material_style.h"
#include "ui/theme_manager.h"

#include <QApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

using namespace vintrell;
using vintrell::test::TempBase;

class ThemeManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stored_mode_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("mode");
        QTest::newRow("light") << R"("light")" << "light";
        QTest::newRow("dark") << R"("dark")" << "dark";
        // Any word other than "light" or "dark" reads as "system".
        QTest::newRow("unknown word") << R"("sepia")" << "system";
        QTest::newRow("not a string") << "3" << "system";
        QTest::newRow("absent") << "" << "system";
    }

    void stored_mode() {
        QFETCH(QString, stored);
        QFETCH(QString, mode);
        TempBase base;
        // The column holds JSON text, so "3" is stored as a number, which also reads as "system".
        if (!stored.isEmpty()) Config::set_setting("theme_mode", json::parse(stored.toStdString()));
        ThemeManager manager;
        QCOMPARE(manager.current_mode(), mode);
    }

    void overrides_are_applied_once() {
        TempBase base;
        ThemeManager manager;
        manager.initialize(qApp);
        manager.set_mode("dark");
        manager.apply_current_theme();
        // Applying the theme a second time must not stack the overrides: the TopBar rule appears
        // once.
        manager.apply_current_theme();
        const QString css = qApp->styleSheet();
        QCOMPARE(css.count("QWidget#TopBar {"), 1);
        // The Material base sheet for the mode comes first, with the overrides after it.
        QVERIFY(css.startsWith(MaterialStyle::stylesheet("dark_teal.xml")));
        QVERIFY(css.contains("#111827"));
        manager.set_mode("light");
        QCOMPARE(qApp->styleSheet().count("QWidget#TopBar {"), 1);
        QVERIFY(qApp->styleSheet().startsWith(MaterialStyle::stylesheet("light_teal.xml")));
    }

    void set_mode_only_on_change() {
        TempBase base;
        ThemeManager manager;
        QSignalSpy spy(&manager, &ThemeManager::theme_mode_changed);
        manager.set_mode("system");
        // An unknown mode counts as system, so neither call changes anything or writes settings.
        manager.set_mode("bogus");  // counts as system
        QCOMPARE(spy.count(), 0);
        // Nothing was written, so the config file was never created.
        QVERIFY(!QFile::exists(Config::CONFIG_FILE()));
        manager.set_mode("dark");
        QCOMPARE(spy.count(), 1);
        QCOMPARE_JSON(Config::get_setting("theme_mode"), "dark");
    }

    void system_mode_follows_palette_data() {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QString>("look");
        QTest::newRow("dark window") << QColor(30, 30, 30) << "dark";
        QTest::newRow("light window") << QColor(240, 240, 240) << "light";
        // A window lightness of 128 already counts as light, so dark means a lightness below 128.
        QTest::newRow("lightness 128") << QColor(128, 128, 128) << "light";
    }

    void system_mode_follows_palette() {
        QFETCH(QColor, window);
        QFETCH(QString, look);
        TempBase base;
        ThemeManager manager;
        // Before initialize has an application, the resolved look falls back to dark.
        QCOMPARE(manager.resolved_look(), QStringLiteral("dark"));  // no application yet
        const QPalette saved = QGuiApplication::palette();
        QPalette palette = saved;
        palette.setColor(QPalette::Window, window);
        QGuiApplication::setPalette(palette);
        manager.initialize(qApp);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        // With a platform colour scheme reported, the palette is not what decides the look.
        if (QGuiApplication::styleHints()->colorScheme() != Qt::ColorScheme::Unknown) QSKIP("the platform reports a colour scheme");
        QVERIFY(manager.system_listener_connected());
#endif
        QCOMPARE(manager.resolved_look(), look);
        manager.set_mode("light");
        // An explicit mode drops the listener that follows system changes.
        QVERIFY(!manager.system_listener_connected());
        QGuiApplication::setPalette(saved);
    }

    void base_stylesheets_cover_the_widgets() {
        for (const QString& theme : {QStringLiteral("light_teal.xml"), QStringLiteral("dark_teal.xml")}) {
            const QString css = MaterialStyle::stylesheet(theme);
            for (const char* widget : {"QPushButton", "QLineEdit", "QComboBox", "QListView", "QTableView", "QTreeView",
                                       "QTabBar", "QGroupBox", "QProgressBar", "QScrollBar", "QCheckBox", "QMenu", "QMessageBox"})
                QVERIFY2(css.contains(widget), widget);
            // An "@" left in the sheet means a colour name was not replaced by its value.
            QVERIFY2(!css.contains('@'), "an unreplaced colour name is left");
        }
        // An unknown theme file gives an empty sheet.
        QVERIFY(MaterialStyle::stylesheet("purple.xml").isEmpty());
    }
};

QTEST_MAIN(ThemeManagerTest)
#include "test_theme_manager.moc"
