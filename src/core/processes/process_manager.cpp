/*
 * Keeps a process-wide table of the gateways started during this run, keyed by instance name, each
 * holding its ChildProcess handle and the log file the gateway writes to. start_instance checks
 * and registers a gateway under start_lock, so two starts of one name cannot both pass the check.
 * start_instance, stop_tracked and get_status all release entries through release_locked, which
 * writes the stopped line and erases an entry only while the table still maps that name to it.
 * Status comes from the table alone: an untracked name is Stopped, and an exited gateway is
 * reported once and then forgotten.
 */
#include "core/processes/process_manager.h"

#include "core/instances/instance_env.h"
#include "core/instances/instance_name.h"
#include "core/instances/vintrell_cli.h"
#include "core/processes/instance_terminal.h"
#include "core/settings/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace vintrell {

Q_LOGGING_CATEGORY(lc_process, "vintrell.process_manager")

const QString ProcessManager::STATUS_RUNNING = QStringLiteral("Running");
const QString ProcessManager::STATUS_STOPPED = QStringLiteral("Stopped");
const QString ProcessManager::STATUS_EXITED = QStringLiteral("Stopped (Exited)");

namespace {

// A gateway started during this run and the log file opened for it.
struct Tracked {
    std::shared_ptr<ChildProcess> process;
    std::unique_ptr<QFile> log;
    bool stopping = false;  // a stop_instance is waiting for it to end
};

struct Tables {
    std::mutex lock;                                     // guards entries and every Tracked in it
    std::mutex start_lock;                               // makes check-then-track of a start atomic
    // One entry per name. An entry outlives its process until a get_status, a stop or a new start
    // of that name releases it.
    QHash<QString, std::shared_ptr<Tracked>> entries;
};

// A function-local static, so the table is built on first use, exactly once even with several
// threads, regardless of static initialisation order.
Tables& tables() {
    static Tables instance;
    return instance;
}

// Appends text to a log file that the gateway appends to as well.
bool append_log(QFile& log, const QString& text) {
    // The child writes through its own descriptor: continue at the current end of the file.
    if (!log.seek(log.size())) return false;
    // False on a short write or a failed flush. release_locked ignores the result, while
    // start_instance throws on it.
    const QByteArray bytes = text.toUtf8();
    return log.write(bytes) == bytes.size() && log.flush();
}

// Releases the entry of name (caller holds the table lock). The stopped line is written
// once, here, and only for a gateway whose end is being reported.
void release_locked(const QString& name, const std::shared_ptr<Tracked>& entry, bool write_stopped_line) {
    // The log is closed even when the stopped line cannot be written.
    if (entry->log) {
        if (write_stopped_line && entry->log->isOpen())
            append_log(*entry->log, QStringLiteral("===== Instance runtime stopped =====\n"));
        entry->log->close();
    }
    Tables& t = tables();
    const auto it = t.entries.constFind(name);
    // Erases only when the table still holds this very entry, so a stop that finishes after a
    // newer start of the same name leaves the newer gateway's entry in place.
    if (it != t.entries.cend() && it.value() == entry) t.entries.erase(it);
}

}  // namespace

