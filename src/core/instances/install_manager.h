#pragma once

#include "core/instances/instance_env.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class QFile;

namespace vintrell {

// Instance lifecycle: creating an instance from the default release of the managed
// application, the package installs and builds it needs, and updating it to another
// release. The environment operations (.env.local, port, token, runtime environment,
// tool lookup) come from InstanceEnv. Class-level operations only; every operation blocks
// and is meant for a worker thread. Failures are std::runtime_error with their text.
//
// `log_stream` is the instance's log file opened for appending as text; child processes
// write into it. Without one they write to the launcher's own output.
class InstallManager : public InstanceEnv {
public:
    InstallManager() = delete;

    // Stage, current, total, detail: "overwriting" 0 0 "", "reinstalling" 0 0 "",
    // "done" 1 1 <instance name>.
    using UpdateProgressCallback =
        std::function<void(const QString& stage, int current, int total, const QString& detail)>;

    static constexpr const char* DEFAULT_REQUIRED_NODE = "22.12.0";
    static const QByteArray NPMRC_CONTENT;  // the three .npmrc lines, LF-terminated
    static const QString A2UI_BUNDLE_SCRIPT;  // "node --import tsx scripts/bundle-a2ui.mjs"

    // --- Creation -----------------------------------------------------------------------
    // Creates instance/<name> from the default release and gives its directory. Any failure
    // after the copy removes the directory again; the log gets "Installation failed: ...".
    static QString complete_install(const QString& instance_name, int instance_port = DEFAULT_PORT,
                                    const QString& gateway_token = QString());

    // Installs the newest downloadable Node.js when no installed one meets the release.
    static void ensure_node_runtime(const QString& instance_path);

    // Writes .npmrc and runs `pnpm install`.
    static void install_dependencies(const QString& instance_path, const QString& instance_name,
                                     QFile* log_stream = nullptr);
    // `pnpm build` and `pnpm ui:build`.
    static void build_backend(const QString& instance_path, const QString& instance_name, QFile* log_stream = nullptr);
    static void build_frontend(const QString& instance_path, const QString& instance_name, QFile* log_stream = nullptr);

    // The managed application's onboarding without questions.
    static void run_onboard_non_interactive(const QString& instance_path, const QString& instance_name,
                                            int instance_port, QFile* log_stream = nullptr);

    // The launcher's default members in .vintrell/vintrell.json; throws
    // "Failed to parse Vintrell config: <error>" for a broken document.
    static void apply_default_vintrell_config(const QString& instance_path);

    // Windows only: replaces scripts/bundle-a2ui.mjs by a placeholder generator and points
    // the canvas:a2ui:bundle package script at it. Does nothing elsewhere.
    static void apply_windows_a2ui_patch(const QString& instance_path, QFile* log_stream = nullptr);
    // The writer behind it, on any system (its files always have CR LF line ends).
    static void write_windows_a2ui_patch(const QString& instance_path, QFile* log_stream = nullptr);
    // The placeholder generator script.
    static QByteArray a2ui_placeholder_script();

    // --- Update -------------------------------------------------------------------------
    // Lays the default release over the instance and reinstalls and rebuilds; keeps
    // .env.local, .vintrell, node_modules and everything the release does not have.
    static QString update_instance_to_default_version(const QString& instance_name,
                                                      const UpdateProgressCallback& progress_callback = {});

    // --- Helpers ------------------------------------------------------------------------
    // (major, minor, patch) of a version text, for comparisons only.
    static std::array<long long, 3> version_triple(const QString& version);
    // The Node.js version a release needs (engines.node ">=" bound), default 22.12.0.
    static QString required_node_version(const QString& instance_path);
    // The pnpm arguments with "--registry=<url>" appended when the environment names a
    // registry and the arguments do not.
    static QStringList with_registry(const QStringList& args, const QProcessEnvironment& env);
    // Runs pnpm (found in the runtime, or provided through corepack) in the instance.
    static void _run_pnpm(const QString& instance_path, const QStringList& args, const QProcessEnvironment& env,
                          QFile* log_stream);
    // Copies source over target without deleting anything; links are skipped.
    static void _merge_directory(const QString& source, const QString& target, const QStringList& excluded = {});
};

}  // namespace vintrell
