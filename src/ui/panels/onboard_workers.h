#pragma once

#include <QString>
#include "ui/worker_thread.h"

namespace vintrell {

// The onboarding panel's two tasks, each on its own thread. Every failure of a run is caught
// and reported through `error` with its message text; signals reach the panel queued.

// Gives Node.js and the managed application a default version each, installing the newest
// available one of whichever has none: 25 and 50 around the Node.js install, 60 before the
// release list is fetched, 80 and 95 around the release install, then 100 and `completed`.
// A software that already has a default is skipped, so the percentage jumps.
class InstallDependenciesWorker : public WorkerThread {
    Q_OBJECT

public:
    explicit InstallDependenciesWorker(QObject* parent = nullptr);

Q_SIGNALS:
    void completed();
    void error(const QString& message);
    // What is being done, in the current language.
    void progress(const QString& text);
    void progress_percentage(int percent);
    // Bytes of the running download so far and in all (-1 when unknown).
    void transfer_progress(qint64 received, qint64 total);

protected:
    void work() override;

private:
    // Installs `version` and makes it the default of `software`, reporting `before` and `after`
    // around the install; `name` is the software's name for the user.
    void install_as_default(const QString& software, const QString& name, const QString& version, int before,
                            int after);
};

// Creates the sample instance from the default release: 50, the creation, 100, `completed`.
class CreateSampleWorker : public WorkerThread {
    Q_OBJECT

public:
    CreateSampleWorker(const QString& instance_name, int instance_port, QObject* parent = nullptr);

    QString instance_name() const { return instance_name_; }
    int instance_port() const { return instance_port_; }

Q_SIGNALS:
    void completed();
    void error(const QString& message);
    void progress_percentage(int percent);

protected:
    void work() override;

private:
    const QString instance_name_;
    const int instance_port_;
};

}  // namespace vintrell
