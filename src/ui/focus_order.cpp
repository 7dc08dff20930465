#include "ui/focus_order.h"

#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

namespace vintrell::focus_order {

namespace {

// The widget that gets the focus when `widget` is given it.
QWidget* focus_target(QWidget* widget) {
    while (QWidget* proxy = widget->focusProxy()) widget = proxy;
    return widget;
}

bool is_tab_stop(QWidget* widget, QWidget* root) {
    if ((widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) return false;
    if (!widget->isEnabled() || !widget->isVisibleTo(root)) return false;
    if (qobject_cast<QScrollBar*>(widget) != nullptr) return false;
    // A scroll area that only holds other widgets is no stop of its own; item views are.
    if (qobject_cast<QScrollArea*>(widget) != nullptr) return false;
    return true;
}

void add_layout_widgets(QLayout* layout, QList<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) out.append(widget);
        else if (QLayout* inner = item->layout()) add_layout_widgets(inner, out);
    }
}

// The child widgets of `parent` in reading order: those of its layout first, in layout
// order, then the others by position.
QList<QWidget*> ordered_children(QWidget* parent) {
    QList<QWidget*> ordered;
    if (QLayout* layout = parent->layout()) add_layout_widgets(layout, ordered);
    QList<QWidget*> loose;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr || widget->isWindow() || ordered.contains(widget)) continue;
        loose.append(widget);
    }
    std::stable_sort(loose.begin(), loose.end(), [](const QWidget* a, const QWidget* b) {
        const QPoint pa = a->pos();
        const QPoint pb = b->pos();
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    // Widgets of the layout whose parent is another one (a layout may hold grandchildren
    // only through their own parent) are kept out; they are reached through that parent.
    ordered.removeIf([parent](const QWidget* w) { return w->parentWidget() != parent; });
    return ordered + loose;
}

void collect(QWidget* widget, QWidget* root, QList<QWidget*>& out, QList<QWidget*>& targets) {
    if (widget != root && (widget->isWindow() || widget->isHidden())) return;
    if (is_tab_stop(widget, root)) {
        QWidget* target = focus_target(widget);
        if (!targets.contains(target)) {
            targets.append(target);
            out.append(widget);
        }
    }
    for (QWidget* child : ordered_children(widget)) collect(child, root, out, targets);
}

}  // namespace

QList<QWidget*> tab_stops(QWidget* root) {
    QList<QWidget*> out;
    QList<QWidget*> targets;
    collect(root, root, out, targets);
    return out;
}

bool move_focus(QWidget* root, bool next) {
    const QList<QWidget*> stops = tab_stops(root);
    if (stops.isEmpty()) return false;
    QWidget* focus = QApplication::focusWidget();
    qsizetype at = -1;
    for (qsizetype i = 0; i < stops.size() && focus != nullptr; ++i) {
        QWidget* stop = stops[i];
        if (focus == stop || focus == focus_target(stop) || stop->isAncestorOf(focus)) at = i;
    }
    const qsizetype count = stops.size();
    qsizetype to = 0;
    if (at < 0) to = next ? 0 : count - 1;
    else to = next ? (at + 1) % count : (at - 1 + count) % count;
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

namespace {

QString path_step(const QWidget* widget) {
    const QVariant key = widget->property("focus_key");
    return key.isValid() ? widget->objectName() + QLatin1Char('\x1f') + key.toString() : widget->objectName();
}

// The steps from `area` (left out) down to `widget`.
QStringList path_below(const QWidget* area, const QWidget* widget) {
    QStringList steps;
    for (const QWidget* w = widget; w != nullptr && w != area; w = w->parentWidget()) steps.prepend(path_step(w));
    return steps;
}

// The widget under `from` at the end of `steps`, or null.
QWidget* find_path(QWidget* from, const QStringList& steps) {
    QWidget* at = from;
    for (const QString& step : steps) {
        QWidget* next = nullptr;
        for (QObject* child : at->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (widget != nullptr && !widget->isHidden() && path_step(widget) == step) {
                next = widget;
                break;
            }
        }
        if (next == nullptr) return nullptr;
        at = next;
    }
    return at;
}

}  // namespace

FocusKeeper::FocusKeeper(QWidget* area) : area_(area) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || !area->isAncestorOf(focus)) return;
    path_ = path_below(area, focus);
    area->setFocus(Qt::OtherFocusReason);
}

void FocusKeeper::restore() {
    if (path_.isEmpty() || QApplication::focusWidget() != area_) return;
    // The same widget again, or the first stop of what is left of its surroundings.
    for (qsizetype length = path_.size(); length > 0; --length) {
        QWidget* found = find_path(area_, path_.first(length));
        if (found == nullptr) continue;
        const QList<QWidget*> stops = tab_stops(found);
        if (stops.isEmpty()) continue;
        stops.first()->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QList<QWidget*> stops = tab_stops(area_);
    if (!stops.isEmpty()) stops.first()->setFocus(Qt::OtherFocusReason);
}

}  // namespace vintrell::focus_order
