/*
 * Sets up a progress dialog that the user cannot dismiss. The constructor removes the close and
 * help buttons and the cancel button, and turns off auto-close and auto-reset. Escape is swallowed
 * and every close event is ignored.
 */
#include "ui/work_progress_dialog.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace vintrell {

WorkProgressDialog::WorkProgressDialog(QWidget* parent) : QProgressDialog(parent) {
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::WindowModal);
    setCancelButton(nullptr);
    setMinimumDuration(0);
    // Reaching the maximum neither hides nor resets the dialog, so it stays up showing a full bar
    // until its owner ends it.
    setAutoClose(false);
    setAutoReset(false);
}

void WorkProgressDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QProgressDialog::keyPressEvent(event);
}

void WorkProgressDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace vintrell
