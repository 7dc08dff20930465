/*
 * Runs the managed application's plugin command line for one instance on a worker thread and
 * reports the result through signals. Each worker's work() calls run_command, which writes a
 * header to the instance's log file, checks the plugin name and that the instance is stopped,
 * finds node in the runtime environment, and then streams the command's output to the log and to
 * output_line. The running child process is kept under process_mutex_, so end_process can kill it
 * from another thread. Any failure becomes a thrown std::runtime_error, which run_command logs and
 * rethrows and work() turns into the worker's error signal.
 */
#include "ui/panels/plugin_workers.h"

#include "core/instances/install_manager.h"
#include "core/instances/vintrell_cli.h"
#include "core/platform/child_process.h"
#include "core/platform/run_process.h"
#include "core/platform/streamed_process.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "ui/i18n.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <stdexcept>

namespace vintrell {

namespace {

QString what_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Every failure goes through this, so the caught exception's what() is the exact text the user
// sees in the error signal.
[[noreturn]] void fail(const QString& message) { throw std::runtime_error(to_std(message)); }

// Opens the instance's log file for appending as text, creating its directory.
void open_log(QFile& log) {
    const QString dir = QFileInfo(log.fileName()).absolutePath();
    // mkpath also succeeds when the directory already exists, so only a real creation failure
    // throws.
    if (!QDir().mkpath(dir)) fail(QStringLiteral("Cannot create the directory ") + dir);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        fail(QStringLiteral("Cannot open the log file ") + log.fileName() + QStringLiteral(": ") + log.errorString());
}

}  // namespace

bool plugin_name_allowed(const QString& plugin_name) {
    // For example, "-g" is refused because the command line would take it as an option, and "a\nb"
    // is refused because the line feed is a control character.
    if (plugin_name.isEmpty() || plugin_name.startsWith(QLatin1Char('-'))) return false;
    for (const QChar c : plugin_name) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

PluginCommandWorker::PluginCommandWorker(const QString& action, const QString& instance_path,
                                         const QString& instance_name, const QString& plugin_name, QObject* parent)
    : WorkerThread(parent),
      action_(action),
      instance_path_(instance_path),
      instance_name_(instance_name),
      plugin_name_(plugin_name) {}

void PluginCommandWorker::end_process() {
    std::lock_guard<std::mutex> lock(process_mutex_);
    // ended_ is set even when no process exists yet, so a process registered later is killed as
    // soon as it arrives.
    ended_ = true;
    if (process_) process_->kill();
}

QString PluginCommandWorker::run_command(const QString& unknown_failure) {
    const QString what = QStringLiteral("Plugin ") + action_;  // "Plugin install", "Plugin uninstall"
    const QString log_path = Config::get_log_file(instance_name_);
    QFile log(log_path);
    try {
        open_log(log);
        log.write("\n");
        write_log_line(&log, QStringLiteral("===== %1 started =====").arg(what));
        write_log_line(&log, QStringLiteral("time: ") +
                                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
        write_log_line(&log, QStringLiteral("instance: ") + instance_name_);
        write_log_line(&log, QStringLiteral("plugin: ") + plugin_name_);

        // The checks come after the log header, so a refused run is still recorded in the log with
        // its reason by the catch below.
        if (!plugin_name_allowed(plugin_name_)) fail(tr_("msg_plugin_name_invalid"));
        if (ProcessManager::get_status(instance_name_) == ProcessManager::STATUS_RUNNING)
            fail(tr_("msg_plugin_install_requires_stopped_instance"));
        const QProcessEnvironment env = InstallManager::get_runtime_env(instance_path_, instance_name_);
        QString node;
        try {
            node = InstallManager::resolve_runtime_tool(env, QStringLiteral("node"));
        } catch (const ToolNotFoundError&) {
            // The lookup failure is replaced by a translated message that the user can act on.
            fail(tr_("msg_plugin_node_not_found"));
        }
        const QStringList args = action_ == QStringLiteral("install") ? VintrellCli::plugin_install_args(plugin_name_)
                                                                      : VintrellCli::plugin_uninstall_args(plugin_name_);
        write_log_line(&log, QStringLiteral("cwd: ") + instance_path_);
        write_log_line(&log, QStringLiteral("command: ") + command_text(node, args));

        QStringList kept;
        const int exit_code = run_process_streamed(
            node, args, instance_path_, env,
            [&](const QString& line) {
                write_log_line(&log, line);
                // Only non-empty lines are kept for the result, but every line, empty ones
                // included, goes to the log and the signal.
                if (!line.isEmpty()) kept.append(line);
                Q_EMIT output_line(line);
            },
            [this](const std::shared_ptr<ChildProcess>& process) {
                std::lock_guard<std::mutex> lock(process_mutex_);
                process_ = process;
                // This covers end_process being called before the child existed: the new process
                // is killed the moment it is registered.
                if (ended_) process->kill();
            });
        {
            std::lock_guard<std::mutex> lock(process_mutex_);
            // Clearing the pointer under the lock keeps a later end_process from killing a process
            // that has already finished.
            process_.reset();
        }

        // For example, the lines "a", "" and "b " give "a\nb": the empty line is dropped and the
        // join is trimmed at both ends.
        const QString output = kept.join(QLatin1Char('\n')).trimmed();
        if (exit_code != 0) {
            // A failed command that printed nothing is reported with the caller's fallback text
            // instead of an empty message.
            const QString message = output.isEmpty() ? unknown_failure : output;
            write_log_line(&log, QStringLiteral("%1 failed (exit=%2): %3").arg(what).arg(exit_code).arg(message));
            write_log_line(&log, QStringLiteral("===== %1 failed =====").arg(what));
            fail(message);
        }
        write_log_line(&log, QStringLiteral("===== %1 completed =====").arg(what));
        return output;
    } catch (const std::exception& e) {
        // Any failure, whether a check, a node lookup or a non-zero exit, ends up here; a non-zero
        // exit therefore logs its "failed" lines and then also the exception and "aborted" lines.
        log.close();
        QFile again(log_path);
        if (again.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            write_log_line(&again, QStringLiteral("%1 exception: %2").arg(what, what_of(e)));
            write_log_line(&again, QStringLiteral("===== %1 aborted =====").arg(what));
        }
        // The original exception is rethrown unchanged, so work() reports the same message that
        // was logged.
        throw;
    }
}

PluginInstallWorker::PluginInstallWorker(const QString& instance_path, const QString& plugin_name,
                                         const QString& instance_name, QObject* parent)
    : PluginCommandWorker(QStringLiteral("install"), instance_path, instance_name, plugin_name, parent) {}

void PluginInstallWorker::work() {
    try {
        Q_EMIT completed(run_command(tr_("msg_plugin_install_failed_unknown")));
    } catch (const std::exception& e) {
        Q_EMIT error(what_of(e));
    } catch (...) {
        Q_EMIT error(QStringLiteral("Unknown error"));
    }
}

PluginUninstallWorker::PluginUninstallWorker(const QString& instance_path, const QString& instance_name,
                                             const QString& plugin_name, const QString& plugin_dir, QObject* parent)
    : PluginCommandWorker(QStringLiteral("uninstall"), instance_path, instance_name, plugin_name, parent),
      plugin_dir_(plugin_dir) {}

void PluginUninstallWorker::work() {
    try {
        run_command(tr_("msg_uninstall_failed", {{QStringLiteral("name"), plugin_name()},
                                                 {QStringLiteral("error"), QStringLiteral("unknown")}}));
        // The directory is checked only after a successful command, so the receiver can tell
        // whether the plugin's files remained.
        Q_EMIT completed(plugin_name(), QFileInfo::exists(plugin_dir_), plugin_dir_);
    } catch (const std::exception& e) {
        Q_EMIT error(plugin_name(), what_of(e), plugin_dir_);
    } catch (...) {
        Q_EMIT error(plugin_name(), QStringLiteral("Unknown error"), plugin_dir_);
    }
}

}  // namespace vintrell
