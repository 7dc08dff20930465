#include "ui/worker_thread.h"

#include <QDeadlineTimer>
#include <QEvent>

namespace vintrell {

WorkerThread::~WorkerThread() {
    see_end();
}

bool WorkerThread::wait_for_end(int ms) {
    const bool ended = ms < 0 ? wait() : wait(QDeadlineTimer(ms));
    if (ended) see_end();
    return ended;
}

bool WorkerThread::event(QEvent* event) {
    // deleteLater ends here before the subclass's destructor runs.
    if (event->type() == QEvent::DeferredDelete) see_end();
    return QThread::event(event);
}

void WorkerThread::run() {
    work();
    ended_.store(true, std::memory_order_release);
}

void WorkerThread::see_end() const {
    // Only the ordering matters: the value is true once any run has ended.
    (void)ended_.load(std::memory_order_acquire);
}

}  // namespace vintrell
