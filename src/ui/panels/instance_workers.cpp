/*
 * Runs the instance panel's long jobs off the GUI thread. The create, update, delete and stop
 * workers each do one job in work() and turn any exception into their error signal, using "Unknown
 * error" for anything that is not a std::exception. GatewayMonitor keeps a mutex-guarded list of
 * watched gateways. watch() adds an entry and starts the thread if needed; work() then loops,
 * running pass() and waiting PROBE_INTERVAL_MS or until woken. stop() sets stopping_, wakes the
 * loop and waits for it to end.
 */
#include "ui/panels/instance_workers.h"

#include "core/instances/install_manager.h"
#include "core/platform/child_process.h"
#include "core/platform/file_ops.h"
#include "core/platform/port_probe.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <exception>

namespace vintrell {

namespace {

QString what_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

InstanceCreateWorker::InstanceCreateWorker(const QString& name, int port, QObject* parent)
    : WorkerThread(parent), name_(name), port_(port) {}

void InstanceCreateWorker::work() {
    try {
        InstallManager::complete_install(name_, port_);
        Q_EMIT finished();
    } catch (const std::exception& e) {
        Q_EMIT error(what_of(e));
    } catch (...) {
        Q_EMIT error(QStringLiteral("Unknown error"));
    }
}

InstanceUpdateWorker::InstanceUpdateWorker(const QString& name, QObject* parent) : WorkerThread(parent), name_(name) {}

void InstanceUpdateWorker::work() {
    try {
        const QString new_name = InstallManager::update_instance_to_default_version(
            name_, [this](const QString& stage, int current, int total, const QString& detail) {
                Q_EMIT progress(stage, current, total, detail);
            });
        Q_EMIT finished(new_name);
    } catch (const std::exception& e) {
        Q_EMIT error(what_of(e));
    } catch (...) {
        Q_EMIT error(QStringLiteral("Unknown error"));
    }
}

InstanceDeleteWorker::InstanceDeleteWorker(const QString& name, QObject* parent) : WorkerThread(parent), name_(name) {}

void InstanceDeleteWorker::work() {
    QString path;
    try {
        // The path is fetched first so that an error can report it; it stays empty when this
        // lookup itself throws.
        path = Config::get_instance_path(name_);
        if (ProcessManager::get_status(name_) == ProcessManager::STATUS_RUNNING) ProcessManager::stop_instance(name_);
        // QFileInfo::exists follows links, so a link whose target is gone reads as absent;
        // isSymLink lets such a link still be removed.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            file_ops::remove_tree_with_retries(path, REMOVE_ATTEMPTS, REMOVE_DELAY_MS);
        // Whatever is left after every retry is reported in finished, not as an error, along with
        // the path so it can be cleaned up by hand.
        const bool residual = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
        Q_EMIT finished(name_, residual, path);
    } catch (const std::exception& e) {
        Q_EMIT error(name_, what_of(e), path);
    } catch (...) {
        Q_EMIT error(name_, QStringLiteral("Unknown error"), path);
    }
}

GatewayStopWorker::GatewayStopWorker(const QString& name, QObject* parent) : WorkerThread(parent), name_(name) {}

void GatewayStopWorker::work() {
    try {
        ProcessManager::stop_instance(name_);
        Q_EMIT finished(name_);
    } catch (const std::exception& e) {
        Q_EMIT error(name_, what_of(e));
    } catch (...) {
        Q_EMIT error(name_, QStringLiteral("Unknown error"));
    }
}

GatewayMonitor::GatewayMonitor(QObject* parent) : WorkerThread(parent) {}

GatewayMonitor::~GatewayMonitor() { stop(); }

void GatewayMonitor::watch(const QString& name, const std::shared_ptr<ChildProcess>& process, int port) {
    // A null process is ignored and no entry is added.
    if (!process) return;
    {
        QMutexLocker guard(&mutex_);
        // Any earlier watch of this name is dropped, so each name has at most one entry.
        watches_.removeIf([&name](const Watch& w) { return w.name == name; });
        Watch entry{name, process, static_cast<quint16>(port), {}, false, false};
        entry.since.start();
        watches_.append(entry);
        // Probe the new gateway at once rather than at the end of the current wait.
        wake_.wakeAll();
    }
    if (!isRunning()) start();
}

void GatewayMonitor::unwatch(const QString& name) {
    QMutexLocker guard(&mutex_);
    watches_.removeIf([&name](const Watch& w) { return w.name == name; });
}

bool GatewayMonitor::is_watching(const QString& name, qint64 pid) const {
    QMutexLocker guard(&mutex_);
    for (const Watch& w : watches_)
        if (w.name == name && w.process->pid() == pid) return true;
    return false;
}

QString GatewayMonitor::name_with_port(int port) const {
    QMutexLocker guard(&mutex_);
    for (const Watch& w : watches_)
        if (w.port == port && !w.process->has_exited()) return w.name;
    return {};
}

void GatewayMonitor::stop() {
    {
        QMutexLocker guard(&mutex_);
        stopping_ = true;
        wake_.wakeAll();
    }
    wait_for_end();
}

void GatewayMonitor::work() {
    QMutexLocker guard(&mutex_);
    while (!stopping_) {
        // The lock is released for the pass. pass() takes this non-recursive mutex itself, and
        // each probe can take up to CONNECT_TIMEOUT_MS, which would otherwise block watch() and
        // unwatch() on the GUI thread.
        guard.unlock();
        pass();
        guard.relock();
        // stop() may have run during the pass; checking again here avoids waiting one more
        // interval.
        if (stopping_) break;
        // Nothing to watch: sleep until a watch comes.
        wake_.wait(&mutex_, watches_.isEmpty() ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(PROBE_INTERVAL_MS));
    }
}

void GatewayMonitor::pass() {
    // The probes and signal emissions work on a copy, so none of them happens with the mutex held.
    QList<Watch> snapshot;
    {
        QMutexLocker guard(&mutex_);
        snapshot = watches_;
    }
    for (Watch& w : snapshot) {
        const qint64 pid = w.process->pid();
        bool changed = false;
        bool gone = false;
        // An exit is checked first; answered is sent once, and silent once at ANSWER_TIMEOUT_MS.
        // For example, no listener by 60000 ms sends silent, and listening at 70000 ms still sends
        // answered with 70000.
        if (w.process->has_exited()) {
            // A process with no exit code reports -1.
            Q_EMIT ended(w.name, pid, w.process->exit_code().value_or(-1), w.process->end_requested(), w.since.elapsed());
            gone = true;
        } else if (!w.answered && port_probe::is_listening(w.port, CONNECT_TIMEOUT_MS)) {
            w.answered = true;
            changed = true;
            Q_EMIT answered(w.name, pid, w.since.elapsed());
        } else if (!w.answered && !w.silent && w.since.elapsed() >= ANSWER_TIMEOUT_MS) {
            w.silent = true;
            changed = true;
            Q_EMIT silent(w.name, pid);
        }
        if (!changed && !gone) continue;
        QMutexLocker guard(&mutex_);
        // Results are written back only to the entry with the same name and pid; if it was removed
        // or replaced during the pass, nothing matches and the result is dropped.
        for (qsizetype i = 0; i < watches_.size(); ++i) {
            if (watches_[i].name != w.name || watches_[i].process->pid() != pid) continue;
            if (gone) {
                watches_.removeAt(i);
            } else {
                watches_[i].answered = w.answered;
                watches_[i].silent = w.silent;
            }
            break;
        }
    }
}

}  // namespace vintrell
