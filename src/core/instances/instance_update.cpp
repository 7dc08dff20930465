// Updating an instance to the default release: merge the source over it, reinstall, rebuild.
#include "core/instances/install_manager.h"

#include "core/instances/install_internal.h"
#include "core/instances/instance_name.h"
#include "core/platform/file_ops.h"
#include "core/platform/run_process.h"
#include "core/settings/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace vintrell {

namespace {

// A missing callback is ignored, and anything the callback throws is swallowed, so progress
// reporting can never abort an update.
void report(const InstallManager::UpdateProgressCallback& callback, const QString& stage, int current, int total,
            const QString& detail) {
    if (!callback) return;
    try {
        callback(stage, current, total, detail);
    } catch (...) {
        // A failing receiver does not stop the update.
    }
}

}  // namespace

void InstallManager::_merge_directory(const QString& source, const QString& target, const QStringList& excluded) {
    // Reparse points that merge_tree skips are only logged; the merge carries on without them.
    file_ops::merge_tree(source, target, excluded, [](const QString& path, bool is_directory) {
        if (is_directory)
            qCInfo(lc_install).noquote() << "Skipping reparse point during migration:" << path;
        else
            qCInfo(lc_install).noquote() << "Skipping reparse point file during migration:" << path;
    });
}

QString InstallManager::update_instance_to_default_version(const QString& instance_name,
                                                            const UpdateProgressCallback& progress_callback) {
    // The name is checked before it is turned into a path.
    check_instance_name(instance_name);
    Config::ensure_dirs();
    const QString instance_path = Config::get_instance_path(instance_name);
    if (!QFileInfo(instance_path).isDir())
        throw std::runtime_error("Instance directory not found: " + to_std(instance_path));
    // The source is resolved before the log is opened, so a failure here leaves no entry in the
    // instance log.
    const QString source = default_release_source_dir();

    std::unique_ptr<QFile> log = open_instance_log(Config::get_log_file(instance_name));
    try {
        log->write("\n");
        write_log_line(log.get(), QStringLiteral("===== Instance update started ====="));
        report(progress_callback, QStringLiteral("overwriting"), 0, 0, QString());
        _merge_directory(source, instance_path);
        write_log_line(log.get(), QStringLiteral("File overwriting completed."));
        qCInfo(lc_install).noquote() << "Overwritten files in" << instance_name << "from" << source;
        report(progress_callback, QStringLiteral("reinstalling"), 0, 0, QString());
        // The optional patch is applied only when the setting is on (off by default), and before
        // dependencies are installed.
        if (Config::get_bool("windows_a2ui_patch", false)) apply_windows_a2ui_patch(instance_path, log.get());
        // Dependencies are installed before both builds, which run with the installed packages.
        // Each step builds its own runtime environment, which also rewrites the tool wrappers.
        install_dependencies(instance_path, instance_name, log.get());
        build_backend(instance_path, instance_name, log.get());
        build_frontend(instance_path, instance_name, log.get());
        write_log_line(log.get(), QStringLiteral("===== Instance update completed ====="));
        qCInfo(lc_install).noquote() << "Update of" << instance_name << "complete.";
        // Earlier stages report 0 of 0 as indeterminate progress; only "done" reports 1 of 1, with
        // the instance name as detail.
        report(progress_callback, QStringLiteral("done"), 1, 1, instance_name);
        return instance_name;
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        write_log_line(log.get(), QStringLiteral("Update failed: ") + text);
        qCCritical(lc_install).noquote() << "Update failed:" << text;
        throw;
    }
}

}  // namespace vintrell
