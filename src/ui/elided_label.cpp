/*
 * Shows a QLabel's text shortened with an ellipsis to fit the contents width, while text() keeps
 * the whole string. shown_text() works out the shortened form from the font metrics on each call.
 * paintEvent draws that form in place of QLabel's own painting. The tooltip is refreshed after
 * resizes and after font, style or polish changes, so it holds the whole text only while the text
 * is shortened.
 */
#include "ui/elided_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace vintrell {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    // Plain text, so the string that is measured and elided is the same one that is drawn.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString ElidedLabel::shown_text() const {
    return fontMetrics().elidedText(text(), mode_, contentsRect().width());
}

// elidedText returns a text that fits unchanged, so any difference means the text was shortened.
bool ElidedLabel::is_elided() const { return shown_text() != text(); }

QSize ElidedLabel::minimumSizeHint() const {
    // Room for a few characters and the ellipsis.
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("MMM\u2026")) + m.left() + m.right(),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // QLabel's paintEvent is bypassed, so the styled background is drawn here, before the text.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // visualAlignment swaps left and right for right-to-left layouts.
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown_text(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    update_tooltip();
}

bool ElidedLabel::event(QEvent* event) {
    // The base class runs first, so the new font or style is in effect when the text is measured.
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::PolishRequest)
        update_tooltip();
    return handled;
}

void ElidedLabel::update_tooltip() {
    // A tooltip set from outside is left alone; the one set here follows the text.
    if (!toolTip().isEmpty() && !tooltip_set_) return;
    const bool elided = is_elided();
    setToolTip(elided ? text() : QString());
    // This is true only while the tooltip holds our text; a cleared tooltip is empty, so later
    // checks go ahead anyway.
    tooltip_set_ = elided;
}

}  // namespace vintrell
