#pragma once

#include <QList>
#include <QString>
#include "ui/worker_thread.h"

namespace vintrell {

// Compares the default release of the managed application with the newest
// release tag known (the cached list, fetched once when the cache is empty).
// Emits result_ready exactly once per run; both texts are empty when there is
// nothing newer to report, whatever went wrong.
class VintrellUpdateCheckWorker : public WorkerThread {
    Q_OBJECT

public:
    using WorkerThread::WorkerThread;

    // Digit runs of a version text after its leading "v"s; [0] when there are none.
    static QList<qint64> parse_version(const QString& version);
    // Whether `latest` is a newer release than `current` by parse_version.
    static bool is_newer(const QString& latest, const QString& current);

Q_SIGNALS:
    void result_ready(const QString& current_version, const QString& latest_version);

protected:
    void work() override;
};

}  // namespace vintrell
