/*
 * Keeps an instance's .env.local file and builds the process environment used to run the
 * instance's Node, Python and uv tools. The editing calls (set, delete, setup) hold one
 * process-wide mutex and read strictly, throwing on an unreadable or non-UTF-8 file rather than
 * overwriting it. The reading calls treat any read failure as a missing file. Each line is
 * classified as an entry or not, so edits keep comments, blank lines and unrelated entries where
 * they stand. get_runtime_env puts runtime directories and generated wrapper scripts at the front
 * of PATH, overlays the file's entries and then sets the profile, home and token variables, and
 * resolve_runtime_tool finds a tool through the directories that environment records.
 */
#include "core/instances/instance_env.h"

#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "core/settings/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <mutex>

namespace vintrell {

// A file name relative to the instance directory.
const QString InstanceEnv::ENV_FILE_NAME = QStringLiteral(".env.local");
// Relative to the instance directory; make_wrappers resolves it against the instance path.
const QString InstanceEnv::WRAPPER_DIR = QStringLiteral(".vintrell/runtime-bin");

namespace {

// setup_instance_environment drops these keys wherever they appear and writes them again at the
// end of the file.
const char* const MANAGED_KEYS[] = {"VINTRELL_PROFILE", "QUILLBAX_PROFILE", "VINTRELL_HOME", "VINTRELL_PORT",
                                    "VINTRELL_GATEWAY_TOKEN"};

#ifdef Q_OS_WIN
constexpr QChar PATH_SEPARATOR = QLatin1Char(';');
#else
constexpr QChar PATH_SEPARATOR = QLatin1Char(':');
#endif

struct WrapperRow {
    const char* name;
    const char* script;
};

// Each script path is relative to the Node root, the parent of the directory that holds node. Rows
// whose script is missing get no wrapper.
const WrapperRow WRAPPERS[] = {
    {"npm", "lib/node_modules/npm/bin/npm-cli.js"},
    {"npx", "lib/node_modules/npm/bin/npx-cli.js"},
    {"corepack", "lib/node_modules/corepack/dist/corepack.js"},
    {"pnpm", "lib/node_modules/corepack/dist/pnpm.js"},
    {"pnpx", "lib/node_modules/corepack/dist/pnpx.js"},
    {"yarn", "lib/node_modules/corepack/dist/yarn.js"},
    {"yarnpkg", "lib/node_modules/corepack/dist/yarnpkg.js"},
};

// One line of an environment file, classified.
struct EnvLine {
    QString text;   // the line as it stands in the file
    // True only for a line that is not blank, not a comment and holds '='.
    bool entry = false;
    QString key;    // trimmed key of an entry line
    QString value;  // trimmed raw value of an entry line
};

// Example: "  PORT = 8080 " gives key "PORT" and value "8080", while "# x=1" and "abc" are not
// entries. Quotes stay in the value, and "=x" gives an empty key, which the readers skip.
EnvLine classify(const QString& line) {
    EnvLine out;
    out.text = line;
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) return out;
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq < 0) return out;
    out.entry = true;
    out.key = trimmed.left(eq).trimmed();
    out.value = trimmed.mid(eq + 1).trimmed();
    return out;
}

// Splits at LF, CR LF or CR; a final line break does not open another line.
QStringList split_lines(const QString& text) {
    // Example: "a\r\nb\rc\n" gives ["a","b","c"]. An empty line in the middle stays, and "a\n\n"
    // gives ["a",""].
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines.append(current);
            current.clear();
            // Skipping the LF makes CR LF count as one line break.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
        } else {
            current.append(c);
        }
    }
    // Text after the last break becomes the final line; a trailing break adds nothing.
    if (!current.isEmpty()) lines.append(current);
    return lines;
}

// Whether text holds a line break or NUL, which cannot stand in one line of the file.
bool breaks_line(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR are rejected along with CR, LF and NUL.
        if (u == u'\n' || u == u'\r' || u == u'\0' || u == 0x85 || u == 0x2028 || u == 0x2029) return true;
    }
    return false;
}

QString env_file_path(const QString& instance_path) {
    return QDir(instance_path).filePath(InstanceEnv::ENV_FILE_NAME);
}

