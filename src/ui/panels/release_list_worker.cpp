/*
 * Fetches the managed application's release list on a worker thread, reporting either the list or
 * the failure text through signals.
 */
#include "ui/panels/release_list_worker.h"

#include <exception>

namespace vintrell {

ReleaseListWorker::ReleaseListWorker(QObject* parent) : WorkerThread(parent) {}

void ReleaseListWorker::work() {
    try {
        // A static call, so no RuntimeManager object is touched off the GUI thread.
        const VersionList versions = RuntimeManager::fetch_available_versions(RuntimeManager::SOFTWARE_VINTRELL);
        Q_EMIT fetched(versions);
    } catch (const std::exception& e) {
        Q_EMIT failed(QString::fromUtf8(e.what()));
    } catch (...) {
        Q_EMIT failed(QStringLiteral("Unknown error"));
    }
}

}  // namespace vintrell
