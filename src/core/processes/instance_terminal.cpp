/*
 * Builds and opens per-instance command-line terminals. prepare checks the instance directory,
 * sets up the instance environment and resolves node from it. It then writes into _bin an instance
 * shim that enters the directory and runs the CLI entry with node, and a fixed `vintrell` shim
 * that forwards to that instance shim. Finally it puts _bin first on PATH and writes a launcher
 * script that exports the filtered variables. launch runs prepare and starts the system's terminal
 * command on the script, detached. The text builders take everything as arguments, so both
 * systems' texts can be produced anywhere; only prepare, terminal_command and launch branch on the
 * platform.
 */
#include "core/processes/instance_terminal.h"

#include "core/instances/instance_env.h"
#include "core/instances/vintrell_cli.h"
#include "core/platform/child_process.h"
#include "core/platform/shell_quote.h"
#include "core/settings/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <stdexcept>

namespace vintrell {

Q_LOGGING_CATEGORY(lc_terminal, "vintrell.process_manager.terminal")

const QString InstanceTerminal::NO_TERMINAL_ERROR =
    QStringLiteral("No supported terminal emulator found for launching instance CLI.");

namespace {

using shell_quote::posix_quote;

// Names exported besides any starting with VINTRELL_ or QUILLBAX_. Matching is exact and
// case-sensitive, which is why the lower-case registry names are listed separately.
const QStringList EXPORTED_NAMES = {
    QStringLiteral("PATH"),
    QStringLiteral("CI"),
    QStringLiteral("COREPACK_ENABLE_DOWNLOAD_PROMPT"),
    QStringLiteral("COREPACK_INTEGRITY_KEYS"),
    QStringLiteral("COREPACK_NPM_REGISTRY"),
    QStringLiteral("NODEJS_ORG_MIRROR"),
    QStringLiteral("NVM_NODEJS_ORG_MIRROR"),
    QStringLiteral("NPM_CONFIG_REGISTRY"),
    QStringLiteral("PNPM_CONFIG_REGISTRY"),
    QStringLiteral("npm_config_registry"),
    QStringLiteral("pnpm_config_registry"),
};

// Encodes each line as UTF-8 and ends every line, the last one included, with line_end; an empty
// list gives an empty array.
QByteArray lines_text(const QStringList& lines, const char* line_end) {
    QByteArray out;
    for (const QString& line : lines) {
        out += line.toUtf8();
        out += line_end;
    }
    return out;
}

QByteArray posix_text(const QStringList& lines) { return lines_text(lines, "\n"); }
QByteArray windows_text(const QStringList& lines) { return lines_text(lines, "\r\n"); }

// A path between double quotes in a batch file.
QString cmd_quoted_path(const QString& path) {
    // Percent signs are escaped so cmd does not treat them as variable references inside the batch
    // file.
    return QLatin1Char('"') + shell_quote::cmd_escape_percent(path) + QLatin1Char('"');
}

// Code-point order (QString compares UTF-16 units, which differs above the BMP).
bool code_point_less(const QString& a, const QString& b) {
    // Example: U+FFFF sorts before U+1F600 by code point, but as UTF-16 the unit 0xFFFF sorts
    // after the high surrogate 0xD83D, so a plain QString comparison would give the reverse order.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

// Writes a script and sets its mode; the mode is set before the content goes in, so a
// script holding the gateway token is never readable by others.
void write_script(const QString& path, const QByteArray& content, std::optional<QFileDevice::Permissions> exact,
                  bool add_execute) {
    // Every failure throws the file's error text with the native path; the file is not removed on
    // failure.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(to_std(file.errorString()) + ": " + to_std(QDir::toNativeSeparators(path)));
    if (exact && !file.setPermissions(*exact))
        throw std::runtime_error(to_std(file.errorString()) + ": " + to_std(QDir::toNativeSeparators(path)));
    if (file.write(content) != content.size() || !file.flush())
        throw std::runtime_error(to_std(file.errorString()) + ": " + to_std(QDir::toNativeSeparators(path)));
    file.close();
    // Execute bits for owner, group and others are added to whatever mode the file has after
    // closing, whereas exact replaces the mode.
    if (add_execute) {
        const QFileDevice::Permissions mode = QFile::permissions(path) | QFileDevice::ExeOwner |
                                              QFileDevice::ExeGroup | QFileDevice::ExeOther;
        if (!QFile::setPermissions(path, mode))
            throw std::runtime_error("Cannot make executable: " + to_std(QDir::toNativeSeparators(path)));
    }
}

QString path_list_separator() {
#ifdef Q_OS_WIN
    return QStringLiteral(";");
#else
    return QStringLiteral(":");
#endif
}

}  // namespace

QString InstanceTerminal::scripts_dir() { return Config::LOGS_DIR() + QStringLiteral("/_cli_scripts"); }
QString InstanceTerminal::bin_dir() { return scripts_dir() + QStringLiteral("/_bin"); }

// Walks code points, so a character outside the BMP is kept whole or becomes one '_', never two.
// Example: "my bot!" gives "my_bot_". Distinct names can give the same result ("a b" and "a.b"
// both give "a_b"), and then they write to the same script files.
QString InstanceTerminal::safe_name(const QString& instance_name) {
    QString out;
    out.reserve(instance_name.size());
    const QList<uint> code_points = instance_name.toUcs4();
    for (const uint point : code_points) {
        const char32_t c = point;
        if (QChar::isLetterOrNumber(c) || c == U'-' || c == U'_')
            out += QString::fromUcs4(&c, 1);
        else
            out += QLatin1Char('_');
    }
    return out;
}

bool InstanceTerminal::is_exported_variable(const QString& name) {
    return EXPORTED_NAMES.contains(name) || name.startsWith(QLatin1String("VINTRELL_")) ||
           name.startsWith(QLatin1String("QUILLBAX_"));
}

// Keeps each variable that is_exported_variable accepts and sorts the result, so the export lines
// come out in the same order for the same environment.
InstanceTerminal::Variables InstanceTerminal::exported_variables(const QProcessEnvironment& env) {
    Variables out;
    const QStringList names = env.keys();
    for (const QString& name : names) {
        QString exported = name;
#ifdef Q_OS_WIN
        // Variable names are case-insensitive here; the search path is usually "Path".
        if (name.compare(QLatin1String("PATH"), Qt::CaseInsensitive) == 0) exported = QStringLiteral("PATH");
#endif
        if (is_exported_variable(exported)) out.append({exported, env.value(name)});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return code_point_less(a.first, b.first); });
    return out;
}

// If cd fails the shim exits with 1 before node runs; exec replaces the shell, so the CLI's exit
// status becomes the shim's. "$@" passes every argument through unchanged.
QByteArray InstanceTerminal::posix_instance_shim(const QString& instance_path, const QString& node_path) {
    return posix_text({
        QStringLiteral("#!/usr/bin/env bash"),
        QStringLiteral("set +e"),
        QStringLiteral("cd ") + posix_quote(instance_path) + QStringLiteral(" || exit 1"),
        QStringLiteral("exec ") + posix_quote(node_path) + QLatin1Char(' ') + VintrellCli::ENTRY_SCRIPT +
            QStringLiteral(" \"$@\""),
    });
}

// Because prepare writes this under the fixed name `vintrell` each time, the command runs
// whichever instance shim was prepared last.
QByteArray InstanceTerminal::posix_active_shim(const QString& instance_shim_path) {
    return posix_text({
        QStringLiteral("#!/usr/bin/env bash"),
        QStringLiteral("set +e"),
        QStringLiteral("exec ") + posix_quote(instance_shim_path) + QStringLiteral(" \"$@\""),
    });
}

// Values are quoted with posix_quote; names go in as given, which is_exported_variable limits to
// the fixed list and the two prefixes. The last line replaces the script's shell with the user's
// $SHELL, or /bin/bash when SHELL is unset or empty, as an interactive shell that inherits the
// exports, including PATH with _bin first.
QByteArray InstanceTerminal::posix_launcher_script(const QString& instance_name, const QString& instance_path,
                                                   const Variables& variables) {
    QStringList lines{
        QStringLiteral("#!/usr/bin/env bash"),
        QStringLiteral("set +e"),
        QStringLiteral("cd ") + posix_quote(instance_path) + QStringLiteral(" || exit 1"),
    };
    for (const auto& [name, value] : variables)
        lines << QStringLiteral("export ") + name + QLatin1Char('=') + posix_quote(value);
    lines << QStringLiteral("echo ") + posix_quote(QStringLiteral("Vintrell instance CLI ready: ") + instance_name)
          << QStringLiteral("echo \"Environment loaded from runtime + .env.local\"")
          << QStringLiteral("echo ") + posix_quote(QStringLiteral("Working directory: ") + instance_path)
          << QStringLiteral("exec \"${SHELL:-/bin/bash}\" -i");
    return posix_text(lines);
}

// cd /d changes the drive as well as the directory. The last line returns node's errorlevel to the
// caller, and %* passes every argument through.
QByteArray InstanceTerminal::windows_instance_shim(const QString& instance_path, const QString& node_path) {
    return windows_text({
        QStringLiteral("@echo off"),
        QStringLiteral("setlocal"),
        QStringLiteral("cd /d ") + cmd_quoted_path(instance_path),
        cmd_quoted_path(node_path) + QLatin1Char(' ') + VintrellCli::ENTRY_SCRIPT + QStringLiteral(" %*"),
        QStringLiteral("exit /b %errorlevel%"),
    });
}

QByteArray InstanceTerminal::windows_active_shim(const QString& instance_shim_path) {
    return windows_text({
        QStringLiteral("@echo off"),
        QStringLiteral("call ") + cmd_quoted_path(instance_shim_path) + QStringLiteral(" %*"),
        QStringLiteral("exit /b %errorlevel%"),
    });
}

// Each value has % escaped and each double quote doubled before being placed in the set
// "name=value" form. No shell is started here; on Windows terminal_command runs the script with
// cmd /k, which leaves the window open afterwards.
QByteArray InstanceTerminal::windows_launcher_script(const QString& instance_name, const QString& instance_path,
                                                     const Variables& variables) {
    QStringList lines{
        QStringLiteral("@echo off"),
        QStringLiteral("cd /d ") + cmd_quoted_path(instance_path),
        QStringLiteral("title Vintrell CLI - ") + shell_quote::cmd_escape(instance_name),
    };
    for (const auto& [name, value] : variables) {
        QString escaped = shell_quote::cmd_escape_percent(value);
        escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        lines << QStringLiteral("set \"") + name + QLatin1Char('=') + escaped + QLatin1Char('"');
    }
    lines << QStringLiteral("echo Vintrell instance CLI ready: ") + shell_quote::cmd_escape(instance_name)
          << QStringLiteral("echo Working directory: ") + shell_quote::cmd_escape(instance_path);
    return windows_text(lines);
}

// Two argument shapes are used. x-terminal-emulator and xfce4-terminal get the whole `bash -lc
// '…'` command as one quoted argument after -e. The others get bash, -lc and the source command as
// separate arguments. Candidates are tried in list order, and the path that find_program returns
// replaces the bare name.
std::optional<InstanceTerminal::Command> InstanceTerminal::posix_terminal_command(const QString& script_path,
                                                                                  const ProgramFinder& find_program) {
    const QString source = QStringLiteral("source ") + posix_quote(script_path);
    const QString one_argument = QStringLiteral("bash -lc ") + posix_quote(source);
    const QList<Command> candidates{
        {QStringLiteral("x-terminal-emulator"), {QStringLiteral("-e"), one_argument}},
        {QStringLiteral("gnome-terminal"), {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-lc"), source}},
        {QStringLiteral("konsole"), {QStringLiteral("-e"), QStringLiteral("bash"), QStringLiteral("-lc"), source}},
        {QStringLiteral("xfce4-terminal"), {QStringLiteral("-e"), one_argument}},
        {QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("bash"), QStringLiteral("-lc"), source}},
    };
    for (const Command& candidate : candidates) {
        const QString found = find_program(candidate.program);
        if (!found.isEmpty()) return Command{found, candidate.arguments};
    }
    return std::nullopt;
}

// macOS hands the script to Terminal through open. Windows uses cmd /c start with an empty
// argument, which start takes as the window title, then cmd /k runs the script and keeps the
// window. Other systems throw NO_TERMINAL_ERROR when no candidate is found on the search path.
InstanceTerminal::Command InstanceTerminal::terminal_command(const QString& script_path) {
#if defined(Q_OS_MACOS)
    return {QStringLiteral("/usr/bin/open"), {QStringLiteral("-a"), QStringLiteral("Terminal"), script_path}};
#elif defined(Q_OS_WIN)
    return {QStringLiteral("cmd"),
            {QStringLiteral("/c"), QStringLiteral("start"), QString(), QStringLiteral("cmd"), QStringLiteral("/k"),
             QDir::toNativeSeparators(script_path)}};
#else
    const auto command = posix_terminal_command(
        script_path, [](const QString& name) { return QStandardPaths::findExecutable(name); });
    if (!command) throw std::runtime_error(to_std(NO_TERMINAL_ERROR));
    return *command;
#endif
}

// Order matters: the environment is set up before it is read, node is resolved from that
// environment, and the instance shim is written before the active shim that points at it.
QString InstanceTerminal::prepare(const QString& instance_name, const QString& instance_path) {
    if (!QFileInfo(instance_path).isDir())
        throw std::runtime_error("Instance directory not found: " + to_std(instance_path));

    InstanceEnv::setup_instance_environment(instance_path, instance_name);
    QProcessEnvironment env = InstanceEnv::get_runtime_env(instance_path, instance_name);
    const QString node = InstanceEnv::resolve_runtime_tool(env, QStringLiteral("node"));

    const QString bin = bin_dir();
    if (!QDir().mkpath(bin)) throw std::runtime_error("Cannot create " + to_std(QDir::toNativeSeparators(bin)));
    const QString safe = safe_name(instance_name);
    // Absolute, so the shims and the launcher work whatever directory they are started from.
    const QString base = QDir(instance_path).absolutePath();
#ifdef Q_OS_WIN
    const QString instance_shim = bin + QStringLiteral("/vintrell_") + safe + QStringLiteral(".cmd");
    write_script(instance_shim,
                 windows_instance_shim(QDir::toNativeSeparators(base), QDir::toNativeSeparators(node)),
                 std::nullopt, false);
    write_script(bin + QStringLiteral("/vintrell.cmd"), windows_active_shim(QDir::toNativeSeparators(instance_shim)),
                 std::nullopt, false);
#else
    const QString instance_shim = bin + QStringLiteral("/vintrell_") + safe;
    write_script(instance_shim, posix_instance_shim(base, node), std::nullopt, true);
    write_script(bin + QStringLiteral("/vintrell"), posix_active_shim(instance_shim), std::nullopt, true);
#endif

    // Only this local copy of the environment changes. Putting _bin first makes `vintrell` typed
    // in the terminal resolve to the active shim before any other program of that name.
    env.insert(QStringLiteral("PATH"), QDir::toNativeSeparators(bin) + path_list_separator() + env.value(QStringLiteral("PATH")));
    const Variables variables = exported_variables(env);

#ifdef Q_OS_WIN
    const QString script = scripts_dir() + QLatin1Char('/') + safe + QStringLiteral("_launcher.cmd");
    write_script(script, windows_launcher_script(instance_name, QDir::toNativeSeparators(base), variables),
                 std::nullopt, false);
#else
    const QString script = scripts_dir() + QLatin1Char('/') + safe + QStringLiteral("_launcher.sh");
    // Exactly owner read, write and execute, set before the exported values are written into the
    // file.
    write_script(script, posix_launcher_script(instance_name, base, variables),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner, false);
#endif
    return script;
}

void InstanceTerminal::launch(const QString& instance_name, const QString& instance_path) {
    const QString script = prepare(instance_name, instance_path);
    const Command command = terminal_command(script);
#ifdef Q_OS_WIN
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    // startDetached fails when the program cannot be started; if Qt gives no error text, the
    // message names the program instead.
    if (!process.startDetached(&pid)) {
        const QString reason = process.errorString();
        throw std::runtime_error(to_std(reason.isEmpty() ? QStringLiteral("Cannot start ") + command.program : reason));
    }
#else
    // Not QProcess::startDetached: before Qt 6.6 it hands the terminal every descriptor the
    // launcher holds without close-on-exec.
    ChildProcessOptions options;
    options.program = command.program;
    options.arguments = command.arguments;
    // The pid is only logged; launch keeps no handle to the terminal, and ProcessManager does not
    // track it.
    const qint64 pid = ChildProcess::start_detached(options);
#endif
    qCInfo(lc_terminal) << "Opened a terminal for" << instance_name << "with" << command.program << "pid" << pid;
}

}  // namespace vintrell
