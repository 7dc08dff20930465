#pragma once

#include <QWidget>

namespace vintrell {

// Base of every panel in the main window's page stack.
class Panel : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Re-applies every visible text after a language change.
    virtual void update_ui_texts() {}
    // Ends the panel's timers and workers; called once at exit.
    virtual void shutdown() {}
};

}  // namespace vintrell