// Reads and decodes the file. Missing file: empty optional. Unreadable or not UTF-8: throws.
std::optional<QStringList> read_lines_strict(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot read " + to_std(path) + ": " + to_std(file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll reports a failure only through error(), so it is checked after the read.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("Cannot read " + to_std(path) + ": " + to_std(file.errorString()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // A stateless decoder flags any invalid byte sequence through hasError.
    if (decoder.hasError())
        throw std::runtime_error("Cannot read " + to_std(path) + ": the file is not valid UTF-8 text");
    // The byte order mark is dropped so it does not become part of the first key.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return split_lines(text);
}

// Reader form: any failure counts as a missing file.
std::optional<QStringList> read_lines_lenient(const QString& path) {
    try {
        return read_lines_strict(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void write_lines(const QString& path, const QStringList& lines) {
    QString text = lines.join(QLatin1Char('\n'));
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    text.truncate(end);
    text.append(QLatin1Char('\n'));
#ifdef Q_OS_WIN
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
#endif
    // It holds the gateway token: owner-only from the moment it exists, and so is the
    // instance directory around it.
    private_files::make_private_dir(QFileInfo(path).absolutePath());
    private_files::write_file(path, text.toUtf8());
}

// Strips every leading and trailing c. Example: "\"x\"" with '"' gives x. Only one character is
// stripped per call, so the caller chains two calls.
QString strip_chars(QString value, QChar c) {
    qsizetype start = 0;
    qsizetype end = value.size();
    while (start < end && value.at(start) == c) ++start;
    while (end > start && value.at(end - 1) == c) --end;
    return value.mid(start, end - start);
}

// Accepts an optional sign followed by ASCII digits, within 1..65535. "+80" gives 80, while "-1",
// "0", "8080x" and digit strings too long for toLongLong give nullopt.
std::optional<int> parse_port(const QString& text) {
    QString digits = text;
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) digits.remove(0, 1);
    if (digits.isEmpty()) return std::nullopt;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < 1 || value > 65535) return std::nullopt;
    return static_cast<int>(value);
}

// A setting that is not a string gives an empty text.
QString setting_text(const std::string& key) {
    const json value = Config::get_setting(key);
    return value.is_string() ? from_std(value.get<std::string>()).trimmed() : QString();
}

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// Directory that holds the program file of the default version of a software, or empty.
QString runtime_bin_dir(const RuntimeManager& manager, const QString& software) {
    const std::optional<QString> version = manager.get_default_version(software);
    if (!version || version->isEmpty()) return QString();
    const QString program = manager.get_executable_path(software, *version);
    return QFileInfo(program).absolutePath();
}

// Writes the Node.js tool wrappers; empty when the runtime has no plain `node` program.
QString make_wrappers(const QString& instance_path, const QString& node_bin) {
    const QString node_program = QDir(node_bin).filePath(QStringLiteral("node"));
    if (!QFileInfo(node_program).isFile()) return QString();
    const QString wrapper_dir = QDir(instance_path).absoluteFilePath(InstanceEnv::WRAPPER_DIR);
    if (!QDir().mkpath(wrapper_dir))
        throw std::runtime_error("Cannot create " + to_std(wrapper_dir));
    // The Node root is the parent of the bin directory; the script paths in WRAPPERS are relative
    // to it.
    const QString node_root = QFileInfo(node_bin).absolutePath();
    for (const WrapperRow& row : WRAPPERS) {
        const QString script = QDir(node_root).filePath(QLatin1String(row.script));
        if (!QFileInfo(script).isFile()) continue;
        const QString wrapper = QDir(wrapper_dir).filePath(QLatin1String(row.name));
        QFile file(wrapper);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(InstanceEnv::wrapper_script(node_program, script)) < 0 || !file.flush())
            throw std::runtime_error("Cannot write " + to_std(wrapper) + ": " + to_std(file.errorString()));
        file.close();
        // Owner read, write and execute; read and execute for group and others (0755).
        if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                 QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
            throw std::runtime_error("Cannot set the permissions of " + to_std(wrapper));
    }
    return wrapper_dir;
}

}  // namespace

// One function-local mutex covers every instance's file. std::mutex is not recursive, so code that
// holds it must call only functions that do not take it.
std::mutex& InstanceEnv::env_file_lock() {
    static std::mutex lock;
    return lock;
}

