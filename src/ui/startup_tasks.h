#pragma once

#include "ui/update_check_worker.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QThread;
class QWidget;

namespace vintrell {

// What the main window does right after it is shown: the collection of leftovers of a
// launcher that was killed (on a thread of its own), the check for a newer release of the
// managed application, and the optional start of the start-up sample instance. Boxes are
// shown over `window`.
class StartupTasks : public QObject {
    Q_OBJECT

public:
    // How long the shutdown waits for a running check.
    static constexpr int CHECK_WAIT_MS = 1000;

    explicit StartupTasks(QWidget* window);
    ~StartupTasks() override;

    // Starts the collection of leftovers and schedules the other tasks: the check at
    // once, the sample launch 300 ms later.
    void schedule();

    void start_update_check();
    void on_update_check_result(const QString& current_version, const QString& latest_version);
    void launch_startup_sample();
    // Asks a running check to stop and waits for it at most CHECK_WAIT_MS; then forgets it.
    void end_update_check();

    VintrellUpdateCheckWorker* update_check_worker() const { return update_check_worker_; }

private:
    QWidget* window_;
    QPointer<VintrellUpdateCheckWorker> update_check_worker_;
    QThread* leftovers_thread_ = nullptr;
};

}  // namespace vintrell
