#include "ui/worker_thread.h"

#include <QDeadlineTimer>
#include <QEvent>

namespace vintrell {

namespace {

// Queued behind what the work has sent, so that its results reach their receivers before
// the worker goes; the call is made by name, so the event is Qt's own and nothing of it is
// handed over unseen.
void ask_for_delete(QObject* worker) {
    QMetaObject::invokeMethod(worker, "deleteLater", Qt::QueuedConnection);
}

}  // namespace

WorkerThread::~WorkerThread() {
    see_end();
}

bool WorkerThread::wait_for_end(int ms) {
    const bool ended = ms < 0 ? wait() : wait(QDeadlineTimer(ms));
    if (ended) see_end();
    return ended;
}

void WorkerThread::delete_when_ended() {
    if (state_.fetch_or(DELETE_WHEN_ENDED, std::memory_order_acq_rel) & ENDED) ask_for_delete(this);
}

bool WorkerThread::event(QEvent* event) {
    // deleteLater ends here before the subclass's destructor runs.
    if (event->type() == QEvent::DeferredDelete) see_end();
    return QThread::event(event);
}

void WorkerThread::run() {
    work();
    if (state_.fetch_or(ENDED, std::memory_order_acq_rel) & DELETE_WHEN_ENDED) {
        ask_for_delete(this);
        // Asking reads the worker (its meta-object): a second release, changing nothing,
        // orders that before the delete as well.
        state_.fetch_or(0, std::memory_order_release);
    }
}

void WorkerThread::see_end() {
    // The thread may still be on its way out of run() (a delete may be asked for from
    // there); Qt's own bookkeeping of its end comes after it.
    if (isRunning() && QThread::currentThread() != this) wait();
    (void)state_.load(std::memory_order_acquire);
}

}  // namespace vintrell
