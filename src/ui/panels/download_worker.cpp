/*
 * Runs RuntimeManager::install_version for the stored software and version inside work(), turning
 * each progress report into Qt signals. Each path through work() ends in one outcome signal:
 * completed, error or network_error. A thrown HttpError is sorted by its status and text.
 */
#include "ui/panels/download_worker.h"

#include "core/net/http_client.h"
#include "core/runtimes/runtime_manager.h"

#include <exception>

namespace vintrell {

DownloadWorker::DownloadWorker(std::shared_ptr<RuntimeManager> runtime_manager, const QString& software,
                               const QString& version, QObject* parent)
    : WorkerThread(parent), runtime_manager_(std::move(runtime_manager)), software_(software), version_(version) {}

void DownloadWorker::work() {
    // Cleared so that a second run of the same worker announces its first stage again.
    last_stage_.clear();
    try {
        runtime_manager_->install_version(software_, version_, [this](const ProgressReport& report) {
            // Only a change of stage is signalled, so fifty reports in the same stage give one
            // stage_changed and fifty progress signals.
            if (report.stage != last_stage_) {
                last_stage_ = report.stage;
                Q_EMIT stage_changed(report.stage);
            }
            Q_EMIT progress(report.current.value_or(-1), report.total.value_or(-1), report.message);
        });
    } catch (const HttpError& e) {
        const QString text = QString::fromUtf8(e.what());
        // Without an HTTP status the server was never heard from (a cancel aside).
        if (e.status() == 0 && text != HttpClient::CANCELLED_TEXT) Q_EMIT network_error(text);
        else Q_EMIT error(text);
        return;
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
        return;
    } catch (...) {
        Q_EMIT error(QStringLiteral("Unknown error"));
        return;
    }
    Q_EMIT completed();
}

}  // namespace vintrell
