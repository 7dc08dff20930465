#pragma once

#include "core/runtimes/runtime_manager.h"

#include <QString>
#include "ui/worker_thread.h"

namespace vintrell {

// Fetches the managed application's release list on its own thread, so that the
// window stays responsive for as long as the fetch may take. It touches no
// RuntimeManager object: the panel takes the fetched list on the GUI thread.
// A stop request (requestInterruption) ends the fetch within a tenth of a second.
class ReleaseListWorker : public WorkerThread {
    Q_OBJECT

public:
    explicit ReleaseListWorker(QObject* parent = nullptr);

Q_SIGNALS:
    void fetched(const vintrell::VersionList& versions);
    void failed(const QString& reason);

protected:
    void work() override;
};

}  // namespace vintrell
