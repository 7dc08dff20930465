// What every panel gets from the shell: one language at a time (every text follows a
// language change), Tab in reading order with names for the symbol buttons, a window that
// fits its screen, and message boxes whose buttons look like what Enter and Escape do.
// The checks walk every registered panel, so a panel added later is covered as well.
#include "core/settings/config.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/main_window.h"
#include "ui/panel.h"
#include "ui/qt_translations.h"
#include "ui/sidebar_nav.h"
#include "ui/theme_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace vintrell;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

bool has_han(const QString& text) {
    for (const QChar c : text)
        if ((c.unicode() >= 0x3400 && c.unicode() <= 0x9fff) || (c.unicode() >= 0x3000 && c.unicode() <= 0x303f) ||
            (c.unicode() >= 0xff00 && c.unicode() <= 0xffef))
            return true;
    return false;
}

// A widget's place under `root`, the same for a widget rebuilt in the same place: the object
// names (or class names) down to it, each with its index among like-named siblings.
QString path_of(const QWidget* widget, const QWidget* root) {
    QStringList steps;
    for (const QWidget* w = widget; w != nullptr && w != root; w = w->parentWidget()) {
        const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        int index = 0;
        if (const QWidget* parent = w->parentWidget()) {
            for (const QObject* sibling : parent->children()) {
                if (sibling == w) break;
                const auto* other = qobject_cast<const QWidget*>(sibling);
                if (other != nullptr && (other->objectName().isEmpty() ? QString::fromLatin1(other->metaObject()->className())
                                                                       : other->objectName()) == name)
                    ++index;
            }
        }
        steps.prepend(name + QLatin1Char('[') + QString::number(index) + QLatin1Char(']'));
    }
    return steps.join(QLatin1Char('/'));
}

// Every text under `root` that a user can read or hear: label and button texts, titles,
// placeholders, list and column entries, tooltips and accessible names, by widget place.
QMap<QString, QString> texts_under(QWidget* root, const QList<QWidget*>& skip = {}) {
    QMap<QString, QString> out;
    const auto add = [&out](const QString& where, const QString& text) {
        if (!text.trimmed().isEmpty()) out.insert(where, text);
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->isWindow() || skip.contains(w)) continue;
        const QString at = path_of(w, root);
        if (auto* label = qobject_cast<QLabel*>(w)) add(at + ":text", label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(at + ":text", button->text());
        if (auto* group = qobject_cast<QGroupBox*>(w)) add(at + ":title", group->title());
        if (auto* edit = qobject_cast<QLineEdit*>(w)) add(at + ":placeholder", edit->placeholderText());
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) add(at + ":placeholder", edit->placeholderText());
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i) add(at + ":item" + QString::number(i), combo->itemText(i));
        if (auto* list = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < list->count(); ++i) add(at + ":item" + QString::number(i), list->item(i)->text());
        if (auto* table = qobject_cast<QTableWidget*>(w))
            for (int i = 0; i < table->columnCount(); ++i)
                if (QTableWidgetItem* header = table->horizontalHeaderItem(i)) add(at + ":column" + QString::number(i), header->text());
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i) add(at + ":tab" + QString::number(i), tabs->tabText(i));
        add(at + ":tooltip", w->toolTip());
        add(at + ":name", w->accessibleName());
    }
    return out;
}

QString listing(const QMap<QString, QString>& texts) {
    QStringList lines;
    for (auto it = texts.begin(); it != texts.end(); ++it) lines << it.key() + " = " + it.value();
    return lines.join('\n');
}

QRect rect_in(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

QString describe(const QWidget* w) {
    QString text;
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
    return QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName() + " \"" + text + "\"";
}

// The widgets Tab must reach in `panel`: shown, enabled, taking focus by Tab, and the ones
// that pass the focus on to another counted once.
QList<QWidget*> expected_stops(QWidget* panel, QWidget* window) {
    QList<QWidget*> out;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || !w->isEnabled() || (w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) continue;
        if (qobject_cast<QScrollBar*>(w) || qobject_cast<QScrollArea*>(w) || w->focusProxy() != nullptr) continue;
        // Inside a widget that takes the focus itself (the field of a spin box).
        bool inner = false;
        for (QWidget* p = w->parentWidget(); p != nullptr && p != panel; p = p->parentWidget())
            if (p->focusProxy() == w) inner = true;
        if (!inner) out << w;
    }
    return out;
}

