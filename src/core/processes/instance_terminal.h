#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vintrell {

// Terminals prepared for one instance: a launcher script that enters the instance directory
// and exports the instance's variables, the `vintrell` command shims, and the system's
// terminal program opened on the script. All files live in logs/_cli_scripts and are
// rewritten at every launch. The text builders are public so every system's texts can be
// checked anywhere.
class InstanceTerminal {
public:
    InstanceTerminal() = delete;

    using Variables = QList<QPair<QString, QString>>;

    struct Command {
        QString program;
        QStringList arguments;
    };

    // Finds a program on the search path; empty when absent.
    using ProgramFinder = std::function<QString(const QString&)>;

    static const QString NO_TERMINAL_ERROR;  // "No supported terminal emulator found for launching instance CLI."

    // logs/_cli_scripts and its _bin directory.
    static QString scripts_dir();
    static QString bin_dir();

    // The instance name with every character other than a letter or digit of any script,
    // '-' and '_' replaced by '_', one for one.
    static QString safe_name(const QString& instance_name);

    // Whether a runtime variable goes into the launcher script.
    static bool is_exported_variable(const QString& name);
    // The exported variables of env in ascending order of their names by code point.
    static Variables exported_variables(const QProcessEnvironment& env);

    // POSIX texts (LF line ends).
    static QByteArray posix_instance_shim(const QString& instance_path, const QString& node_path);
    static QByteArray posix_active_shim(const QString& instance_shim_path);
    static QByteArray posix_launcher_script(const QString& instance_name, const QString& instance_path,
                                            const Variables& variables);

    // Windows texts (CR LF line ends); paths are used as given.
    static QByteArray windows_instance_shim(const QString& instance_path, const QString& node_path);
    static QByteArray windows_active_shim(const QString& instance_shim_path);
    static QByteArray windows_launcher_script(const QString& instance_name, const QString& instance_path,
                                              const Variables& variables);

    // The terminal command on Linux and other systems: the first of x-terminal-emulator,
    // gnome-terminal, konsole, xfce4-terminal and xterm that find_program finds, or nothing.
    static std::optional<Command> posix_terminal_command(const QString& script_path,
                                                         const ProgramFinder& find_program);
    // The terminal command for this system; throws NO_TERMINAL_ERROR when there is none.
    static Command terminal_command(const QString& script_path);

    // Writes the shims and the launcher script for this system and gives the script's path.
    static QString prepare(const QString& instance_name, const QString& instance_path);
    // prepare(), then opens the terminal on the script, detached; returns once it has started.
    static void launch(const QString& instance_name, const QString& instance_path);
};

}  // namespace vintrell
