#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include "ui/worker_thread.h"
#include <QWaitCondition>

#include <memory>

namespace vintrell {

class ChildProcess;

// The instance panel's long tasks, each on its own thread. Every failure of a run is caught
// and reported through `error` with its message text; signals reach the panel queued.

// Creates an instance from the default release (InstallManager::complete_install).
class InstanceCreateWorker : public WorkerThread {
    Q_OBJECT

public:
    InstanceCreateWorker(const QString& name, int port, QObject* parent = nullptr);

    QString name() const { return name_; }
    int port() const { return port_; }

Q_SIGNALS:
    void finished();
    void error(const QString& message);

protected:
    void work() override;

private:
    const QString name_;
    const int port_;
};

// Updates an instance to the default release, re-emitting each progress report unchanged.
class InstanceUpdateWorker : public WorkerThread {
    Q_OBJECT

public:
    explicit InstanceUpdateWorker(const QString& name, QObject* parent = nullptr);

    QString name() const { return name_; }

Q_SIGNALS:
    void finished(const QString& new_name);
    void error(const QString& message);
    void progress(const QString& stage, int current, int total, const QString& detail);

protected:
    void work() override;

private:
    const QString name_;
};

// Deletes an instance: stops its gateway when it runs, then removes its directory with
// retries, making read-only entries writable on the way. Entries that stay behind are
// reported through `residual_exists`, not as an error.
class InstanceDeleteWorker : public WorkerThread {
    Q_OBJECT

public:
    explicit InstanceDeleteWorker(const QString& name, QObject* parent = nullptr);

    QString name() const { return name_; }

    static constexpr int REMOVE_ATTEMPTS = 5;
    static constexpr int REMOVE_DELAY_MS = 200;

Q_SIGNALS:
    void finished(const QString& name, bool residual_exists, const QString& instance_path);
    void error(const QString& name, const QString& message, const QString& instance_path);

protected:
    void work() override;

private:
    const QString name_;
};

// Stops one gateway (ProcessManager::stop_instance), which may take up to the stop's
// time-out when the gateway ignores the request to end, off the GUI thread.
class GatewayStopWorker : public WorkerThread {
    Q_OBJECT

public:
    explicit GatewayStopWorker(const QString& name, QObject* parent = nullptr);

    QString name() const { return name_; }

Q_SIGNALS:
    void finished(const QString& name);
    void error(const QString& name, const QString& message);

protected:
    void work() override;

private:
    const QString name_;
};

// Watches the gateways the instance panel shows as running, all on one thread: every
// PROBE_INTERVAL_MS it tries a TCP connection to 127.0.0.1:<port> of each gateway that has
// not answered yet, and looks whether each has ended. Reports through queued signals;
// each report names the gateway's process id, so that a report about a gateway that has
// been replaced in the meantime can be told apart.
class GatewayMonitor : public WorkerThread {
    Q_OBJECT

public:
    static constexpr int PROBE_INTERVAL_MS = 500;
    static constexpr int ANSWER_TIMEOUT_MS = 60 * 1000;
    static constexpr int CONNECT_TIMEOUT_MS = 250;

    explicit GatewayMonitor(QObject* parent = nullptr);
    ~GatewayMonitor() override;

    // Watches a gateway from now on, in place of an earlier one of the name.
    void watch(const QString& name, const std::shared_ptr<ChildProcess>& process, int port);
    void unwatch(const QString& name);
    bool is_watching(const QString& name, qint64 pid) const;
    // The watched gateway (its name) whose port is `port`; empty when none.
    QString name_with_port(int port) const;
    // Ends the thread's loop; returns once it has ended.
    void stop();

Q_SIGNALS:
    // The gateway accepted a connection on its port `elapsed_ms` after the watch began.
    void answered(const QString& name, qint64 pid, qint64 elapsed_ms);
    // ANSWER_TIMEOUT_MS passed without an answer; the probes go on.
    void silent(const QString& name, qint64 pid);
    // The process ended: `requested` when someone asked it to end (a stop), else by
    // itself; `uptime_ms` since the watch began.
    void ended(const QString& name, qint64 pid, int exit_code, bool requested, qint64 uptime_ms);

protected:
    void work() override;

private:
    struct Watch {
        QString name;
        std::shared_ptr<ChildProcess> process;
        quint16 port = 0;
        QElapsedTimer since;
        bool answered = false;
        bool silent = false;
    };
    // One round of probes and exit checks over the watches.
    void pass();

    mutable QMutex mutex_;  // guards watches_ and stopping_
    QWaitCondition wake_;
    QList<Watch> watches_;
    bool stopping_ = false;
};

}  // namespace vintrell
