/*
 * Runs the onboarding panel's two tasks off the UI thread: giving Node.js and the managed
 * application a default version each, and creating the sample instance. Each work() body turns
 * every exception into an `error` signal, so a run never ends by throwing, and it emits
 * `completed` only after its last step has returned. The percentages are fixed points chosen here,
 * not measured, while downloads add byte counts through `transfer_progress`. RuntimeManager and
 * InstallManager do the actual installing and creating.
 */
#include "ui/panels/onboard_workers.h"

#include "core/instances/install_manager.h"
#include "core/runtimes/runtime_manager.h"
#include "ui/i18n.h"

#include <exception>
#include <stdexcept>

namespace vintrell {

// ---------------------------------------------------------------- dependencies

InstallDependenciesWorker::InstallDependenciesWorker(QObject* parent) : WorkerThread(parent) {}

// The step text and the `before` percentage go out before the install starts. `after` follows only
// once install_version returns, and the default is set only after that, so an install that throws
// leaves the previous default unchanged.
void InstallDependenciesWorker::install_as_default(const QString& software, const QString& name, const QString& version,
                                                   int before, int after) {
    Q_EMIT progress(tr_("onboard_status_installing_dep", {{QStringLiteral("name"), name}, {QStringLiteral("version"), version}}));
    Q_EMIT progress_percentage(before);
    const RuntimeManager runtimes;
    runtimes.install_version(software, version, [this](const ProgressReport& report) {
        // Only reports in the "download" stage that carry a current byte count are forwarded. A
        // missing total becomes -1, for example 5 MB received of an unknown size gives (5242880,
        // -1).
        if (report.stage == QStringLiteral("download") && report.current)
            Q_EMIT transfer_progress(*report.current, report.total.value_or(-1));
    });
    Q_EMIT progress_percentage(after);
    runtimes.set_default_version(software, version);
}

void InstallDependenciesWorker::work() {
    try {
        RuntimeManager runtimes;
        // Each software is installed only when it has no default version. If both already have
        // one, the run goes straight from the start to 100 and `completed`.
        if (!runtimes.get_default_version(RuntimeManager::SOFTWARE_NODE)) {
            const VersionList available = runtimes.get_available_versions(RuntimeManager::SOFTWARE_NODE);
            if (available.isEmpty()) throw std::runtime_error("No available Node.js versions");
            // The first entry of the available list is installed; an empty list ends the run with
            // an error before anything is installed.
            install_as_default(RuntimeManager::SOFTWARE_NODE, tr_("runtime_node"), available.first().version, 25, 50);
        }
        if (!runtimes.get_default_version(RuntimeManager::SOFTWARE_VINTRELL)) {
            Q_EMIT progress(tr_("onboard_status_refresh_vintrell"));
            Q_EMIT progress_percentage(60);
            // A failed fetch keeps the list of the last one that worked, which serves as well.
            QString fetch_failure;
            // The refresh may throw. Its message is kept so that, if the list is then empty, the
            // error reads "No available Vintrell versions: " followed by that message.
            try {
                runtimes.refresh_available_versions(RuntimeManager::SOFTWARE_VINTRELL);
            } catch (const std::exception& e) {
                fetch_failure = QString::fromUtf8(e.what());
            }
            const VersionList available = runtimes.get_available_versions(RuntimeManager::SOFTWARE_VINTRELL);
            if (available.isEmpty()) {
                QString message = QStringLiteral("No available Vintrell versions");
                if (!fetch_failure.isEmpty()) message += QStringLiteral(": ") + fetch_failure;
                throw std::runtime_error(message.toStdString());
            }
            install_as_default(RuntimeManager::SOFTWARE_VINTRELL, tr_("runtime_vintrell"), available.first().version, 80,
                               95);
        }
        // Reached only when every needed install has returned without throwing.
        Q_EMIT progress_percentage(100);
        Q_EMIT completed();
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    } catch (...) {
        Q_EMIT error(QStringLiteral("Unknown error"));
    }
}

// ---------------------------------------------------------------- sample instance

CreateSampleWorker::CreateSampleWorker(const QString& instance_name, int instance_port, QObject* parent)
    : WorkerThread(parent), instance_name_(instance_name), instance_port_(instance_port) {}

// 50 is emitted before the creation call because complete_install reports no progress of its own.
// A throw leaves the bar at 50 and sends `error` instead of 100.
void CreateSampleWorker::work() {
    try {
        Q_EMIT progress_percentage(50);
        InstallManager::complete_install(instance_name_, instance_port_);
        Q_EMIT progress_percentage(100);
        Q_EMIT completed();
    } catch (const std::exception& e) {
        Q_EMIT error(QString::fromUtf8(e.what()));
    } catch (...) {
        Q_EMIT error(QStringLiteral("Unknown error"));
    }
}

}  // namespace vintrell
