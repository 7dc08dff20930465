/*
 * Runs the work that follows the opening of the main window. schedule starts a thread that
 * collects leftovers, then queues the update check to run at once and the startup instance to
 * start 300 ms later, so both wait for the event loop. The update check runs on a worker thread
 * whose result comes back queued to this object. end_update_check, which the destructor also runs,
 * cuts that link and waits only a bounded time, while the leftovers thread is waited for in full.
 */
#include "ui/startup_tasks.h"

#include "core/instances/instance_name.h"
#include "core/processes/process_manager.h"
#include "core/runtimes/leftovers.h"
#include "core/settings/config.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/update_check_worker.h"

#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <stdexcept>

namespace vintrell {

// Parented to the window, so it is destroyed together with it.
StartupTasks::StartupTasks(QWidget* window) : QObject(window), window_(window) {}

StartupTasks::~StartupTasks() {
    end_update_check();
    if (leftovers_thread_ != nullptr) {
        // No timeout: destruction blocks until leftovers::collect returns.
        leftovers_thread_->wait();
        delete leftovers_thread_;
    }
}

void StartupTasks::schedule() {
    // Calling schedule again starts no second leftovers thread, but it does queue both timers
    // again.
    if (leftovers_thread_ == nullptr) {
        leftovers_thread_ = QThread::create([] { leftovers::collect(); });
        leftovers_thread_->start();
    }
    QTimer::singleShot(0, this, &StartupTasks::start_update_check);
    QTimer::singleShot(300, this, &StartupTasks::launch_startup_sample);
}

void StartupTasks::start_update_check() {
    // When the setting is unset, the check runs.
    if (!Config::get_bool("check_updates", true)) return;
    // A check that is still running is not started twice.
    if (update_check_worker_ != nullptr && update_check_worker_->isRunning()) return;
    // Parentless: the worker deletes itself once its thread has ended, never while it runs.
    auto* worker = new VintrellUpdateCheckWorker;
    // The queued connection delivers the result in this object's thread, so the dialog opens there
    // and not on the worker's thread.
    connect(worker, &VintrellUpdateCheckWorker::result_ready, this, &StartupTasks::on_update_check_result,
            Qt::QueuedConnection);
    worker->delete_when_ended();
    update_check_worker_ = worker;
    worker->start();
}

void StartupTasks::on_update_check_result(const QString& current_version, const QString& latest_version) {
    // Forgets a worker whose thread has finished; that worker deletes itself.
    if (update_check_worker_ != nullptr && update_check_worker_->isFinished()) update_check_worker_ = nullptr;
    // If either version is empty, nothing is shown.
    if (current_version.isEmpty() || latest_version.isEmpty()) return;
    Dialogs::information(window_, tr_("title_update_available"),
                         tr_("msg_vintrell_update_available", {{"current", current_version}, {"latest", latest_version}}));
}

void StartupTasks::launch_startup_sample() {
    if (!Config::get_bool("launch_sample_on_startup", false)) return;
    // Falls back to "vintrell"; a stored value that is not a string gives an empty name and leads
    // to the warning below.
    const json stored = Config::get_setting("startup_sample_instance", "vintrell");
    const QString name = stored.is_string() ? from_std(stored.get<std::string>()).trimmed() : QString();
    if (name.isEmpty()) {
        Dialogs::warning(window_, tr_("title_warning"),
                         tr_("msg_startup_sample_launch_failed",
                             {{"name", QStringLiteral("(empty)")}, {"error", tr_("msg_instance_not_found")}}));
        return;
    }
    try {
        // An instance that is already running is left alone.
        if (ProcessManager::get_status(name) == ProcessManager::STATUS_RUNNING) return;
        const QString path = Config::get_instance_path(name);
        // A name that cannot be an instance's (one that climbs out of instance/, say) names none.
        if (!is_valid_instance_name(name) || !QFileInfo(path).isDir()) throw std::runtime_error(to_std(tr_("msg_instance_not_found")));
        // Any std::exception thrown in this block, whether by the check above or by the calls,
        // becomes a warning that carries its message.
        ProcessManager::start_instance(name, path);
    } catch (const std::exception& e) {
        Dialogs::warning(window_, tr_("title_warning"),
                         tr_("msg_startup_sample_launch_failed", {{"name", name}, {"error", QString::fromUtf8(e.what())}}));
    }
}

void StartupTasks::end_update_check() {
    VintrellUpdateCheckWorker* worker = update_check_worker_;
    update_check_worker_ = nullptr;
    if (worker == nullptr) return;
    // Disconnecting first keeps a late result from reaching this object.
    disconnect(worker, nullptr, this, nullptr);
    if (worker->isRunning()) {
        worker->requestInterruption();
        // A check still busy after the wait ends on its own and then deletes itself.
        worker->wait(CHECK_WAIT_MS);
    }
}

}  // namespace vintrell
