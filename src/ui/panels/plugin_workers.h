#pragma once

#include <QString>
#include "ui/worker_thread.h"

#include <memory>
#include <mutex>

namespace vintrell {

class ChildProcess;

// Whether a text may be passed to the managed application's command line as a plugin
// name: not empty, not beginning with "-" (it would be read as an option), and without
// control characters or line breaks.
bool plugin_name_allowed(const QString& plugin_name);

// Runs "node vintrell.mjs plugins <action> <name>" in an instance directory with the
// instance's runtime environment, and records the run in the instance's log file. The
// command's output lines are sent through `output_line` as they arrive. Asked to stop
// (requestInterruption), a run ends its command at once and fails with "Cancelled".
class PluginCommandWorker : public WorkerThread {
    Q_OBJECT

public:
    QString instance_path() const { return instance_path_; }
    QString instance_name() const { return instance_name_; }
    QString plugin_name() const { return plugin_name_; }

    // Ends the command-line process now, from any thread; the run then fails.
    void end_process();

Q_SIGNALS:
    void output_line(const QString& line);

protected:
    // `action` is "install" or "uninstall".
    PluginCommandWorker(const QString& action, const QString& instance_path, const QString& instance_name,
                        const QString& plugin_name, QObject* parent);

    // The whole run with its log records. Gives the output (the non-empty lines joined by
    // line breaks, trimmed). Throws std::runtime_error with the failure's description;
    // `unknown_failure` is the description of a non-zero exit without output.
    QString run_command(const QString& unknown_failure);

private:
    const QString action_;
    const QString instance_path_;
    const QString instance_name_;
    const QString plugin_name_;

    std::mutex process_mutex_;
    std::shared_ptr<ChildProcess> process_;
    bool ended_ = false;
};

// Installs a plugin. `completed` carries the command's output.
class PluginInstallWorker : public PluginCommandWorker {
    Q_OBJECT

public:
    PluginInstallWorker(const QString& instance_path, const QString& plugin_name, const QString& instance_name,
                        QObject* parent = nullptr);

Q_SIGNALS:
    void completed(const QString& output);
    void error(const QString& message);

protected:
    void work() override;
};

// Uninstalls a plugin. Both results carry the plugin's directory, and `completed` whether
// that directory is still there.
class PluginUninstallWorker : public PluginCommandWorker {
    Q_OBJECT

public:
    PluginUninstallWorker(const QString& instance_path, const QString& instance_name, const QString& plugin_name,
                          const QString& plugin_dir, QObject* parent = nullptr);

    QString plugin_dir() const { return plugin_dir_; }

Q_SIGNALS:
    void completed(const QString& plugin_name, bool dir_exists, const QString& plugin_dir);
    void error(const QString& plugin_name, const QString& message, const QString& plugin_dir);

protected:
    void work() override;

private:
    const QString plugin_dir_;
};

}  // namespace vintrell