// Values have surrounding quotes stripped. A repeated key keeps the place of its first line and
// takes the value of its last: "A=1","B=2","A=3" gives [(A,3),(B,2)].
EnvEntries InstanceEnv::get_instance_env_entries(const QString& instance_path) {
    EnvEntries entries;
    const std::optional<QStringList> lines = read_lines_lenient(env_file_path(instance_path));
    if (!lines) return entries;
    for (const QString& line : *lines) {
        const EnvLine parsed = classify(line);
        if (!parsed.entry || parsed.key.isEmpty()) continue;
        const QString value = strip_chars(strip_chars(parsed.value, QLatin1Char('"')), QLatin1Char('\''));
        bool found = false;
        for (auto& entry : entries) {
            if (entry.first == parsed.key) {
                entry.second = value;
                found = true;
                break;
            }
        }
        if (!found) entries.append({parsed.key, value});
    }
    return entries;
}

// A linear search that returns the first match.
std::optional<QString> InstanceEnv::env_entry_value(const EnvEntries& entries, const QString& key) {
    for (const auto& entry : entries)
        if (entry.first == key) return entry.second;
    return std::nullopt;
}

// Returns the first line with the key, raw, with quotes left in. An empty value counts as absent.
std::optional<QString> InstanceEnv::get_instance_env_value(const QString& instance_path, const QString& key) {
    const std::optional<QStringList> lines = read_lines_lenient(env_file_path(instance_path));
    if (!lines) return std::nullopt;
    for (const QString& line : *lines) {
        const EnvLine parsed = classify(line);
        if (parsed.entry && parsed.key == key)
            return parsed.value.isEmpty() ? std::nullopt : std::optional<QString>(parsed.value);
    }
    return std::nullopt;
}

// Replaces the first line with the key in place, drops later duplicates and appends the entry when
// the key is absent. A missing file becomes a file with this one line.
void InstanceEnv::set_instance_env_entry(const QString& instance_path, const QString& key, const QString& value) {
    const QString normalized = key.trimmed();
    if (normalized.isEmpty() || normalized.contains(QLatin1Char('=')) || breaks_line(normalized))
        throw std::runtime_error("Invalid environment variable key");
    // A line break would start an entry of its own: a value could set the token or the port.
    if (breaks_line(value)) throw std::runtime_error("Invalid environment variable value");
    std::lock_guard locker(env_file_lock());
    const QString path = env_file_path(instance_path);
    const QStringList lines = read_lines_strict(path).value_or(QStringList());
    QStringList out;
    bool replaced = false;
    for (const QString& line : lines) {
        const EnvLine parsed = classify(line);
        if (parsed.entry && parsed.key == normalized) {
            if (!replaced) out.append(normalized + QLatin1Char('=') + value);
            replaced = true;
            continue;
        }
        out.append(line);
    }
    if (!replaced) out.append(normalized + QLatin1Char('=') + value);
    write_lines(path, out);
}

void InstanceEnv::delete_instance_env_entry(const QString& instance_path, const QString& key) {
    const QString normalized = key.trimmed();
    // An empty key changes nothing, and neither does a missing file.
    if (normalized.isEmpty()) return;
    std::lock_guard locker(env_file_lock());
    const QString path = env_file_path(instance_path);
    const std::optional<QStringList> lines = read_lines_strict(path);
    if (!lines) return;
    QStringList out;
    for (const QString& line : *lines) {
        const EnvLine parsed = classify(line);
        // Every line with the key is removed, not only the first.
        if (parsed.entry && parsed.key == normalized) continue;
        out.append(line);
    }
    write_lines(path, out);
}

// The first VINTRELL_PORT line decides. An invalid value gives default_port; later lines are not
// consulted.
int InstanceEnv::get_instance_port(const QString& instance_path, int default_port) {
    const std::optional<QStringList> lines = read_lines_lenient(env_file_path(instance_path));
    if (!lines) return default_port;
    for (const QString& line : *lines) {
        const EnvLine parsed = classify(line);
        if (parsed.entry && parsed.key == QLatin1String("VINTRELL_PORT"))
            return parse_port(parsed.value).value_or(default_port);
    }
    return default_port;
}

// Keeps only ASCII letters, digits, '_' and '-', falling back to "instance" when nothing is left.
// The 24 random bytes encode to 32 base64url characters, so "My Bot!" gives "MyBot-" followed by
// 32 characters.
QString InstanceEnv::generate_gateway_token(const QString& instance_name) {
    QString safe;
    for (const QChar c : instance_name) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-')
            safe.append(c);
    }
    if (safe.isEmpty()) safe = QStringLiteral("instance");
    QByteArray random(24, Qt::Uninitialized);
    // The system generator draws from the operating system's random source.
    QRandomGenerator::system()->generate(random.begin(), random.end());
    const QByteArray encoded =
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return safe + QLatin1Char('-') + QString::fromLatin1(encoded);
}

