/*
 * Turns one of two fixed colour palettes into a complete Qt stylesheet. Each palette is a
 * MaterialColors value, and a single shared stylesheet template holds @name placeholders for its
 * fields. build replaces every placeholder with the matching field. MaterialStyle::stylesheet
 * picks the palette from the theme file name. Nothing is cached, so each call builds the text
 * anew, and the two themes share every rule. They differ only in colours and in the arrow images
 * that the variant field selects.
 */
#include "ui/material_style.h"

#include <QHash>
#include <QList>
#include <QPair>

namespace vintrell {

namespace {

// One colour per placeholder of the template in build, each held as text that Qt's stylesheet
// parser reads, either a hex colour or an rgba() value. The palette functions fill it by position,
// so a new field must go in at the same place in both palette functions and get an entry in the
// name table of build.
struct MaterialColors {
    // The filled button's colours: its face at rest, on hover and when pressed, and the text drawn
    // on that face.
    QString primary, primary_hover, primary_pressed, on_primary;
    // Text in the accent colour, on the page and on the accent's tinted backgrounds.
    QString primary_text;
    // The focus ring of a filled button, which a ring in the accent colour would not show on.
    QString focus_on_primary;
    // Backgrounds from the page forward to raised areas, then a light border and a stronger one;
    // the stronger one outlines secondary buttons, check boxes and hovered fields.
    QString background, surface, surface_variant, border, border_strong;
    // Body text, quieter text for descriptions, headers and unselected tabs, disabled text, and
    // the face of disabled buttons and fields.
    QString text, text_muted, text_disabled, disabled_bg;
    // The tint behind selected items, flat-button hovers and badges; the tooltip's two colours;
    // and the danger tone of labels.
    QString selection, tooltip_bg, tooltip_text, danger;
    // Text tones for states and hints: a warning, information, success.
    QString warning, info, success;
    // Scroll bar handles at rest and on hover; the bars and their pages stay transparent.
    QString scroll_handle, scroll_handle_hover;
    // Not a colour: build pastes it into the image paths of the combo box and spin box arrows.
    QString variant;  // "light" or "dark": which arrow images to use
};

// Text colours meet 4.5:1 on every surface they are drawn on, disabled text 3:1
// (scripts/check-contrast measures them).
MaterialColors light_teal() {
    // The values follow the field order of MaterialColors, one line per group, 25 in all, from the
    // four primary tones down to the variant name.
    return {"#00838f", "#00737e", "#006978", "#ffffff",
            "#006d77", "#1f2937",
            "#ffffff", "#ffffff", "#f8fbff", "#d9e8ff", "#b9cbe3",
            "#1f2937", "#5b6472", "#6b7280", "#eef2f7",
            "rgba(0, 131, 143, 0.16)", "#263238", "#ffffff", "#c62828",
            "#b45309", "#0000ff", "#008000",
            "#c4cfdc", "#9fb0c4", "light"};
}

// The same layout as light_teal, with the variant set to dark so the dark arrow images are used.
MaterialColors dark_teal() {
    return {"#4dd0e1", "#6fdbe9", "#26c6da", "#0b1f24",
            "#80deea", "#0b1f24",
            "#111827", "#1f2937", "#263447", "#334155", "#475569",
            "#e5e7eb", "#9ca3af", "#8b95a5", "#243040",
            "rgba(77, 208, 225, 0.22)", "#e5e7eb", "#111827", "#ef9a9a",
            "#ffa500", "#64b5f6", "#66bb6a",
            "#475569", "#64748b", "dark"};
}

// Fills the template with one palette by plain text replacement, so the template holds no real
// colour and both themes get the same rules. An @name that has no entry in the table below would
// stay in the stylesheet as written.
QString build(const MaterialColors& c) {
    // A focused control swaps a 1px border for 2px and gives back one pixel of padding, so its
    // outer size holds. A button goes from a 1px border with 6px 16px padding to 2px with 5px
    // 15px, and a combo box's right padding from 28px to 27px. Secondary buttons and every button
    // inside a dialog use the surface colours, while the dialog's default button keeps the filled
    // look. Labels and cards are coloured through their tone, card or badge properties.
    QString css = QStringLiteral(R"CSS(
* { outline: none; }
QWidget { background: @background; color: @text; selection-background-color: @selection; selection-color: @text; }
QWidget:disabled { color: @text_disabled; }
QToolTip { background: @tooltip_bg; color: @tooltip_text; border: none; border-radius: 6px; padding: 6px 8px; }
QWidget QLabel { background: transparent; }
QWidget QLabel:disabled { color: @text_disabled; }

QWidget QPushButton, QWidget QToolButton {
    background: @primary; color: @on_primary; border: 1px solid @primary; border-radius: 8px;
    padding: 6px 16px; min-height: 22px; font-weight: 600;
}
QWidget QPushButton:hover, QWidget QToolButton:hover { background: @primary_hover; border-color: @primary_hover; }
QWidget QPushButton:pressed, QWidget QToolButton:pressed { background: @primary_pressed; border-color: @primary_pressed; }
QWidget QPushButton:checked { background: @primary_pressed; }
QWidget QPushButton:focus, QWidget QToolButton:focus { border: 2px solid @focus_on_primary; padding: 5px 15px; }
QWidget QPushButton:disabled, QWidget QToolButton:disabled { background: @disabled_bg; border-color: @disabled_bg; color: @text_disabled; }
QWidget QPushButton:flat { background: transparent; color: @primary_text; border-color: transparent; }
QWidget QPushButton:flat:hover { background: @selection; }
QWidget QPushButton:flat:focus { border-color: @primary; }
QWidget QPushButton:flat:disabled { background: transparent; border-color: transparent; color: @text_disabled; }
QWidget QPushButton[secondary="true"], QDialog QPushButton { background: @surface; color: @primary_text; border: 1px solid @border_strong; }
QWidget QPushButton[secondary="true"]:hover, QDialog QPushButton:hover { background: @surface_variant; border-color: @primary; }
QWidget QPushButton[secondary="true"]:pressed, QDialog QPushButton:pressed { background: @selection; border-color: @primary; }
QWidget QPushButton[secondary="true"]:focus, QDialog QPushButton:focus { border: 2px solid @primary; padding: 5px 15px; }
QWidget QPushButton[secondary="true"]:disabled, QDialog QPushButton:disabled { background: @disabled_bg; border-color: @disabled_bg; color: @text_disabled; }
QDialog QPushButton:default { background: @primary; color: @on_primary; border-color: @primary; }
QDialog QPushButton:default:hover { background: @primary_hover; border-color: @primary_hover; }
QDialog QPushButton:default:pressed { background: @primary_pressed; border-color: @primary_pressed; }
QDialog QPushButton:default:focus { border: 2px solid @focus_on_primary; }
QPushButton::menu-indicator { subcontrol-origin: padding; subcontrol-position: right center; right: 6px; }

QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox, QPlainTextEdit, QTextEdit, QDateTimeEdit {
    background: @surface; color: @text; border: 1px solid @border; border-radius: 8px; padding: 5px 8px; min-height: 22px;
}
QPlainTextEdit, QTextEdit { padding: 4px; }
QLineEdit:hover, QSpinBox:hover, QDoubleSpinBox:hover, QComboBox:hover, QPlainTextEdit:hover, QTextEdit:hover { border-color: @border_strong; }
QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid @primary; padding: 4px 7px; }
QPlainTextEdit:focus, QTextEdit:focus { padding: 3px; }
QLineEdit:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled, QComboBox:disabled, QPlainTextEdit:disabled, QTextEdit:disabled {
    background: @disabled_bg; color: @text_disabled;
}
QLineEdit[readOnly="true"] { background: @surface_variant; }
QComboBox { padding-right: 28px; }
QComboBox:focus { padding-right: 27px; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 24px; border: none; background: transparent; }
QComboBox::down-arrow { image: url(:/vintrell/icons/arrow_down_@variant.png); width: 12px; height: 12px; }
QComboBox QAbstractItemView {
    background: @surface; color: @text; border: 1px solid @border; border-radius: 8px; padding: 4px;
    selection-background-color: @selection; selection-color: @text; outline: none;
}
QSpinBox, QDoubleSpinBox { padding-right: 22px; }
QSpinBox:focus, QDoubleSpinBox:focus { padding-right: 21px; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 20px; border: none; background: transparent; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; width: 20px; border: none; background: transparent; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/vintrell/icons/arrow_up_@variant.png); width: 10px; height: 10px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/vintrell/icons/arrow_down_@variant.png); width: 10px; height: 10px; }

QWidget QCheckBox, QWidget QRadioButton { background: transparent; spacing: 8px; border: 2px solid transparent; border-radius: 6px; padding: 1px 4px; }
QWidget QCheckBox:focus, QWidget QRadioButton:focus { border-color: @primary; }
QCheckBox::indicator, QRadioButton::indicator { width: 16px; height: 16px; border: 2px solid @border_strong; background: @surface; }
QCheckBox::indicator { border-radius: 4px; }
QRadioButton::indicator { border-radius: 10px; }
QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: @primary; }
QCheckBox::indicator:checked { background: @primary; border-color: @primary; image: url(:/vintrell/icons/check.png); }
QRadioButton::indicator:checked { background: @surface; border: 5px solid @primary; width: 10px; height: 10px; }
QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { border-color: @disabled_bg; background: @disabled_bg; }