std::shared_ptr<ChildProcess> ProcessManager::start_instance(const QString& instance_name,
                                                             const QString& instance_path) {
    Tables& t = tables();
    // start_lock stays held across the slow environment setup and launch, while the table lock is
    // taken only briefly, so status queries are not held up meanwhile.
    std::lock_guard start_guard(t.start_lock);
    {
        std::lock_guard guard(t.lock);
        const auto existing = t.entries.value(instance_name);
        // An entry whose process has already exited does not block the start; it is replaced
        // further down.
        if (existing && !existing->process->has_exited())
            throw std::runtime_error("Instance '" + to_std(instance_name) + "' is already running.");
    }

    const QString script = VintrellCli::entry_script_path(instance_path);
    if (!QFileInfo::exists(script))
        throw std::runtime_error("vintrell CLI entry not found at " + to_std(QDir::toNativeSeparators(script)) + ".");

    Config::ensure_dirs();
    const QString log_path = Config::get_log_file(instance_name);
    auto log = std::make_unique<QFile>(log_path);
    // Append mode, so each run follows earlier runs in the same file; the child is given the same
    // path as its output file.
    if (!log->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        throw std::runtime_error(to_std(log->errorString()) + ": " + to_std(QDir::toNativeSeparators(log_path)));

    std::shared_ptr<ChildProcess> process;
    // Any failure from here on closes the log and rethrows without adding an entry, so the table
    // only gains gateways whose start returned.
    try {
        InstanceEnv::setup_instance_environment(instance_path, instance_name);
        const QProcessEnvironment env = InstanceEnv::get_runtime_env(instance_path, instance_name);
        const int port = InstanceEnv::get_instance_port(instance_path);
        const QString node = InstanceEnv::resolve_runtime_tool(env, QStringLiteral("node"));
        const QStringList arguments = VintrellCli::gateway_args(port);

        // The header starts with a blank line, then the working directory, the command (node
        // followed by the gateway arguments, joined by spaces), the three runtime bin variables
        // and the first 600 characters of PATH.
        const QString header =
            QStringLiteral("\n===== Instance runtime started =====\n") +
            QStringLiteral("cwd: ") + QDir::toNativeSeparators(instance_path) + QLatin1Char('\n') +
            QStringLiteral("command: ") + (QStringList{node} + arguments).join(QLatin1Char(' ')) + QLatin1Char('\n') +
            QStringLiteral("runtime node bin: ") + env.value(QStringLiteral("VINTRELL_RUNTIME_NODE_BIN")) + QLatin1Char('\n') +
            QStringLiteral("runtime uv bin: ") + env.value(QStringLiteral("VINTRELL_RUNTIME_UV_BIN")) + QLatin1Char('\n') +
            QStringLiteral("runtime python bin: ") + env.value(QStringLiteral("VINTRELL_RUNTIME_PYTHON_BIN")) + QLatin1Char('\n') +
            QStringLiteral("PATH preview: ") + env.value(QStringLiteral("PATH")).left(600) + QLatin1Char('\n');
        if (!append_log(*log, header))
            throw std::runtime_error(to_std(log->errorString()) + ": " + to_std(QDir::toNativeSeparators(log_path)));

        ChildProcessOptions options;
        options.program = node;
        options.arguments = arguments;
        options.working_directory = instance_path;
        options.environment = env;
        options.output_file = log_path;
        process = ChildProcess::start(options);
    } catch (...) {
        log->close();
        throw;
    }

    auto entry = std::make_shared<Tracked>();
    entry->process = process;
    entry->log = std::move(log);
    {
        std::lock_guard guard(t.lock);
        // An earlier gateway of this name that ended unnoticed gives way; its log is closed
        // without the stopped line, unless a stop was already under way for it.
        if (const auto previous = t.entries.value(instance_name))
            release_locked(instance_name, previous, previous->stopping);
        t.entries.insert(instance_name, entry);
    }
    qCInfo(lc_process) << "Started gateway of" << instance_name << "pid" << process->pid();
    return process;
}

namespace {

// Stops the given gateways side by side and releases their entries. Entries stay in place
// while the processes end, so status queries meanwhile say "Running".
void stop_tracked(const QStringList& names) {
    Tables& t = tables();
    QList<std::shared_ptr<Tracked>> entries;
    QStringList stopped;
    {
        std::lock_guard guard(t.lock);
        for (const QString& name : names) {
            const auto entry = t.entries.value(name);
            if (!entry) continue;
            // Marks the stop so that get_status reports Stopped rather than Stopped (Exited), and
            // so that a start replacing this entry writes the stopped line.
            entry->stopping = true;
            entries.append(entry);
            stopped.append(name);
        }
    }
    if (entries.isEmpty()) return;

    std::vector<std::shared_ptr<ChildProcess>> processes;
    for (const auto& entry : std::as_const(entries)) processes.push_back(entry->process);
    // One flag per process, in the order passed, which is why in_time, stopped and entries share
    // indexes; a false flag is logged as a kill after STOP_TIMEOUT_MS.
    const std::vector<bool> in_time = ChildProcess::stop_together(processes, ProcessManager::STOP_TIMEOUT_MS);
    for (qsizetype i = 0; i < stopped.size(); ++i)
        if (!in_time[static_cast<std::size_t>(i)])
            qCWarning(lc_process) << "Gateway of" << stopped.at(i) << "did not end within"
                                  << ProcessManager::STOP_TIMEOUT_MS << "ms; killed it";

    // The lock was dropped for the wait, so entries that a get_status already released or a new
    // start replaced are skipped here.
    std::lock_guard guard(t.lock);
    for (qsizetype i = 0; i < stopped.size(); ++i)
        if (t.entries.value(stopped.at(i)) == entries.at(i)) release_locked(stopped.at(i), entries.at(i), true);
}

}  // namespace

void ProcessManager::stop_instance(const QString& instance_name) { stop_tracked({instance_name}); }

QString ProcessManager::get_status(const QString& instance_name) {
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    const auto entry = t.entries.value(instance_name);
    if (!entry) return STATUS_STOPPED;
    // The exit is reported as Stopped when a stop was requested and as Stopped (Exited) when the
    // gateway ended by itself; either way the entry is released, so the next query gives Stopped.
    if (!entry->process->has_exited()) return STATUS_RUNNING;
    // Released right here, under the lock, so only one query reports the exit.
    const bool stopped_by_request = entry->stopping;
    if (!stopped_by_request)
        qCInfo(lc_process) << "Gateway of" << instance_name << "exited by itself with status"
                           << entry->process->exit_code().value_or(-1);
    release_locked(instance_name, entry, true);
    return stopped_by_request ? STATUS_STOPPED : STATUS_EXITED;
}

// Lists every directory under the instances directory, hidden ones included, except work
// directories. They are ordered by the code points of the lower-cased name; for example "Beta" and
// "alpha" list as alpha, Beta. stable_sort keeps names that differ only in case in listing order.
// Each get_status call here may release an exited gateway's entry.
QList<InstanceListing> ProcessManager::get_all_instances() {
    Config::ensure_dirs();
    const QString root = Config::INSTANCES_DIR();
    const QFileInfoList infos =
        QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);

    struct Keyed {
        QList<uint> key;
        QString name;
    };
    QList<Keyed> names;
    for (const QFileInfo& info : infos) {
        if (info.isDir() && !is_work_dir_name(info.fileName()))
            names.append({info.fileName().toLower().toUcs4(), info.fileName()});
    }
    std::stable_sort(names.begin(), names.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });

    QList<InstanceListing> out;
    out.reserve(names.size());
    for (const Keyed& item : names)
        out.append({item.name, get_status(item.name), Config::get_instance_path(item.name)});
    return out;
}

