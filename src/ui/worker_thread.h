#pragma once

#include <QThread>

#include <atomic>

namespace vintrell {

// Base of the launcher's worker threads: a subclass puts its work into work() instead of
// run(). When work() has returned, the thread marks its end with a release store, and every
// way of letting go of the worker on the owner's side (wait_for_end, the deferred delete of
// deleteLater, the destructor) reads that mark with an acquire load first.
//
// QThread::wait already orders the end of run() before the caller goes on, but it does so
// inside Qt, where ThreadSanitizer cannot see it; without the mark, deleting a finished
// worker looks like a race with the last signal its run emitted. With it, everything the
// work wrote is visibly ordered before the owner reads or frees it.
class WorkerThread : public QThread {
    Q_OBJECT

public:
    using QThread::QThread;
    ~WorkerThread() override;

    // Waits up to `ms` milliseconds (forever when negative) for the thread to end; true when
    // it has ended or never started. Use this, not QThread::wait, before reading what the
    // work left behind or deleting the worker.
    bool wait_for_end(int ms = -1);

protected:
    // The thread's work.
    virtual void work() = 0;
    bool event(QEvent* event) override;

private:
    void run() final;
    void see_end() const;

    std::atomic<bool> ended_{false};
};

}  // namespace vintrell