// The order is the file's VINTRELL_GATEWAY_TOKEN, then the settings vintrell_gateway_token and
// gateway_token, then a fresh token. A fresh token is returned only and is not stored here.
QString InstanceEnv::get_instance_gateway_token(const QString& instance_path, const QString& instance_name) {
    if (const auto token = get_instance_env_value(instance_path, QStringLiteral("VINTRELL_GATEWAY_TOKEN")))
        return *token;
    for (const char* key : {"vintrell_gateway_token", "gateway_token"}) {
        const QString value = setting_text(key);
        if (!value.isEmpty()) return value;
    }
    return generate_gateway_token(instance_name);
}

void InstanceEnv::setup_instance_environment(const QString& instance_path, const QString& instance_name,
                                             std::optional<int> instance_port, const QString& gateway_token) {
    // The lock covers the whole read-change-write. get_instance_port and
    // get_instance_gateway_token read without taking it, which the non-recursive mutex requires.
    std::lock_guard locker(env_file_lock());
    const int port = instance_port ? *instance_port : get_instance_port(instance_path);
    const QString token =
        gateway_token.isEmpty() ? get_instance_gateway_token(instance_path, instance_name) : gateway_token;
    const QString path = env_file_path(instance_path);
    const QStringList lines = read_lines_strict(path).value_or(QStringList());
    QStringList out;
    for (const QString& line : lines) {
        const EnvLine parsed = classify(line);
        bool managed = false;
        if (parsed.entry)
            for (const char* key : MANAGED_KEYS)
                if (parsed.key == QLatin1String(key)) managed = true;
        // All other lines keep their order; the five managed lines always end the file in a fixed
        // order.
        if (!managed) out.append(line);
    }
    out.append(QStringLiteral("VINTRELL_PROFILE=") + instance_name);
    out.append(QStringLiteral("QUILLBAX_PROFILE=") + instance_name);
    out.append(QStringLiteral("VINTRELL_HOME=") + native(QDir(instance_path).absolutePath()));
    out.append(QStringLiteral("VINTRELL_PORT=") + QString::number(port));
    out.append(QStringLiteral("VINTRELL_GATEWAY_TOKEN=") + token);
    write_lines(path, out);
}

// An sh script that runs node on the script, with both paths in double quotes. "$@" passes every
// argument through unchanged.
QByteArray InstanceEnv::wrapper_script(const QString& node_program, const QString& script) {
    return QByteArrayLiteral("#!/bin/sh\nexec \"") + node_program.toUtf8() + "\" \"" + script.toUtf8() +
           "\" \"$@\"\n";
}

