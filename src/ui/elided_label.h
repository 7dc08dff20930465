#pragma once

#include <QLabel>

namespace vintrell {

// A one-line label that shortens its text with "…" to the width it gets, instead of asking
// for the width of the whole text (which would widen its row, or make its list scroll
// sideways). text() stays the whole text; while it is shortened, the tooltip shows it all.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

    // Whether the text is shortened at the label's present width.
    bool is_elided() const;
    QString shown_text() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void update_tooltip();

    Qt::TextElideMode mode_;
    bool tooltip_set_ = false;
};

}  // namespace vintrell
