/*
 * Turns launch at login on or off for the running executable: a launchd agent plist loaded with
 * launchctl on macOS, a Run value under HKEY_CURRENT_USER on Windows, and an XDG autostart desktop
 * entry on Linux. system_name picks the branch, and a name set through _override_system_name
 * replaces the detected one. The static builders (plist, desktop entry, command lines, launchctl
 * arguments) only compose bytes and text. set_enabled writes or removes what they produce, and
 * is_enabled checks only whether that file or value exists.
 */
#include "core/platform/autostart_manager.h"

#include "core/platform/child_process.h"
#include "core/platform/shell_quote.h"
#include "core/settings/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <stdexcept>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace vintrell {

Q_LOGGING_CATEGORY(lc_autostart, "vintrell.autostart_manager")

const QString AutoStartManager::LAUNCH_AGENT_LABEL = QStringLiteral("io.vintrell.launcher");
// The key is relative to HKEY_CURRENT_USER; run_key_path adds the hive for QSettings.
const QString AutoStartManager::WINDOWS_RUN_KEY = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString AutoStartManager::WINDOWS_VALUE_NAME = QStringLiteral("VintrellLauncher");
const QString AutoStartManager::LINUX_DESKTOP_FILE = QStringLiteral("vintrell-launcher.desktop");
const QString AutoStartManager::UNSUPPORTED_ERROR = QStringLiteral("Auto-start is not supported on this OS.");

namespace {

const QString DARWIN = QStringLiteral("Darwin");
const QString WINDOWS = QStringLiteral("Windows");
const QString LINUX = QStringLiteral("Linux");

// A function-local static, so it is initialized on first use. Empty means no override.
QString& system_override() {
    static QString name;
    return name;
}

void write_file_replacing(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    // A short write counts as failure. The target is replaced only when commit succeeds.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw std::runtime_error(to_std(file.errorString()) + ": " + to_std(QDir::toNativeSeparators(path)));
}

void remove_if_exists(const QString& path) {
    QFile file(path);
    // A file that is already gone is not an error, so disabling twice succeeds.
    if (file.exists() && !file.remove())
        throw std::runtime_error(to_std(file.errorString()) + ": " + to_std(QDir::toNativeSeparators(path)));
}

void make_dir(const QString& path) {
    if (!QDir().mkpath(path))
        throw std::runtime_error("Cannot create directory: " + to_std(QDir::toNativeSeparators(path)));
}

// Returns 0 off Unix. Its only use is the macOS launchctl domain.
qint64 current_user_id() {
#ifdef Q_OS_UNIX
    return static_cast<qint64>(::getuid());
#else
    return 0;
#endif
}

QString run_key_path() { return QStringLiteral("HKEY_CURRENT_USER\\") + AutoStartManager::WINDOWS_RUN_KEY; }

// Any non-OK status raises the same message. The caller must call it after value() or sync(), once
// QSettings has touched the registry.
void check_registry(const QSettings& settings, const char* action) {
    if (settings.status() != QSettings::NoError)
        throw std::runtime_error(std::string("Cannot ") + action + " the registry value " +
                                 to_std(AutoStartManager::WINDOWS_VALUE_NAME) + " in HKEY_CURRENT_USER\\" +
                                 to_std(AutoStartManager::WINDOWS_RUN_KEY) + ": access denied");
}

// macOS: (re)load the agent through launchctl.
void bootout(const QString& plist) {
    // Neither the start nor the exit code is checked. Unloading an agent that was never loaded
    // therefore does not stop set_enabled.
    QProcess launchctl;
    keep_only_standard_descriptors(launchctl);
    launchctl.start(QStringLiteral("launchctl"),
                    AutoStartManager::launchctl_arguments(QStringLiteral("bootout"), current_user_id(), plist));
    launchctl.waitForFinished(30000);
}

void bootstrap(const QString& plist) {
    QProcess launchctl;
    keep_only_standard_descriptors(launchctl);
    launchctl.start(QStringLiteral("launchctl"),
                    AutoStartManager::launchctl_arguments(QStringLiteral("bootstrap"), current_user_id(), plist));
    if (!launchctl.waitForStarted(30000)) throw std::runtime_error(to_std(launchctl.errorString()));
    launchctl.waitForFinished(30000);
    // On failure, the message is taken from stderr, then stdout, then a fixed text, whichever is
    // non-empty first.
    if (launchctl.exitStatus() == QProcess::NormalExit && launchctl.exitCode() == 0) return;
    QString message = QString::fromUtf8(launchctl.readAllStandardError()).trimmed();
    if (message.isEmpty()) message = QString::fromUtf8(launchctl.readAllStandardOutput()).trimmed();
    if (message.isEmpty()) message = QStringLiteral("launchctl bootstrap failed");
    throw std::runtime_error(to_std(message));
}

}  // namespace

