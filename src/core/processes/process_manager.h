#pragma once

#include "core/platform/child_process.h"

#include <QList>
#include <QString>

#include <memory>

namespace vintrell {

// One instance directory with the status of its gateway.
struct InstanceListing {
    QString name;    // directory name
    QString status;  // one of the ProcessManager status texts
    QString path;    // the instance directory
};

// Supervises the gateway processes of the instances started during this run: starts them
// with their output appended to the instance's log file, stops them, reports their status,
// and opens terminals prepared for an instance. Class-level state only; every operation is
// safe to call from any thread. Waiting for a gateway to end happens outside the table lock.
class ProcessManager {
public:
    ProcessManager() = delete;

    static const QString STATUS_RUNNING;  // "Running"
    static const QString STATUS_STOPPED;  // "Stopped"
    static const QString STATUS_EXITED;   // "Stopped (Exited)"
    static constexpr int STOP_TIMEOUT_MS = 5000;

    // Starts the instance's gateway; throws when it is running already, the entry script is
    // missing, the environment cannot be prepared or the process cannot be started.
    static std::shared_ptr<ChildProcess> start_instance(const QString& instance_name, const QString& instance_path);
    // Stops the gateway (terminate, up to 5 s, then kill) and releases its entries.
    // Naming an instance that is not tracked is no error.
    static void stop_instance(const QString& instance_name);
    // "Running", "Stopped", or once for a gateway that ended by itself "Stopped (Exited)".
    static QString get_status(const QString& instance_name);
    // Every directory in instance/ but the work directories of a restore, sorted by
    // lower-cased name, with its status.
    static QList<InstanceListing> get_all_instances();
    static bool has_running_instances();
    // Stops every tracked gateway; a failure for one does not keep the others running.
    static void stop_all_instances();

    // Writes the terminal scripts of the instance and opens the system's terminal on them.
    static void launch_instance_cli(const QString& instance_name, const QString& instance_path);
};

}  // namespace vintrell
