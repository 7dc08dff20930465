#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vintrell {

// Registers the launcher to start at login: a launch agent on macOS, the per-user Run key on
// Windows, an autostart desktop entry on Linux. The system's own record is the only state.
// The builders of the files and command lines are public so they can be checked anywhere.
class AutoStartManager {
public:
    AutoStartManager() = delete;

    static const QString LAUNCH_AGENT_LABEL;   // "io.vintrell.launcher"
    static const QString WINDOWS_RUN_KEY;      // "Software\Microsoft\Windows\CurrentVersion\Run" under HKCU
    static const QString WINDOWS_VALUE_NAME;   // "VintrellLauncher"
    static const QString LINUX_DESKTOP_FILE;   // "vintrell-launcher.desktop"
    static const QString UNSUPPORTED_ERROR;    // "Auto-start is not supported on this OS."

    static bool is_supported();
    // False on an unsupported system.
    static bool is_enabled();
    // Throws UNSUPPORTED_ERROR on an unsupported system, or the system's failure text.
    static void set_enabled(bool enabled);

    // "Linux", "Darwin", "Windows", or the kernel's own name on other systems.
    static QString system_name();

    // The launcher's own executable, absolute, symbolic links resolved.
    static QStringList program_arguments();
    // The Run value: the arguments quoted by the Microsoft C runtime rules.
    static QString windows_command_line(const QStringList& program_arguments);
    // The Exec command line: each argument quoted for a desktop entry's Exec key.
    static QString desktop_exec_command_line(const QStringList& program_arguments);

    // The launch agent's XML property list.
    static QByteArray launch_agent_plist(const QStringList& program_arguments, const QString& log_file,
                                         const QString& working_directory);
    // The nine lines of the autostart desktop entry.
    static QByteArray desktop_entry(const QStringList& program_arguments, const QString& base_dir);
    // launchctl arguments for "bootout" or "bootstrap" of the agent in the user's GUI domain.
    static QStringList launchctl_arguments(const QString& subcommand, qint64 user_id, const QString& plist_path);

    static QString launch_agent_path();  // ~/Library/LaunchAgents/<label>.plist
    static QString linux_autostart_dir();  // $XDG_CONFIG_HOME (~ expanded) or ~/.config, then /autostart
    static QString linux_desktop_entry_path();

    // Tests only: pretend to run on the named system (empty: the real one).
    static void _override_system_name(const QString& name);
};

}  // namespace vintrell