// An empty name restores detection through QSysInfo.
void AutoStartManager::_override_system_name(const QString& name) { system_override() = name; }

QString AutoStartManager::system_name() {
    if (!system_override().isEmpty()) return system_override();
    // Unknown kernels are returned unchanged. is_supported is then false, and set_enabled throws
    // UNSUPPORTED_ERROR.
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("linux")) return LINUX;
    if (kernel == QLatin1String("darwin")) return DARWIN;
    if (kernel == QLatin1String("winnt")) return WINDOWS;
    return kernel;
}

bool AutoStartManager::is_supported() {
    const QString name = system_name();
    return name == LINUX || name == DARWIN || name == WINDOWS;
}

QStringList AutoStartManager::program_arguments() {
    const QFileInfo info(QCoreApplication::applicationFilePath());
    // canonicalFilePath resolves symlinks but is empty for a path that does not exist. In that
    // case the absolute path is used instead.
    const QString resolved = info.canonicalFilePath();
    return {QDir::toNativeSeparators(resolved.isEmpty() ? info.absoluteFilePath() : resolved)};
}

QString AutoStartManager::windows_command_line(const QStringList& program_arguments) {
    return shell_quote::windows_command_line(program_arguments);
}

QString AutoStartManager::desktop_exec_command_line(const QStringList& program_arguments) {
    QStringList quoted;
    // Each argument is quoted separately and then joined with single spaces.
    for (const QString& arg : program_arguments) quoted << shell_quote::desktop_exec_quote(arg);
    return quoted.join(QLatin1Char(' '));
}

QByteArray AutoStartManager::launch_agent_plist(const QStringList& program_arguments, const QString& log_file,
                                                const QString& working_directory) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(-1);  // one tab per level
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("dict"));
    const auto key = [&](const QString& name) { xml.writeTextElement(QStringLiteral("key"), name); };
    const auto string = [&](const QString& value) { xml.writeTextElement(QStringLiteral("string"), value); };
    // Keys are written in alphabetical order. KeepAlive false keeps launchd from restarting the
    // launcher after it exits. RunAtLoad true starts it when the agent loads at login.
    key(QStringLiteral("KeepAlive"));
    xml.writeEmptyElement(QStringLiteral("false"));
    key(QStringLiteral("Label"));
    string(LAUNCH_AGENT_LABEL);
    key(QStringLiteral("ProgramArguments"));
    xml.writeStartElement(QStringLiteral("array"));
    for (const QString& arg : program_arguments) string(arg);
    xml.writeEndElement();
    key(QStringLiteral("RunAtLoad"));
    xml.writeEmptyElement(QStringLiteral("true"));
    // Standard error and standard output share one log file.
    key(QStringLiteral("StandardErrorPath"));
    string(log_file);
    key(QStringLiteral("StandardOutPath"));
    string(log_file);
    key(QStringLiteral("WorkingDirectory"));
    string(working_directory);
    xml.writeEndElement();  // dict
    xml.writeEndElement();  // plist
    xml.writeEndDocument();
    return out;
}

// Each line is UTF-8 and ends with a single LF, including the last.
QByteArray AutoStartManager::desktop_entry(const QStringList& program_arguments, const QString& base_dir) {
    const QStringList lines{
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Version=1.0"),
        QStringLiteral("Name=Vintrell Launcher"),
        QStringLiteral("Comment=Start Vintrell Launcher on login"),
        // The Exec quoting first, then the escapes of every string value of the file.
        QStringLiteral("Exec=") + shell_quote::desktop_string_escape(desktop_exec_command_line(program_arguments)),
        QStringLiteral("Path=") + shell_quote::desktop_string_escape(base_dir),
        QStringLiteral("Terminal=false"),
        QStringLiteral("X-GNOME-Autostart-enabled=true"),
    };
    QByteArray out;
    for (const QString& line : lines) out += line.toUtf8() + '\n';
    return out;
}

