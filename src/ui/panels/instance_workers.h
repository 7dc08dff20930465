#pragma once

#include <QString>
#include <QThread>

namespace vintrell {

// The instance panel's long tasks, each on its own thread. Every failure of a run is caught
// and reported through `error` with its message text; signals reach the panel queued.

// Creates an instance from the default release (InstallManager::complete_install).
class InstanceCreateWorker : public QThread {
    Q_OBJECT

public:
    InstanceCreateWorker(const QString& name, int port, QObject* parent = nullptr);

    QString name() const { return name_; }
    int port() const { return port_; }

Q_SIGNALS:
    void finished();
    void error(const QString& message);

protected:
    void run() override;

private:
    const QString name_;
    const int port_;
};

// Updates an instance to the default release, re-emitting each progress report unchanged.
class InstanceUpdateWorker : public QThread {
    Q_OBJECT

public:
    explicit InstanceUpdateWorker(const QString& name, QObject* parent = nullptr);

    QString name() const { return name_; }

Q_SIGNALS:
    void finished(const QString& new_name);
    void error(const QString& message);
    void progress(const QString& stage, int current, int total, const QString& detail);

protected:
    void run() override;

private:
    const QString name_;
};

// Deletes an instance: stops its gateway when it runs, then removes its directory with
// retries, making read-only entries writable on the way. Entries that stay behind are
// reported through `residual_exists`, not as an error.
class InstanceDeleteWorker : public QThread {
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
    void run() override;

private:
    const QString name_;
};

}  // namespace vintrell