QListView, QListWidget, QTreeView, QTreeWidget, QTableView, QTableWidget {
    background: @surface; alternate-background-color: @surface_variant; border: 1px solid @border; border-radius: 8px;
    gridline-color: @border;
}
QListView::item, QTreeView::item { padding: 5px 6px; border-radius: 6px; }
QTableView::item { padding: 4px 6px; }
QListView::item:hover, QTreeView::item:hover, QTableView::item:hover { background: @surface_variant; }
QListView::item:selected, QTreeView::item:selected, QTableView::item:selected { background: @selection; color: @text; }
QListView:focus, QTreeView:focus, QTableView:focus { border: 2px solid @primary; }
QHeaderView { background: transparent; border: none; }
QHeaderView::section { background: @surface_variant; color: @text_muted; border: none; border-bottom: 1px solid @border; padding: 6px; font-weight: 600; }
QTableCornerButton::section { background: @surface_variant; border: none; }

QTabWidget::pane { border: 1px solid @border; border-radius: 10px; background: @surface; }
QTabBar::tab { background: transparent; color: @text_muted; padding: 8px 14px; border-bottom: 2px solid transparent; }
QTabBar::tab:selected { color: @primary; border-bottom: 2px solid @primary; }
QTabBar::tab:hover:!selected { color: @text; }

