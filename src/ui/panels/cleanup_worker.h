#pragma once

#include <QString>
#include <QStringList>
#include "ui/worker_thread.h"

namespace vintrell {

// Empties one of the launcher's data directories on its own thread: removes it with
// retries (read-only entries made writable on the way) and creates it again, empty.
// Clearing the instances first stops every gateway the launcher started and gives them
// a moment to let go of their files.
class CleanupWorker : public WorkerThread {
    Q_OBJECT

public:
    enum class Target { Dependencies, Instances, Backups };

    static constexpr int REMOVE_ATTEMPTS = 5;
    static constexpr int REMOVE_DELAY_MS = 200;
    static constexpr int GATEWAY_SETTLE_MS = 200;
    // How many of the entries left behind are named.
    static constexpr int MAX_LISTED_LEFTOVERS = 5;

    explicit CleanupWorker(Target target, QObject* parent = nullptr);

    Target target() const { return target_; }
    // The directory a clean-up empties: runtime/, instance/ or backups/ in the base directory.
    static QString directory_of(Target target);
    // Entries still below `dir`, deepest first where a directory only stays for what it
    // holds: at most `limit` paths, and the count of all of them.
    static QStringList leftovers(const QString& dir, int limit, int* total);

Q_SIGNALS:
    // The directory is empty again, apart from `leftover_count` entries that could not be
    // removed, the first of which are named.
    void cleanup_done(const QStringList& leftovers, int leftover_count);
    void cleanup_failed(const QString& message);

protected:
    void work() override;

private:
    const Target target_;
};

}  // namespace vintrell
