/*
 * Builds the whole application style sheet for a light, dark or desktop-following look and keeps
 * it applied. The mode is read from the settings at construction and normalized; initialize()
 * stores the application, hooks the desktop colour-scheme signal when the mode is system, and sets
 * the sheet. set_mode() persists a changed mode, moves that hook and re-applies. Each sheet is the
 * base stylesheet of the look followed by override rules coloured from a ThemePalette. Until
 * initialize() has run, nothing is applied and the system mode resolves to dark.
 */
#include "ui/theme_manager.h"

#include "core/settings/config.h"
#include "ui/material_style.h"

#include <QApplication>
#include <QPalette>
#include <QStyleHints>

namespace vintrell {

// These texts are what the settings hold and what set_mode and current_mode deal in;
// normalize_mode turns every other text into MODE_SYSTEM.
const QString ThemeManager::MODE_LIGHT = QStringLiteral("light");
const QString ThemeManager::MODE_DARK = QStringLiteral("dark");
const QString ThemeManager::MODE_SYSTEM = QStringLiteral("system");

// Only reads the stored mode; no style sheet is set and no signal is hooked until initialize()
// supplies the application.
ThemeManager::ThemeManager(QObject* parent)
    : QObject(parent), mode_(normalize_mode(Config::get_string("theme_mode", MODE_SYSTEM))) {}

// The comparison is case-sensitive: "Dark" or an empty text both give "system".
QString ThemeManager::normalize_mode(const QString& mode) {
    if (mode == MODE_LIGHT || mode == MODE_DARK) return mode;
    return MODE_SYSTEM;
}

// application_ must be set before the two calls, since both return at once while it is null. A
// second call does not connect the listener twice, because update_system_listener checks listener_
// first.
void ThemeManager::initialize(QApplication* application) {
    application_ = application;
    update_system_listener();
    apply_current_theme();
}

// Normalizing before the comparison means an unknown text while already in system mode changes
// nothing: no write, no re-apply, no signal. The value stored and the value emitted are always the
// normalized one.
void ThemeManager::set_mode(const QString& mode) {
    const QString normalized = normalize_mode(mode);
    if (normalized == mode_) return;
    mode_ = normalized;
    Config::set_setting("theme_mode", to_std(mode_));
    update_system_listener();
    apply_current_theme();
    Q_EMIT theme_mode_changed(mode_);
}

// The result is only ever "light" or "dark". Example: in system mode with a desktop scheme of
// Qt::ColorScheme::Unknown, neither branch returns and the palette test below decides.
QString ThemeManager::resolved_look() const {
    if (mode_ == MODE_LIGHT) return MODE_LIGHT;
    if (mode_ == MODE_DARK) return MODE_DARK;
    if (application_ == nullptr) return MODE_DARK;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (const QStyleHints* hints = QGuiApplication::styleHints()) {
        const Qt::ColorScheme scheme = hints->colorScheme();
        if (scheme == Qt::ColorScheme::Dark) return MODE_DARK;
        if (scheme == Qt::ColorScheme::Light) return MODE_LIGHT;
    }
#endif
    // No colour scheme reported: judge by the lightness of the window colour.
    const int lightness = QGuiApplication::palette().color(QPalette::Window).lightness();
    // QColor lightness runs from 0 to 255. A window colour of lightness 127 gives dark, 128 gives
    // light.
    return lightness < 128 ? MODE_DARK : MODE_LIGHT;
}

namespace {
// Every look other than "dark" gets the light base file. resolved_look only yields "light" or
// "dark", so "system" never arrives here.
QString base_theme(const QString& look) {
    return look == ThemeManager::MODE_DARK ? QStringLiteral("dark_teal.xml") : QStringLiteral("light_teal.xml");
}
}  // namespace

// Before initialize() this is a no-op, so a set_mode made earlier takes effect only at
// initialize().
void ThemeManager::apply_current_theme() {
    if (application_ == nullptr) return;
    // Set once, whole: every setting of the application's style sheet restyles every widget.
    application_->setStyleSheet(stylesheet_for(resolved_look()));
}

// The override rules come after the base sheet, so where a selector of equal specificity appears
// in both, the later launcher rule takes precedence.
QString ThemeManager::stylesheet_for(const QString& look) {
    return MaterialStyle::stylesheet(base_theme(look)) + QLatin1Char('\n') + override_rules(palette_for(look));
}

void ThemeManager::update_system_listener() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (application_ == nullptr) return;
    QStyleHints* hints = QGuiApplication::styleHints();
    // With no style hints object, the listener state is left as it is.
    if (hints == nullptr) return;
    if (mode_ == MODE_SYSTEM) {
        if (!listener_) {
            listener_ = connect(hints, &QStyleHints::colorSchemeChanged, this, [this] {
                if (mode_ == MODE_SYSTEM) apply_current_theme();
            });
        }
    } else if (listener_) {
        // Clearing the handle makes system_listener_connected() report false and lets a later
        // switch back to system connect anew.
        disconnect(listener_);
        listener_ = {};
    }
#endif
}

