// Package installs and builds with pnpm, provided through corepack when the runtime lacks it.
#include "core/instances/install_manager.h"

#include "core/instances/install_internal.h"
#include "core/platform/run_process.h"
#include "core/settings/config.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace vintrell {

// Written as the instance's .npmrc before every install. The store path is relative and points two
// directories above the instance.
const QByteArray InstallManager::NPMRC_CONTENT =
    QByteArrayLiteral("node-linker=hoisted\npackage-import-method=copy\nstore-dir=../../.pnpm-store\n");

QStringList InstallManager::with_registry(const QStringList& args, const QProcessEnvironment& env) {
    for (const QString& arg : args)
        if (arg == QLatin1String("--registry") || arg.startsWith(QLatin1String("--registry="))) return args;
    for (const char* key : {"pnpm_config_registry", "PNPM_CONFIG_REGISTRY", "npm_config_registry", "NPM_CONFIG_REGISTRY"}) {
        const QString value = env.value(QLatin1String(key));
        if (value.isEmpty()) continue;
        const QString registry = value.trimmed();
        if (registry.isEmpty()) return args;
        return args + QStringList{QStringLiteral("--registry=") + registry};
    }
    return args;
}

// pnpm is looked up in the runtime first. If it is missing, corepack enables and activates
// pnpm@latest and the lookup is retried; if pnpm is still missing, the command runs as "corepack
// pnpm <args>".
void InstallManager::_run_pnpm(const QString& instance_path, const QStringList& args, const QProcessEnvironment& env,
                               QFile* log_stream) {
    const QStringList arguments = with_registry(args, env);
    QString program;
    QStringList prefix;
    try {
        program = resolve_runtime_tool(env, QStringLiteral("pnpm"));
    } catch (const ToolNotFoundError&) {
        QString corepack;
        try {
            corepack = resolve_runtime_tool(env, QStringLiteral("corepack"));
        } catch (const ToolNotFoundError&) {
            // Neither pnpm nor corepack exists in the runtime, so there is no way to run the
            // command.
            throw std::runtime_error(
                "pnpm is not available in current runtime and corepack is missing. Please ensure Node runtime is "
                "installed from Dependencies, or provide pnpm/corepack in PATH.");
        }
        try {
            run_process_checked(corepack, {QStringLiteral("enable")}, instance_path, env, log_stream);
            run_process_checked(corepack, {QStringLiteral("prepare"), QStringLiteral("pnpm@latest"), QStringLiteral("--activate")},
                                instance_path, env, log_stream);
        } catch (const std::exception& e) {
            // The corepack error is wrapped so the message says which step failed.
            throw std::runtime_error(std::string("Failed to install pnpm via corepack: ") + e.what());
        }
        try {
            program = resolve_runtime_tool(env, QStringLiteral("pnpm"));
        } catch (const ToolNotFoundError&) {
            program = corepack;
            prefix = {QStringLiteral("pnpm")};
        }
    }
    run_process_checked(program, prefix + arguments, instance_path, env, log_stream);
    // Flushed so the instance log holds this command's output before the next step begins.
    if (log_stream) log_stream->flush();
}

void InstallManager::install_dependencies(const QString& instance_path, const QString& instance_name,
                                          QFile* log_stream) {
    const QString npmrc = QDir(instance_path).filePath(QStringLiteral(".npmrc"));
    QSaveFile file(npmrc);
    QByteArray content = NPMRC_CONTENT;
#ifdef Q_OS_WIN
    // On Windows the file is written with CRLF line endings.
    content.replace("\n", "\r\n");
#endif
    // QSaveFile writes to a temporary file and commits it, so an existing .npmrc is either
    // replaced whole or left as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) < 0 || !file.commit())
        throw std::runtime_error("Cannot write " + to_std(npmrc) + ": " + to_std(file.errorString()));
    // The environment is built after .npmrc is written; get_runtime_env rewrites the tool wrappers
    // and throws if it cannot.
    const QProcessEnvironment env = get_runtime_env(instance_path, instance_name);
    qCInfo(lc_install).noquote() << "Installing dependencies in" << instance_path;
    _run_pnpm(instance_path, {QStringLiteral("install")}, env, log_stream);
}

void InstallManager::build_backend(const QString& instance_path, const QString& instance_name, QFile* log_stream) {
    qCInfo(lc_install).noquote() << "Building Vintrell in" << instance_path;
    const QProcessEnvironment env = get_runtime_env(instance_path, instance_name);
    // Runs the instance's "build" script through pnpm in the instance directory.
    _run_pnpm(instance_path, {QStringLiteral("build")}, env, log_stream);
}

void InstallManager::build_frontend(const QString& instance_path, const QString& instance_name, QFile* log_stream) {
    qCInfo(lc_install).noquote() << "Building UI in" << instance_path;
    const QProcessEnvironment env = get_runtime_env(instance_path, instance_name);
    // Runs the instance's "ui:build" script, after which the backend build is expected to have
    // run.
    _run_pnpm(instance_path, {QStringLiteral("ui:build")}, env, log_stream);
}

}  // namespace vintrell
