#include "ui/first_frame_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace vintrell {

namespace {

class FirstFrameProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // The paint of the window fills its backing store; the frame reaches the screen
            // when the store is flushed, right after this event: report on the next turn.
            QTimer::singleShot(0, this, [] {
                std::fputs("first_frame\n", stdout);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

}  // namespace

void watch_first_frame(QWidget* window) {
    if (qEnvironmentVariableIsEmpty("VINTRELL_FIRST_FRAME_PROBE")) return;
    window->installEventFilter(new FirstFrameProbe(window));
}

}  // namespace vintrell