// The values fill ThemePalette's fields in declaration order, from bg through primary_text, so
// reordering the struct's fields silently changes which colour goes where. Any look but "dark"
// gets the second palette.
ThemePalette ThemeManager::palette_for(const QString& look) {
    if (look == MODE_DARK) {
        return {"#111827", "#1f2937", "#263447", "#31465f", "#3a516d", "#334155",
                "#4dd0e1", "rgba(77, 208, 225, 0.18)", "#e5e7eb", "#9ca3af", "#4dd0e1"};
    }
    return {"#ffffff", "#ffffff", "#f8fbff", "#f1f7ff", "#e9f2ff", "#d9e8ff",
            "#00838f", "rgba(0, 131, 143, 0.12)", "#1f2937", "#5b6472", "#006d77"};
}

// Each call to rule appends one "selector { body }" line, in the order written. Later rules win
// over earlier ones of equal specificity, and the focus rules at the end rely on that. The "#Name"
// selectors match widgets whose objectName is that name.
QString ThemeManager::override_rules(const ThemePalette& p) {
    QString css;
    const auto rule = [&css](const QString& selector, const QString& body) {
        css += selector + QStringLiteral(" { ") + body + QStringLiteral(" }\n");
    };
    // Applies to every widget, so it sets the default font size, background and text colour that
    // the later rules refine.
    rule("QMainWindow, QWidget", "font-size: 13px; background: " + p.bg + "; color: " + p.text_primary + ";");
    rule("QWidget#MainRoot", "background: " + p.bg + ";");
    rule("QWidget#TopBar", "background: " + p.surface + "; border: 1px solid " + p.outline +
                               "; border-radius: 12px; padding: 8px 10px;");
    rule("QLabel#AppTitleLabel",
         "font-size: 20px; font-weight: 700; color: " + p.text_primary + "; padding-left: 4px;");
    rule("QPushButton#ToolButton", "min-height: 34px; border-radius: 10px; padding: 0 14px; font-weight: 600; background: " +
                                       p.surface_alt + "; color: " + p.text_primary + "; border: 1px solid " + p.outline + ";");
    rule("QPushButton#ToolButton:hover", "background: " + p.surface_hover + ";");
    rule("QPushButton#ToolButton:pressed", "background: " + p.surface_pressed + ";");
    rule("QWidget#Sidebar", "background: " + p.surface + "; border-right: 1px solid " + p.outline + "; min-width: 60px;");
    rule("QWidget#PanelsContainer", "background: " + p.bg + ";");
    rule("QScrollArea#SidebarScroll", "background: " + p.surface + "; border: none;");
    rule("QScrollArea#SidebarScroll > QWidget", "background: " + p.surface + ";");
    rule("QPushButton#SidebarToggleButton",
         "min-width: 34px; max-width: 34px; min-height: 34px; max-height: 34px; border-radius: 8px; padding: 0; "
         "font-weight: 700; font-size: 16px; background: " +
             p.surface_alt + "; color: " + p.text_secondary + "; border: 1px solid " + p.outline + ";");
    rule("QPushButton#SidebarToggleButton:hover", "background: " + p.surface_hover + "; color: " + p.text_primary + ";");
    rule("QPushButton#SidebarToggleButton:pressed", "background: " + p.surface_pressed + "; color: " + p.text_primary + ";");
    rule("QPushButton#SidebarCollapseButton",
         "min-width: 20px; max-width: 20px; min-height: 20px; max-height: 20px; border: none; border-radius: 4px; "
         "padding: 0; font-weight: 700; font-size: 10px; background: transparent; color: " +
             p.text_secondary + ";");
    rule("QPushButton#SidebarCollapseButton:hover", "background: " + p.surface_alt + "; color: " + p.text_primary + ";");
    rule("QPushButton#SidebarSectionButton",
         "border: none; border-radius: 8px; padding: 8px 8px; font-weight: 700; background: transparent; color: " +
             p.text_primary + "; text-align: left;");
    rule("QPushButton#SidebarSectionButton:hover", "background: " + p.surface_alt + ";");
    rule("QPushButton#SidebarNavButton",
         "min-height: 40px; border: none; border-radius: 8px; padding: 0 12px; font-weight: 600; "
         "background: transparent; color: " +
             p.text_secondary + "; text-align: left; margin: 2px 8px;");
    rule("QPushButton#SidebarNavButton:hover", "background: " + p.surface_alt + "; color: " + p.text_primary + ";");
    // A nav button counts as marked either by its object name or by being checked, and both get
    // the same soft accent fill and border.
    rule("QPushButton#SidebarNavButtonActive, QPushButton#SidebarNavButton:checked",
         "background: " + p.primary_soft + "; color: " + p.primary_text + "; border: 1px solid " + p.primary + ";");
    rule("QPushButton#SidebarNavButtonActive:hover, QPushButton#SidebarNavButton:checked:hover",
         "background: " + p.primary_soft + "; color: " + p.primary_text + ";");
    // The pane moves up by one pixel so that it meets the tab bar's border.
    rule("QTabWidget::pane", "top: -1px; background: " + p.surface + ";");
    rule("QTabBar", "background: " + p.surface + "; border: 1px solid " + p.outline + "; border-radius: 12px; padding: 2px 6px;");
    rule("QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QPlainTextEdit, QTextEdit, QListWidget, QTreeWidget, "
         "QTableWidget, QAbstractScrollArea",
         "border: 1px solid " + p.outline + "; border-radius: 8px; background: " + p.surface + ";");
    rule("QGroupBox", "margin-top: 10px; padding-top: 8px;");
    rule("QGroupBox::title", "subcontrol-origin: margin; left: 10px; padding: 0 6px; color: " + p.text_secondary + ";");
    rule("QHeaderView::section", "background: " + p.surface_alt + "; border: 1px solid " + p.outline + "; padding: 6px;");
    rule("QTabBar::tab", "min-width: 110px; min-height: 34px; margin: 6px 4px 2px 4px; padding: 0 12px; border-radius: 10px; "
                         "border: 1px solid transparent; background: transparent; color: " +
                             p.text_secondary + "; font-weight: 600;");
    rule("QTabBar::tab:selected",
         "background: " + p.primary_soft + "; border-color: " + p.primary + "; color: " + p.primary_text + ";");
    rule("QTabBar::tab:hover:!selected", "background: " + p.surface_alt + "; color: " + p.text_primary + ";");
    rule("QMenu", "border: 1px solid " + p.outline + "; border-radius: 8px; background: " + p.surface + "; color: " +
                      p.text_primary + "; padding: 6px;");
    rule("QMenu::item", "border-radius: 6px; padding: 6px 16px;");
    rule("QMenu::item:selected", "background: " + p.surface_alt + ";");
    // The marked button keeps the shape and text alignment of the unmarked ones.
    rule("QPushButton#SidebarNavButtonActive",
         "min-height: 40px; border-radius: 8px; padding: 0 12px; font-weight: 600; text-align: left; margin: 2px 8px;");
    // The sidebar's inner containers let the sidebar's own surface show through.
    rule("QWidget#SidebarSectionList, QWidget#SidebarSectionTitleRow, QWidget#SidebarSectionContent",
         "background: transparent;");
    // Each instance list item holds a row widget that brings its own margins. Here rather
    // than on the list itself: a style sheet of the list's own would style every row a
    // second time when it is put into the list.
    rule("QListWidget#InstanceList::item", "padding: 0px; margin: 0px;");
    // Keyboard focus: a ring in the accent colour. The padding gives back the ring's extra
    // width, so that nothing moves when the focus comes or goes.
    const QString ring = "border: 2px solid " + p.primary + ";";
    // The unfocused tool button has a 1 px border and 14 px side padding, 15 px in all; the ring's
    // 2 px plus 13 px keeps that 15.
    rule("QPushButton#ToolButton:focus", ring + " padding: 0 13px;");
    // These buttons have padding 0 and fixed sizes, so there is no padding to give back.
    rule("QPushButton#SidebarToggleButton:focus, QPushButton#SidebarCollapseButton:focus", ring);
    // The section button has no border and 8 px padding; 2 px of ring plus 6 px keeps 8.
    rule("QPushButton#SidebarSectionButton:focus", ring + " padding: 6px 6px;");
    // The plain nav button has no border and 12 px side padding; 2 px of ring plus 10 px keeps 12.
    rule("QPushButton#SidebarNavButton:focus, QPushButton#SidebarNavButtonActive:focus", ring + " padding: 0 10px;");
    return css;
}

// A function-local static, built on the first call with no parent and kept until the process
// exits. Getting it does not initialize it: initialize() still has to be called with the
// application.
ThemeManager& theme_manager() {
    static ThemeManager instance;
    return instance;
}

}  // namespace vintrell
