#pragma once

#include <QProgressDialog>

namespace vintrell {

// A window-modal progress dialog for work that cannot be cancelled: it has no cancel
// button, neither Escape nor the title bar closes it, it opens at once and it stays
// up at the end of its range. Its owner closes it when the work has ended.
class WorkProgressDialog : public QProgressDialog {
public:
    explicit WorkProgressDialog(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace vintrell