QProcessEnvironment InstanceEnv::get_runtime_env(const QString& instance_path, const QString& instance_name) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const bool has_instance = !instance_path.isEmpty();
    const QString home = has_instance ? QDir(instance_path).absolutePath() : QString();

    RuntimeManager runtimes;
    const QString python_bin = runtime_bin_dir(runtimes, RuntimeManager::SOFTWARE_PYTHON);
    const QString node_bin = runtime_bin_dir(runtimes, RuntimeManager::SOFTWARE_NODE);
    const QString uv_bin = runtime_bin_dir(runtimes, RuntimeManager::SOFTWARE_UV);

    QStringList dirs;
    QString wrapper_dir;
    // The resulting PATH order is Python, wrappers, Node bin and uv, followed by the old PATH.
    if (!python_bin.isEmpty()) dirs.append(native(python_bin));
    if (!node_bin.isEmpty()) {
        // Wrappers are written inside the instance, so they exist only when an instance path is
        // given.
        if (has_instance) wrapper_dir = make_wrappers(home, node_bin);
        if (!wrapper_dir.isEmpty()) dirs.append(native(wrapper_dir));
        dirs.append(native(node_bin));
    }
    if (!uv_bin.isEmpty()) dirs.append(native(uv_bin));
    if (!dirs.isEmpty())
        env.insert(QStringLiteral("PATH"),
                   dirs.join(PATH_SEPARATOR) + PATH_SEPARATOR + env.value(QStringLiteral("PATH")));

    if (has_instance) {
        const QString bin = QDir(home).filePath(QStringLiteral("node_modules/.bin"));
        // node_modules/.bin is prepended last, so it comes first in PATH.
        if (QFileInfo::exists(bin))
            env.insert(QStringLiteral("PATH"), native(bin) + PATH_SEPARATOR + env.value(QStringLiteral("PATH")));
        // The file's entries override the system environment, but the registry, CI, runtime and
        // profile values set below override them in turn.
        for (const auto& entry : get_instance_env_entries(home)) env.insert(entry.first, entry.second);
    }

    const QString registry = setting_text("npm_registry");
    if (!registry.isEmpty())
        for (const char* key : {"npm_config_registry", "NPM_CONFIG_REGISTRY", "pnpm_config_registry",
                                "PNPM_CONFIG_REGISTRY", "COREPACK_NPM_REGISTRY"})
            env.insert(QLatin1String(key), registry);

    QString mirror = setting_text("node_mirror");
    while (mirror.endsWith(QLatin1Char('/'))) mirror.chop(1);
    if (!mirror.isEmpty()) {
        env.insert(QStringLiteral("NODEJS_ORG_MIRROR"), mirror);
        env.insert(QStringLiteral("NVM_NODEJS_ORG_MIRROR"), mirror);
    }

    // These prompt and CI settings keep package tools from waiting for input.
    env.insert(QStringLiteral("COREPACK_ENABLE_DOWNLOAD_PROMPT"), QStringLiteral("0"));
    env.insert(QStringLiteral("CI"), QStringLiteral("1"));
    // corepack checks the signature of the pnpm it downloads; nothing here turns that off.
    env.remove(QStringLiteral("COREPACK_INTEGRITY_KEYS"));
    env.insert(QStringLiteral("COREPACK_DEFAULT_TO_LATEST"), QStringLiteral("0"));

    if (!node_bin.isEmpty()) {
        env.insert(QStringLiteral("VINTRELL_RUNTIME_NODE_BIN"), native(node_bin));
        if (!wrapper_dir.isEmpty())
            env.insert(QStringLiteral("VINTRELL_RUNTIME_NODE_WRAPPER_BIN"), native(wrapper_dir));
    }
    if (!python_bin.isEmpty()) env.insert(QStringLiteral("VINTRELL_RUNTIME_PYTHON_BIN"), native(python_bin));
    if (!uv_bin.isEmpty()) env.insert(QStringLiteral("VINTRELL_RUNTIME_UV_BIN"), native(uv_bin));

    if (!instance_name.isEmpty()) {
        env.insert(QStringLiteral("VINTRELL_PROFILE"), instance_name);
        env.insert(QStringLiteral("QUILLBAX_PROFILE"), instance_name);
    }
    if (has_instance) {
        env.insert(QStringLiteral("VINTRELL_HOME"), native(home));
        // Without a name, the directory name is used; it matters only as the prefix of a freshly
        // generated token.
        const QString name = instance_name.isEmpty() ? QFileInfo(home).fileName() : instance_name;
        env.insert(QStringLiteral("VINTRELL_GATEWAY_TOKEN"), get_instance_gateway_token(home, name));
    }
    return env;
}

// Candidates are tried in order: wrapper directory, then the Node bin directory (with .cmd and
// .exe first on Windows), then the plain name. The first one that is an existing file is returned.
// There is no "node" wrapper, so node itself resolves to the bin directory. Nothing found throws
// ToolNotFoundError.
QString InstanceEnv::resolve_runtime_tool(const QProcessEnvironment& env, const QString& tool_name) {
    const QString wrapper_dir = env.value(QStringLiteral("VINTRELL_RUNTIME_NODE_WRAPPER_BIN")).trimmed();
    const QString node_bin = env.value(QStringLiteral("VINTRELL_RUNTIME_NODE_BIN")).trimmed();
    QStringList candidates;
    if (!wrapper_dir.isEmpty()) candidates.append(QDir(wrapper_dir).filePath(tool_name));
    if (!node_bin.isEmpty()) {
        const QDir bin(node_bin);
#ifdef Q_OS_WIN
        candidates.append(bin.filePath(tool_name + QStringLiteral(".cmd")));
        candidates.append(bin.filePath(tool_name + QStringLiteral(".exe")));
#endif
        candidates.append(bin.filePath(tool_name));
    }
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile()) return native(candidate);
    throw ToolNotFoundError(to_std(tool_name) + " not found in configured runtime Node environment");
}

}  // namespace vintrell
