#pragma once

#include <QString>
#include "ui/worker_thread.h"

#include <memory>

namespace vintrell {

class RuntimeManager;

// Installs one version of one software on its own thread. Ask it to stop with
// requestInterruption(): the install then fails between two chunks and cleans up.
class DownloadWorker : public WorkerThread {
    Q_OBJECT

public:
    DownloadWorker(std::shared_ptr<RuntimeManager> runtime_manager, const QString& software, const QString& version,
                   QObject* parent = nullptr);

    QString software() const { return software_; }
    QString version() const { return version_; }

Q_SIGNALS:
    void completed();
    void error(const QString& text);
    // Sent instead of `error` when no answer came from the server: a refused or broken
    // connection, a name that does not resolve, a time-out or a transfer that stalled.
    void network_error(const QString& text);
    // Bytes so far and expected bytes while downloading (0/1 and 1 otherwise); -1 when absent.
    void progress(qint64 current, qint64 total, const QString& message);
    // The stage of the report that follows ("prepare", "download", "extract", "done").
    void stage_changed(const QString& stage);

protected:
    void work() override;

private:
    std::shared_ptr<RuntimeManager> runtime_manager_;
    QString software_;
    QString version_;
    QString last_stage_;
};

}  // namespace vintrell