// Copies the names under the lock, then queries each one without holding it, because get_status
// takes the lock itself; exited entries are released along the way.
bool ProcessManager::has_running_instances() {
    QStringList names;
    {
        std::lock_guard guard(tables().lock);
        names = tables().entries.keys();
    }
    for (const QString& name : names) {
        if (get_status(name) == STATUS_RUNNING) return true;
    }
    return false;
}

// Gives the handle even for an exited process whose entry is not yet released; nullptr for an
// untracked name.
std::shared_ptr<ChildProcess> ProcessManager::get_process(const QString& instance_name) {
    std::lock_guard guard(tables().lock);
    const auto entry = tables().entries.value(instance_name);
    return entry ? entry->process : nullptr;
}

// Errors from stopping are logged and not passed on to the caller.
void ProcessManager::stop_all_instances() {
    QStringList names;
    {
        std::lock_guard guard(tables().lock);
        names = tables().entries.keys();
    }
    try {
        stop_tracked(names);
    } catch (const std::exception& e) {
        qCWarning(lc_process) << "Cannot stop every gateway:" << e.what();
    }
}

void ProcessManager::launch_instance_cli(const QString& instance_name, const QString& instance_path) {
    InstanceTerminal::launch(instance_name, instance_path);
}

}  // namespace vintrell
