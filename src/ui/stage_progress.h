#pragma once

#include "ui/i18n.h"

#include <QWidget>

class QLabel;
class QProgressBar;

namespace vintrell {

// A progress bar with the stage of the work in a label beside it. A busy bar (range 0 to 0)
// shows no text of its own, so the label is what says what is happening; the bar's format
// holds the same text. The stage is kept as a key, so that it follows a language change.
class StageProgress : public QWidget {
    Q_OBJECT

public:
    // `bar_name` becomes the bar's object name, the label's with "_stage" added.
    explicit StageProgress(const QString& bar_name, QWidget* parent = nullptr);

    QProgressBar* bar() const { return bar_; }
    QLabel* stage_label() const { return label_; }
    const TrText& stage() const { return stage_; }

    void set_stage(const TrText& stage);
    // Shows the row (bar and label) or hides it.
    void set_shown(bool shown);
    // Shows the stage again in the current language.
    void update_ui_texts();

private:
    QLabel* label_;
    QProgressBar* bar_;
    TrText stage_;
};

}  // namespace vintrell
