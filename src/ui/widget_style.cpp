/*
 * Marks widgets with dynamic properties ("tone", "badge", "secondary", "card") that the
 * application style sheet selects on. Every change goes through set_style_property, which
 * re-polishes a widget that is already polished so the new look shows at once. tone() reads the
 * label's property back into the enum.
 */
#include "ui/widget_style.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace vintrell::widget_style {

namespace {

const char* const kToneProperty = "tone";

// Normal maps to the empty text, so set_tone(Normal) stores "" and tone() reads that back as
// Normal.
const char* tone_name(Tone tone) {
    switch (tone) {
    case Tone::Secondary: return "secondary";
    case Tone::Warning: return "warning";
    case Tone::Info: return "info";
    case Tone::Success: return "success";
    case Tone::Danger: return "danger";
    case Tone::Normal: break;
    }
    return "";
}

// Sets a property the style sheet selects on; a widget styled already is styled again.
void set_style_property(QWidget* widget, const char* name, const QVariant& value) {
    // An equal value returns early and costs no re-polish.
    if (widget->property(name) == value) return;
    widget->setProperty(name, value);
    // A widget not polished yet picks the property up at its first polish, so nothing more is
    // needed then.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
}

}  // namespace

void set_tone(QLabel* label, Tone tone) {
    set_style_property(label, kToneProperty, QString::fromLatin1(tone_name(tone)));
}

// An unset property or any unknown text gives Normal.
Tone tone(const QLabel* label) {
    const QString name = label->property(kToneProperty).toString();
    for (Tone t : {Tone::Secondary, Tone::Warning, Tone::Info, Tone::Success, Tone::Danger})
        if (name == QLatin1String(tone_name(t))) return t;
    return Tone::Normal;
}

void make_badge(QLabel* label) {
    label->setAlignment(Qt::AlignCenter);
    set_style_property(label, "badge", true);
}

void make_secondary(QPushButton* button) { set_style_property(button, "secondary", true); }

void make_card(QWidget* widget) {
    // A plain QWidget paints a style-sheet background only with this attribute, so the card's
    // frame and fill would not show without it.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    set_style_property(widget, "card", true);
}

}  // namespace vintrell::widget_style