// Example: ("bootstrap", 501, "/Users/u/Library/LaunchAgents/io.vintrell.launcher.plist") gives
// "bootstrap gui/501 /Users/u/Library/LaunchAgents/io.vintrell.launcher.plist".
QStringList AutoStartManager::launchctl_arguments(const QString& subcommand, qint64 user_id, const QString& plist_path) {
    return {subcommand, QStringLiteral("gui/") + QString::number(user_id), plist_path};
}

QString AutoStartManager::launch_agent_path() {
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents/") + LAUNCH_AGENT_LABEL + QStringLiteral(".plist");
}

QString AutoStartManager::linux_autostart_dir() {
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty()) {
        config = QDir::homePath() + QStringLiteral("/.config");
    } else if (config == QLatin1String("~") || config.startsWith(QLatin1String("~/"))) {
        config = QDir::homePath() + config.mid(1);
    }
    // cleanPath removes doubled or trailing separators. For example, "/cfg/" plus "/autostart"
    // gives "/cfg/autostart".
    return QDir::cleanPath(config + QStringLiteral("/autostart"));
}

QString AutoStartManager::linux_desktop_entry_path() {
    return linux_autostart_dir() + QLatin1Char('/') + LINUX_DESKTOP_FILE;
}

bool AutoStartManager::is_enabled() {
    const QString system = system_name();
    if (system == DARWIN) return QFileInfo::exists(launch_agent_path());
    if (system == LINUX) return QFileInfo::exists(linux_desktop_entry_path());
    if (system == WINDOWS) {
        QSettings run(run_key_path(), QSettings::NativeFormat);
        const QVariant value = run.value(WINDOWS_VALUE_NAME);
        check_registry(run, "read");
        // A value that is present but empty counts as disabled.
        return value.isValid() && !value.toString().isEmpty();
    }
    return false;
}

void AutoStartManager::set_enabled(bool enabled) {
    const QString system = system_name();
    if (system == DARWIN) {
        const QString plist = launch_agent_path();
        if (enabled) {
            // Creates the configuration directories, including the logs folder that the plist's
            // log path points into.
            Config::ensure_dirs();
            const QByteArray content = launch_agent_plist(
                program_arguments(), Config::LOGS_DIR() + QStringLiteral("/launcher-autostart.log"), Config::BASE_DIR());
            make_dir(QFileInfo(plist).absolutePath());
            write_file_replacing(plist, content);
            // The agent is unloaded and then loaded again, so launchd picks up the plist just
            // written rather than an older one.
            bootout(plist);
            bootstrap(plist);
        } else {
            // The agent is unloaded before its file is removed, while launchctl can still find the
            // plist.
            bootout(plist);
            remove_if_exists(plist);
        }
    } else if (system == WINDOWS) {
        QSettings run(run_key_path(), QSettings::NativeFormat);
        if (enabled)
            run.setValue(WINDOWS_VALUE_NAME, windows_command_line(program_arguments()));
        else
            run.remove(WINDOWS_VALUE_NAME);
        // sync() pushes the change to the registry, so the status checked next reflects this write
        // or removal.
        run.sync();
        check_registry(run, enabled ? "set" : "delete");
    } else if (system == LINUX) {
        const QString entry = linux_desktop_entry_path();
        if (enabled) {
            Config::ensure_dirs();
            const QByteArray content = desktop_entry(program_arguments(), Config::BASE_DIR());
            make_dir(QFileInfo(entry).absolutePath());
            write_file_replacing(entry, content);
        } else {
            remove_if_exists(entry);
        }
    } else {
        throw std::runtime_error(to_std(UNSUPPORTED_ERROR));
    }
    // Logged only when no branch threw.
    qCInfo(lc_autostart) << "Auto-start" << (enabled ? "enabled" : "disabled") << "on" << system;
}

}  // namespace vintrell
