#pragma once

#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>

#include <mutex>
#include <optional>
#include <stdexcept>


namespace vintrell {

// A Node.js tool that the configured runtime does not provide.
class ToolNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Entries of an instance's .env.local in the order of their first line.
using EnvEntries = QList<QPair<QString, QString>>;

// The environment half of the instance services: the environment file .env.local,
// the instance's port and gateway token, and the environment every process started
// for an instance runs with. Class-level operations only; InstallManager inherits them.
//
// Environment files are rewritten under one process-wide lock, so concurrent writers
// never interleave. Readers never fail; writers report read and write failures
// (an existing file that is not valid UTF-8 makes them fail instead of losing it).
class InstanceEnv {
public:
    InstanceEnv() = delete;

    static constexpr int DEFAULT_PORT = 18789;
    static const QString ENV_FILE_NAME;      // ".env.local"
    static const QString WRAPPER_DIR;        // ".vintrell/runtime-bin", relative to the instance

    // --- .env.local ---------------------------------------------------------------
    // All entries: later lines win, keys keep the position of their first line, values
    // trimmed and stripped of surrounding double, then single quotes. Empty when the file
    // is missing or unreadable.
    static EnvEntries get_instance_env_entries(const QString& instance_path);
    // Value of a key in the result above, or an empty optional.
    static std::optional<QString> env_entry_value(const EnvEntries& entries, const QString& key);
    // First line of the key wins; trimmed only, quotes kept; an empty value counts as absent.
    static std::optional<QString> get_instance_env_value(const QString& instance_path, const QString& key);

    // Creates or replaces one entry (the first line of the key is replaced, later ones dropped).
    // Throws "Invalid environment variable key" for an empty key or one containing '=', and
    // "Invalid environment variable value" / "...key" for a line break (LF, CR, NEL, U+2028,
    // U+2029) or NUL in either, which would add lines of their own.
    static void set_instance_env_entry(const QString& instance_path, const QString& key, const QString& value);
    // Removes every entry of the key; the file is rewritten even if nothing matched.
    static void delete_instance_env_entry(const QString& instance_path, const QString& key);

    // The first VINTRELL_PORT line decides; an invalid value gives the default.
    static int get_instance_port(const QString& instance_path, int default_port = DEFAULT_PORT);
    // The token in effect: the file, then the settings fallbacks, then a new random one.
    // Never writes.
    static QString get_instance_gateway_token(const QString& instance_path, const QString& instance_name);
    // A new random token: the safe form of the name, "-", 32 URL-safe Base64 characters.
    static QString generate_gateway_token(const QString& instance_name);

    // Moves the managed block (profile, home, port, token) to the end of .env.local.
    // An empty token means "the token in effect".
    static void setup_instance_environment(const QString& instance_path, const QString& instance_name,
                                           std::optional<int> instance_port = std::nullopt,
                                           const QString& gateway_token = QString());

    // --- Runtime environment --------------------------------------------------------
    // The full environment for a process of the instance (or, with an empty path, the
    // runtimes, sources and fixed variables only). Rewrites the Node.js tool wrappers
    // of the instance. Throws when the wrappers cannot be written.
    static QProcessEnvironment get_runtime_env(const QString& instance_path = QString(),
                                               const QString& instance_name = QString());

    // Path of node, pnpm, corepack, ... in the runtime that env names. Throws ToolNotFoundError
    // "<tool> not found in configured runtime Node environment"; never searches PATH.
    static QString resolve_runtime_tool(const QProcessEnvironment& env, const QString& tool_name);

    // Content of a Node.js tool wrapper script.
    static QByteArray wrapper_script(const QString& node_program, const QString& script);

    // The process-wide lock that serialises every read-modify-write of an env file.
    // Other writers of .env.local files take it too.
    static std::mutex& env_file_lock();
};

}  // namespace vintrell