// Waits until a modal dialog is up, hands it to `act` and lets the call that opened it return.
void when_modal(const std::function<void(QWidget*)>& act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

QColor colour_inside(QPushButton* button) {
    // Left of the text, right of the border and its rounded corner.
    return button->grab().toImage().pixelColor(6 * button->devicePixelRatio(), button->height() / 2 * button->devicePixelRatio());
}

bool near(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 24;
}

}  // namespace

class WindowPolishTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempBase> base_;

    // A window over a base with an instance and an installed runtime, so that lists and
    // cards have rows.
    std::unique_ptr<MainWindow> make_window() {
        auto window = std::make_unique<MainWindow>();
        window->show();
        if (!QTest::qWaitForWindowActive(window.get())) qWarning("the window did not become active");
        QTest::qWait(50);
        return window;
    }

private Q_SLOTS:
    void initTestCase() {
        base_ = std::make_unique<TempBase>();
        vintrell::test::prepare_gui_test();
        Config::set_setting("check_updates", false);
        DesktopServices::set_opener_for_tests([](const QUrl&) { return true; });
        QVERIFY(QDir().mkpath(Config::get_instance_path("demo")));
        write_file(Config::BASE_DIR() + "/runtime/node-22.22.1/install_info.json",
                   R"({"version": "22.22.1", "date": "Unknown", "timestamp": 1.0, "source": "download"})");
    }

    void init() {
        Dialogs::clear();
        i18n().set_language("zh");
        theme_manager().set_mode(ThemeManager::MODE_LIGHT);
    }

    void cleanupTestCase() { DesktopServices::set_opener_for_tests({}); }

    // zh, then en, then zh again: in English no Chinese is left anywhere, and back in Chinese
    // every text is what it was.
    void every_text_follows_a_language_change() {
        auto window = make_window();
        QWidget* language_button = nullptr;
        for (QPushButton* b : window->findChildren<QPushButton*>("ToolButton"))
            if (b->text() == tr_("lang_switch")) language_button = b;
        QVERIFY(language_button != nullptr);

        QList<QPair<QString, QWidget*>> parts;
        for (const auto& [name, panel] : window->panel_map()) parts.append({name, panel});
        parts.append({"shell", window->centralWidget()});
        // Each panel in the state it has when shown.
        const auto snapshot = [&] {
            QMap<QString, QMap<QString, QString>> out;
            for (const auto& [name, part] : parts) {
                if (name != "shell") window->switch_to_panel(name);
                QTest::qWait(0);
                QList<QWidget*> skip{language_button};
                if (name == "shell")
                    for (const auto& entry : window->panel_map()) skip.append(entry.second);
                QMap<QString, QString> texts = texts_under(part, skip);
                // The shell's walk leaves the pages out: their texts are counted per panel.
                if (name == "shell")
                    texts.removeIf([](const auto& it) { return it.key().contains("PanelsContainer[0]/"); });
                out.insert(name, texts);
            }
            return out;
        };

        const auto chinese = snapshot();
        for (const auto& [name, part] : parts) QVERIFY2(!chinese.value(name).isEmpty(), qPrintable(name));
        window->toggle_language();
        QCOMPARE(i18n().current_lang(), QStringLiteral("en"));
        const auto english = snapshot();
        for (const auto& [name, part] : parts) {
            QMap<QString, QString> left = english.value(name);
            left.removeIf([](const auto& it) { return !has_han(it.value()); });
            QVERIFY2(left.isEmpty(), qPrintable(name + " keeps Chinese after the change to English:\n" + listing(left)));
        }
        window->toggle_language();
        const auto again = snapshot();
        for (const auto& [name, part] : parts) {
            QMap<QString, QString> changed;
            const QMap<QString, QString> before = chinese.value(name);
            const QMap<QString, QString> after = again.value(name);
            for (auto it = before.begin(); it != before.end(); ++it)
                if (after.value(it.key()) != it.value()) changed.insert(it.key(), it.value() + "  ->  " + after.value(it.key()));
            QVERIFY2(changed.isEmpty(), qPrintable(name + " does not come back to its Chinese texts:\n" + listing(changed)));
        }
    }

    // Tab from the sidebar toggle goes through the top bar, the sidebar and the shown panel,
    // each widget once, top to bottom and left to right, and back; Shift+Tab the other way.
    void tab_goes_through_each_panel_in_reading_order() {
        auto window = make_window();
        QWidget* start = window->findChild<QWidget*>("SidebarToggleButton");
        for (const auto& [name, panel] : window->panel_map()) {
            window->switch_to_panel(name);
            QTest::qWait(0);
            start->setFocus(Qt::OtherFocusReason);
            QCOMPARE(QApplication::focusWidget(), start);
            QList<QWidget*> order;
            for (int i = 0; i < 300; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QWidget* now = QApplication::focusWidget();
                QVERIFY2(now != nullptr, qPrintable(name));
                if (now == start) break;
                order << now;
            }
            QVERIFY2(QApplication::focusWidget() == start, qPrintable(name + ": Tab does not come round"));

            QList<QWidget*> in_panel;
            for (QWidget* w : order)
                if (panel->isAncestorOf(w)) in_panel << w;
            QVERIFY2(!in_panel.isEmpty(), qPrintable(name));
            // One block, after the top bar and the sidebar.
            QCOMPARE(order.indexOf(in_panel.first()) + in_panel.size(), order.size());
            const QList<QWidget*> expected = expected_stops(panel, window.get());
            for (QWidget* w : expected)
                QVERIFY2(in_panel.count(w) == 1, qPrintable(name + ": Tab reaches " + describe(w) + " " +
                                                            QString::number(in_panel.count(w)) + " times"));
            QCOMPARE(in_panel.size(), expected.size());

            for (int i = 0; i < in_panel.size(); ++i) {
                const QRect a = rect_in(in_panel[i], window.get());
                for (int j = i + 1; j < in_panel.size(); ++j) {
                    const QRect b = rect_in(in_panel[j], window.get());
                    const bool same_column = a.left() < b.right() && b.left() < a.right();
                    const bool same_row = a.top() < b.bottom() && b.top() < a.bottom();
                    QVERIFY2(!(same_column && !same_row && b.bottom() < a.top()),
                             qPrintable(name + ": " + describe(in_panel[j]) + " comes after " + describe(in_panel[i]) +
                                        " but stands above it"));
                    QVERIFY2(!(same_row && b.right() <= a.left()),
                             qPrintable(name + ": " + describe(in_panel[j]) + " comes after " + describe(in_panel[i]) +
                                        " but stands left of it"));
                }
            }

            // Shift+Tab walks the same way back.
            QList<QWidget*> back;
            for (int i = 0; i < order.size(); ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
                back.prepend(QApplication::focusWidget());
            }
            QCOMPARE(back, order);
        }
    }

    // A button that shows only a symbol or an icon has a name a screen reader can say.
    void symbol_buttons_have_names() {
        auto window = make_window();
        for (const auto& [name, panel] : window->panel_map()) {
            window->switch_to_panel(name);
            QTest::qWait(0);
            for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
                if (!button->isVisibleTo(window.get())) continue;
                bool words = false;
                for (const QChar c : button->text()) words = words || c.isLetterOrNumber();
                if (words) continue;
                QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(name + ": " + describe(button) + " has no name"));
            }
        }
        // The toggle's name says what a press does next.
        auto* toggle = window->findChild<QPushButton*>("SidebarToggleButton");
        QCOMPARE(toggle->accessibleName(), tr_("btn_hide_sidebar"));
        toggle->click();
        QCOMPARE(toggle->accessibleName(), tr_("btn_show_sidebar"));
    }

    // A folded sidebar section keeps its buttons out of the Tab order.
    void folded_section_is_passed_by() {
        auto window = make_window();
        CollapsibleSection* section = window->sidebar()->sections().first();
        section->toggle_expansion();
        QTRY_COMPARE_WITH_TIMEOUT(section->animation()->state(), QAbstractAnimation::Stopped, vintrell::test::kWaitMs);
        QWidget* start = window->findChild<QWidget*>("SidebarToggleButton");
        start->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            for (SidebarNavButton* button : section->buttons()) QVERIFY(QApplication::focusWidget() != button);
        }
    }

    void size_fits_the_screen_data() {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("preferred");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("large screen") << QSize(1920, 1040) << QSize(1200, 700) << QSize(960, 600);
        // 1400 x 900 at a scale factor of 1.5, less a panel of the desktop.
        QTest::newRow("scaled laptop") << QSize(933, 570) << QSize(917, 522) << QSize(917, 522);
        QTest::newRow("just too low") << QSize(1366, 680) << QSize(1200, 632) << QSize(960, 600);
    }

    void size_fits_the_screen() {
        QFETCH(QSize, available);
        QFETCH(QSize, preferred);
        QFETCH(QSize, minimum);
        QCOMPARE(MainWindow::fitted_size(MainWindow::PREFERRED_SIZE, available), preferred);
        QCOMPARE(MainWindow::fitted_size(MainWindow::MINIMUM_SIZE, available), minimum);
    }

    // Every panel fits the smallest window without anything squeezed or clipped, and the
    // window opens within its screen.
    void panels_fit_the_minimum_size() {
        auto window = make_window();
        const QSize needed = window->centralWidget()->minimumSizeHint();
        QStringList pages;
        for (const auto& [name, panel] : window->panel_map())
            pages << QStringLiteral("%1 %2 x %3").arg(name).arg(panel->minimumSizeHint().width()).arg(panel->minimumSizeHint().height());
        QVERIFY2(needed.width() <= MainWindow::MINIMUM_SIZE.width() && needed.height() <= MainWindow::MINIMUM_SIZE.height(),
                 qPrintable(QStringLiteral("the panels need %1 x %2: %3").arg(needed.width()).arg(needed.height()).arg(pages.join(", "))));
        const QRect screen = window->screen()->availableGeometry();
        QVERIFY(window->width() <= screen.width() && window->height() <= screen.height());
        QCOMPARE(window->minimumSize(), MainWindow::fitted_size(MainWindow::MINIMUM_SIZE, screen.size()));
    }

    // In a Yes/No box, No is the default: filled, given by Enter and by Escape; Yes is
    // outlined and becomes the filled default once it has the focus.
    void yes_no_box_buttons_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("focus_yes");
        QTest::addColumn<bool>("answer");
        QTest::newRow("Enter") << int(Qt::Key_Return) << false << false;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false << false;
        QTest::newRow("Enter on Yes") << int(Qt::Key_Return) << true << true;
        QTest::newRow("Escape on Yes") << int(Qt::Key_Escape) << true << false;
    }

    void yes_no_box_buttons() {
        QFETCH(int, key);
        QFETCH(bool, focus_yes);
        QFETCH(bool, answer);
        Dialogs::set_test_mode(false);
        const QColor primary(ThemeManager::palette_for("light").primary);
        QString failure;
        when_modal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            auto* yes = qobject_cast<QPushButton*>(box->button(QMessageBox::Yes));
            auto* no = qobject_cast<QPushButton*>(box->button(QMessageBox::No));
            if (box->defaultButton() != no || box->escapeButton() != no) failure = "No is not the default and escape button";
            else if (!near(colour_inside(no), primary)) failure = "the default button is not filled";
            else if (near(colour_inside(yes), primary)) failure = "the other button is filled as well";
            if (focus_yes) {
                QApplication::setActiveWindow(modal);
                yes->setFocus(Qt::TabFocusReason);
                if (!yes->isDefault() || !near(colour_inside(yes), primary) || near(colour_inside(no), primary))
                    failure = "the focused button does not become the filled default";
            }
            QWidget* target = QApplication::focusWidget();
            QTest::keyClick(target != nullptr ? target : modal, Qt::Key(key));
        });
        const bool result = Dialogs::question(nullptr, "title", "text");
        Dialogs::set_test_mode(true);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(result, answer);
    }

    // Standard buttons read in the interface language: Qt's catalogue where the system has
    // it, ours where it does not.
    void standard_buttons_speak_the_language() {
        Dialogs::set_test_mode(false);
        QTemporaryDir empty;
        QStringList seen;
        const auto yes_text = [&seen] {
            when_modal([&seen](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                seen << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
                box->reject();
            });
            Dialogs::question(nullptr, "title", "text");
        };
        qt_translations::set_directory(empty.path());
        QVERIFY(!qt_translations::apply("zh"));
        yes_text();
        QCOMPARE(seen, (QStringList{tr_("btn_yes"), tr_("btn_no")}));

        qt_translations::set_directory({});
        const bool system_has_it = qt_translations::apply("zh");
        seen.clear();
        yes_text();
        if (system_has_it) {
            QVERIFY2(has_han(seen.first()) && has_han(seen.last()), qPrintable(seen.join(", ")));
        }
        // Back in English: Qt's own words.
        QVERIFY(!qt_translations::apply("en"));
        i18n().set_language("en");
        seen.clear();
        yes_text();
        QVERIFY2(!has_han(seen.first()) && !has_han(seen.last()), qPrintable(seen.join(", ")));
        Dialogs::set_test_mode(true);
    }
};

QTEST_MAIN(WindowPolishTest)
#include "test_window_polish.moc"
