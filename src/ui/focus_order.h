#pragma once

#include <QList>
#include <QStringList>

class QWidget;

namespace vintrell {

// Keyboard focus in reading order. Qt's own Tab order is the order in which widgets were
// created, which rebuilt contents (list rows, cards) break: they join the end of the chain
// wherever they are shown. This order is worked out afresh from the layouts at each Tab:
// the items of a vertical layout top to bottom, of a horizontal one left to right, a grid row
// by row, and widgets outside any layout (rows of a list view) by position.
namespace focus_order {

// The widgets under `root` (itself included) that Tab stops at, in reading order: shown,
// enabled, taking focus by Tab; scroll bars and plain scroll areas are passed over.
QList<QWidget*> tab_stops(QWidget* root);

// Moves the keyboard focus to the next (or previous) Tab stop under `root`, wrapping at
// the ends; false when there is none.
bool move_focus(QWidget* root, bool next);

// Keeps the keyboard focus in place while the widgets under `area` are rebuilt (a list's
// rows, a card's contents). Without it, the focused widget's removal sends the focus on to
// some other widget, and a scroll area around it scrolls there. Made before the rebuild, it
// parks the focus on `area` and remembers the focused widget by the object names (and the
// "focus_key" property, for names that repeat, such as one per row) from `area` down to it;
// restore() focuses the rebuilt widget found the same way, or the first Tab stop of the
// nearest part of that path that is still there.
class FocusKeeper {
public:
    explicit FocusKeeper(QWidget* area);
    void restore();

private:
    QWidget* area_;
    QStringList path_;  // empty: the focus was not under `area`
};

}  // namespace focus_order
}  // namespace vintrell