QGroupBox { background: @surface; border: 1px solid @border; border-radius: 10px; margin-top: 14px; padding: 12px 10px 10px 10px; font-weight: 600; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 12px; padding: 0 6px; color: @text_muted; background: transparent; }

QWidget QProgressBar { background: @surface_variant; border: 1px solid @border; border-radius: 6px; min-height: 14px; text-align: center; color: @text; }
QProgressBar::chunk { background: @primary; border-radius: 5px; }

QScrollBar:vertical { background: transparent; width: 12px; margin: 2px; border: none; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 2px; border: none; }
QScrollBar::handle:vertical { background: @scroll_handle; border-radius: 4px; min-height: 28px; margin: 0 2px; }
QScrollBar::handle:horizontal { background: @scroll_handle; border-radius: 4px; min-width: 28px; margin: 2px 0; }
QScrollBar::handle:hover { background: @scroll_handle_hover; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QMenu { background: @surface; color: @text; border: 1px solid @border; border-radius: 8px; padding: 6px; }
QMenu::item { padding: 6px 16px; border-radius: 6px; background: transparent; }
QMenu::item:selected { background: @surface_variant; }
QMenu::item:disabled { color: @text_disabled; }
QMenu::separator { height: 1px; background: @border; margin: 4px 8px; }
QMenuBar { background: @surface; }
QMenuBar::item:selected { background: @surface_variant; border-radius: 6px; }

QMessageBox, QInputDialog, QDialog { background: @surface; }
QMessageBox QLabel { color: @text; }
QMessageBox QPushButton, QDialogButtonBox QPushButton { min-width: 72px; }
QDialogButtonBox { background: transparent; }

QSplitter::handle { background: @border; }
QSplitter::handle:horizontal { width: 1px; }
QSplitter::handle:vertical { height: 1px; }
QStatusBar { background: @surface; color: @text_muted; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { color: @border; background: @border; }

QLabel[tone="secondary"] { color: @text_muted; }
QLabel[tone="warning"] { color: @warning; }
QLabel[tone="info"] { color: @info; }
QLabel[tone="success"] { color: @success; }
QLabel[tone="danger"] { color: @danger; }
QWidget[card="true"] { border: 1px solid @border; border-radius: 8px; }
QLabel[badge="true"] { background: @selection; color: @primary_text; border-radius: 10px; padding: 2px 10px; font-weight: 600; }
)CSS");

    const QList<QPair<QString, QString>> names = {
        {"@primary_hover", c.primary_hover}, {"@primary_pressed", c.primary_pressed}, {"@on_primary", c.on_primary},
        {"@primary_text", c.primary_text}, {"@focus_on_primary", c.focus_on_primary}, {"@primary", c.primary}, {"@background", c.background}, {"@surface_variant", c.surface_variant},
        {"@surface", c.surface}, {"@border_strong", c.border_strong}, {"@border", c.border},
        {"@text_muted", c.text_muted}, {"@text_disabled", c.text_disabled}, {"@text", c.text},
        {"@disabled_bg", c.disabled_bg}, {"@selection", c.selection}, {"@tooltip_bg", c.tooltip_bg},
        {"@tooltip_text", c.tooltip_text}, {"@danger", c.danger},
        {"@warning", c.warning}, {"@info", c.info}, {"@success", c.success}, {"@scroll_handle_hover", c.scroll_handle_hover},
        {"@scroll_handle", c.scroll_handle}, {"@variant", c.variant},
    };
    // Longer names first, so that a name never replaces the start of a longer one.
    for (const auto& [name, value] : names) css.replace(name, value);
    // trimmed drops the line break that follows the raw string's opening and the one before its
    // close.
    return css.trimmed();
}

}  // namespace

// Chooses the palette by exact, case-sensitive comparison with the theme file name; the file
// itself is never read. Any other name, including one differing only in case, gets an empty
// string.
QString MaterialStyle::stylesheet(const QString& theme_file) {
    if (theme_file == QStringLiteral("light_teal.xml")) return build(light_teal());
    if (theme_file == QStringLiteral("dark_teal.xml")) return build(dark_teal());
    return {};
}

}  // namespace vintrell
