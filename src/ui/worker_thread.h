#pragma once

#include <QThread>

#include <atomic>

namespace vintrell {

// Base of the launcher's worker threads: a subclass puts its work into work() instead of
// run(). When work() has returned, the thread marks its end with a release store, and every
// way of letting go of the worker on the owner's side (wait_for_end, the deferred delete of
// deleteLater or delete_when_ended, the destructor) waits for the thread and reads that mark
// with an acquire load first.
//
// QThread::wait orders the end of run() before the caller goes on, but it does so inside
// Qt, where ThreadSanitizer cannot see it; without the mark, deleting a finished worker
// looks like a race with the last signal its work emitted. For the same reason a worker
// that is to delete itself uses delete_when_ended, never a connection to QThread::finished:
// Qt emits that signal after the mark, and a queued connection to it reads the worker there.
class WorkerThread : public QThread {
    Q_OBJECT

public:
    using QThread::QThread;
    ~WorkerThread() override;

    // Waits up to `ms` milliseconds (forever when negative) for the thread to end; true when
    // it has ended or never started. Use this, not QThread::wait, before reading what the
    // work left behind or deleting the worker.
    bool wait_for_end(int ms = -1);

    // The worker deletes itself on its owner's thread once its work has ended, after the
    // results the work has sent have reached their receivers (also when it has ended
    // already). Call it once, from the thread the worker lives in.
    void delete_when_ended();

protected:
    // The thread's work.
    virtual void work() = 0;
    bool event(QEvent* event) override;

private:
    void run() final;
    void see_end();

    static constexpr int ENDED = 1;
    static constexpr int DELETE_WHEN_ENDED = 2;
    // Whichever of the end of the work and delete_when_ended comes second asks for the delete.
    std::atomic<int> state_{0};
};

}  // namespace vintrell
