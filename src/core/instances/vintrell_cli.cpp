/*
 * Builds the argument lists for running an instance's entry script with node. Every list begins
 * with the script's bare file name, which is relative and so resolves against the process's
 * working directory. entry_script_path gives the same file as an absolute path within the
 * instance.
 */
#include "core/instances/vintrell_cli.h"

#include <QDir>

namespace vintrell {

const QString VintrellCli::ENTRY_SCRIPT = QStringLiteral("vintrell.mjs");

QString VintrellCli::entry_script_path(const QString& instance_path) {
    return QDir(instance_path).filePath(ENTRY_SCRIPT);
}

QStringList VintrellCli::gateway_args(int port) {
    // Starts the gateway on the given port with verbose output, allowing it to start even when
    // unconfigured.
    return {ENTRY_SCRIPT,           QStringLiteral("gateway"),   QStringLiteral("--port"),
            QString::number(port), QStringLiteral("--verbose"), QStringLiteral("--allow-unconfigured")};
}

QStringList VintrellCli::onboard_args(const QString& gateway_token, int port) {
    // A non-interactive onboarding with token authentication that skips the skills, channels,
    // health and daemon steps. The token and port are passed as given, so an empty token becomes
    // an empty argument.
    return {ENTRY_SCRIPT,
            QStringLiteral("onboard"),
            QStringLiteral("--non-interactive"),
            QStringLiteral("--accept-risk"),
            QStringLiteral("--skip-skills"),
            QStringLiteral("--skip-channels"),
            QStringLiteral("--skip-health"),
            QStringLiteral("--skip-daemon"),
            QStringLiteral("--gateway-auth"),
            QStringLiteral("token"),
            QStringLiteral("--gateway-token"),
            gateway_token,
            QStringLiteral("--gateway-port"),
            QString::number(port)};
}

QStringList VintrellCli::plugin_install_args(const QString& plugin_name) {
    return {ENTRY_SCRIPT, QStringLiteral("plugins"), QStringLiteral("install"), plugin_name};
}

QStringList VintrellCli::plugin_uninstall_args(const QString& plugin_name) {
    return {ENTRY_SCRIPT, QStringLiteral("plugins"), QStringLiteral("uninstall"), plugin_name};
}

}  // namespace vintrell
