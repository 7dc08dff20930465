#pragma once

#include <QString>
#include <QStringList>

namespace vintrell {

// The argument vectors given to the managed application's command-line entry.
// Each vector starts with the entry script and is meant for the runtime's `node`
// program (InstanceEnv::resolve_runtime_tool(env, "node")), run in the instance
// directory with the instance's runtime environment, arguments passed one by one
// and never through a shell.
class VintrellCli {
public:
    VintrellCli() = delete;

    static const QString ENTRY_SCRIPT;  // "vintrell.mjs"

    // The entry script inside an instance directory.
    static QString entry_script_path(const QString& instance_path);

    // "vintrell.mjs gateway --port <port> --verbose --allow-unconfigured"; the token
    // travels in VINTRELL_GATEWAY_TOKEN, never on the command line.
    static QStringList gateway_args(int port);

    // The non-interactive onboarding with token authentication on the given port.
    static QStringList onboard_args(const QString& gateway_token, int port);

    // "vintrell.mjs plugins install <name>" and "vintrell.mjs plugins uninstall <name>".
    static QStringList plugin_install_args(const QString& plugin_name);
    static QStringList plugin_uninstall_args(const QString& plugin_name);
};

}  // namespace vintrell
