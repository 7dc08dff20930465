/*
 * Lays out a stage label and a stretching progress bar in one row, both named from bar_name, and
 * starts with the row hidden. set_stage keeps the TrText and renders it; update_ui_texts renders
 * the kept stage again, writing the same text into the label, the bar's format and the bar's
 * accessible name.
 */
#include "ui/stage_progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace vintrell {

StageProgress::StageProgress(const QString& bar_name, QWidget* parent) : QWidget(parent) {
    setObjectName(bar_name + QStringLiteral("_row"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    label_->setObjectName(bar_name + QStringLiteral("_stage"));
    // Plain text, so a stage that contains < or & shows as written.
    label_->setTextFormat(Qt::PlainText);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(bar_name);
    bar_->setTextVisible(false);
    layout->addWidget(label_);
    layout->addWidget(bar_, 1);
    // The row stays hidden until work begins.
    set_shown(false);
}

void StageProgress::set_stage(const TrText& stage) {
    stage_ = stage;
    update_ui_texts();
}

void StageProgress::set_shown(bool shown) {
    bar_->setVisible(shown);
    label_->setVisible(shown);
    setVisible(shown);
}

void StageProgress::update_ui_texts() {
    const QString text = stage_.text();
    label_->setText(text);
    bar_->setFormat(text);
    // A screen reader names the bar by what it is working on.
    bar_->setAccessibleName(text);
}

}  // namespace vintrell
