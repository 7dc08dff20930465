// Creating an instance: copy, Node.js check, environment, packages, builds, onboarding
// and the default configuration.
#include "core/instances/install_manager.h"

#include "core/instances/install_internal.h"
#include "core/instances/instance_config_document.h"
#include "core/instances/instance_name.h"
#include "core/instances/vintrell_cli.h"
#include "core/platform/file_ops.h"
#include "core/platform/run_process.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "core/settings/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace vintrell {

// Info messages in this category are off by default because the threshold is QtWarningMsg; they
// show only when logging rules enable them.
Q_LOGGING_CATEGORY(lc_install, "vintrell.install_manager", QtWarningMsg)

std::unique_ptr<QFile> open_instance_log(const QString& path) {
    // Opening a file for writing does not create its directory, so the directory is made first; if
    // mkpath fails, the open below reports the error.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Append keeps the text of earlier runs in the same log, and Text mode turns line ends into
    // the platform's.
    auto log = std::make_unique<QFile>(path);
    if (!log->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        throw std::runtime_error("Cannot open the log file " + to_std(path) + ": " + to_std(log->errorString()));
    return log;
}

// A new instance is copied from the directory of the default downloaded Vintrell runtime; this
// throws when no default is set or that path is not a directory.
QString default_release_source_dir() {
    RuntimeManager runtimes;
    const std::optional<QString> version = runtimes.get_default_version(RuntimeManager::SOFTWARE_VINTRELL);
    if (!version || version->isEmpty())
        throw std::runtime_error("No Vintrell runtime downloaded. Please download it from Dependencies tab.");
    const QString source = runtimes.get_runtime_path(RuntimeManager::SOFTWARE_VINTRELL, *version);
    if (!QFileInfo(source).isDir()) throw std::runtime_error("Vintrell source path not found: " + to_std(source));
    return source;
}

void remove_instance_dir(const QString& path) {
    // exists() follows links, so a dangling symlink also needs the isSymLink test, both here and
    // after the removal.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return;
    file_ops::remove_tree_with_retries(path);
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        throw std::runtime_error("Cannot remove " + to_std(QDir::toNativeSeparators(path)) +
                                 ": some entries could not be deleted");
}

// Example: "v1.2.3-beta" loses its leading v's and everything from the first '-', then splits into
// {1,2,3}. Non-digits inside a part are dropped ("20x" gives 20). Missing or digit-less parts stay
// 0 ("22" gives {22,0,0}). At most 18 digits are kept, so the value fits a long long.
std::array<long long, 3> InstallManager::version_triple(const QString& version) {
    std::array<long long, 3> triple{0, 0, 0};
    QString text = version.trimmed();
    while (text.startsWith(QLatin1Char('v'))) text.remove(0, 1);
    text = text.section(QLatin1Char('-'), 0, 0);
    const QStringList parts = text.split(QLatin1Char('.'));
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        QString digits;
        for (const QChar c : parts.at(i))
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
        bool ok = false;
        const long long value = digits.left(18).toLongLong(&ok);
        triple[static_cast<size_t>(i)] = ok ? value : 0;
    }
    return triple;
}

// Takes the first ">=" lower bound in engines.node of package.json and pads it to three parts, so
// ">=22.12" gives "22.12.0". A missing file, a parse error, a wrong type or a range without ">="
// (such as "^20.0.0") gives DEFAULT_REQUIRED_NODE.
QString InstallManager::required_node_version(const QString& instance_path) {
    const QString fallback = QString::fromLatin1(DEFAULT_REQUIRED_NODE);
    QFile file(QDir(instance_path).filePath(QStringLiteral("package.json")));
    if (!file.open(QIODevice::ReadOnly)) return fallback;
    const QByteArray bytes = file.readAll();
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing.
    const json package = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (package.is_discarded() || !package.is_object()) return fallback;
    const auto engines = package.find("engines");
    if (engines == package.end() || !engines->is_object()) return fallback;
    const auto node = engines->find("node");
    if (node == engines->end() || !node->is_string()) return fallback;
    const QString range = from_std(node->get<std::string>());
    static const QRegularExpression bound(QStringLiteral(">=\\s*v?([0-9]+(?:\\.[0-9]+){0,2})"));
    const QRegularExpressionMatch match = bound.match(range);
    if (!match.hasMatch()) return fallback;
    QStringList groups = match.captured(1).split(QLatin1Char('.'));
    while (groups.size() < 3) groups.append(QStringLiteral("0"));
    return groups.join(QLatin1Char('.'));
}

// std::array compares element by element, so {22,1,0} > {20,9,9}. Nothing is installed when the
// highest installed version already meets the bound.
void InstallManager::ensure_node_runtime(const QString& instance_path) {
    const QString required = required_node_version(instance_path);
    const auto required_triple = version_triple(required);
    RuntimeManager runtimes;

    std::optional<std::array<long long, 3>> current;
    for (const VersionEntry& entry : runtimes.get_installed_versions(RuntimeManager::SOFTWARE_NODE)) {
        if (entry.version.isEmpty()) continue;
        const auto triple = version_triple(entry.version);
        if (!current || triple > *current) current = triple;
    }
    if (current && *current >= required_triple) return;

    VersionList available = runtimes.get_available_versions(RuntimeManager::SOFTWARE_NODE);
    // The list is sorted newest first, so find_if picks the highest version that meets the bound.
    // stable_sort keeps entries with equal triples in their listed order.
    std::stable_sort(available.begin(), available.end(), [](const VersionEntry& a, const VersionEntry& b) {
        return version_triple(a.version) > version_triple(b.version);
    });
    const auto chosen = std::find_if(available.begin(), available.end(), [&](const VersionEntry& entry) {
        return version_triple(entry.version) >= required_triple;
    });
    if (chosen == available.end())
        throw std::runtime_error("No available Node runtime satisfies >= " + to_std(required));
    qCInfo(lc_install).noquote() << "Installing Node runtime" << chosen->version
                                 << QStringLiteral("(required >= %1)").arg(required);
    runtimes.install_version(RuntimeManager::SOFTWARE_NODE, chosen->version);
}

void InstallManager::run_onboard_non_interactive(const QString& instance_path, const QString& instance_name,
                                                 int instance_port, QFile* log_stream) {
    qCInfo(lc_install).noquote() << "Running non-interactive onboard in" << instance_path;
    const QProcessEnvironment env = get_runtime_env(instance_path, instance_name);
    const QString node = resolve_runtime_tool(env, QStringLiteral("node"));
    const QString token = get_instance_gateway_token(instance_path, instance_name);
    // The token stays out of failure texts, which reach the log and the user.
    run_process_checked(node, VintrellCli::onboard_args(token, instance_port), instance_path, env, log_stream, {token});
    // Flushes the log so everything written during onboarding is on disk before the next step.
    if (log_stream) log_stream->flush();
}

void InstallManager::apply_default_vintrell_config(const QString& instance_path) {
    const QString path = InstanceConfigDocument::document_path(instance_path);
    try {
        InstanceConfigDocument::edit(path, [](json& document) { InstanceConfigDocument::apply_default_config(document); });
    } catch (const std::exception& e) {
        // A broken document is reported as such; write failures keep their own text.
        if (InstanceConfigDocument::load_document(path).failed())
            throw std::runtime_error(std::string("Failed to parse Vintrell config: ") + e.what());
        // A plain rethrow keeps the original exception and its text.
        throw;
    }
}

// Checks the name, makes the config directories and refuses a target that exists, even as a
// dangling link. It then copies the release without node_modules and .env and restricts the
// directory to its owner. After the copy, any failure removes the target before the error goes on
// to the caller. Returns the instance path.
QString InstallManager::complete_install(const QString& instance_name, int instance_port, const QString& gateway_token) {
    check_instance_name(instance_name);
    Config::ensure_dirs();
    const QString target = Config::get_instance_path(instance_name);
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        throw std::runtime_error("Instance " + to_std(instance_name) + " already exists.");
    const QString source = default_release_source_dir();
    qCInfo(lc_install).noquote() << "Creating instance" << instance_name << "from" << source;

    try {
        file_ops::copy_tree(source, target, {QStringLiteral("node_modules"), QStringLiteral(".env")});
        // The release holds no secret yet; from here on the directory does.
        if (!private_files::make_private_dir(target))
            throw std::runtime_error("Cannot restrict " + to_std(QDir::toNativeSeparators(target)) + " to its owner");
    } catch (...) {
        // Errors from this cleanup are swallowed, so the copy or permission error is the one that
        // propagates.
        try {
            remove_instance_dir(target);
        } catch (...) {
        }
        throw;
    }

    std::unique_ptr<QFile> log;
    try {
        log = open_instance_log(Config::get_log_file(instance_name));
    } catch (...) {
        // The half-made instance is removed before the log error is rethrown.
        remove_instance_dir(target);
        throw;
    }

    try {
        // The blank line separates this run from earlier runs appended to the same log.
        log->write("\n");
        write_log_line(log.get(), QStringLiteral("===== Instance bootstrap started ====="));
        // Node is installed first because the later steps run tools from the runtime environment.
        // The default configuration is merged last, after onboarding, into whatever document
        // exists at that point; a missing document is treated as empty.
        ensure_node_runtime(target);
        setup_instance_environment(target, instance_name, instance_port, gateway_token);
        // The patch runs only when the setting is true; it defaults to false.
        if (Config::get_bool("windows_a2ui_patch", false)) apply_windows_a2ui_patch(target, log.get());
        install_dependencies(target, instance_name, log.get());
        build_backend(target, instance_name, log.get());
        build_frontend(target, instance_name, log.get());
        run_onboard_non_interactive(target, instance_name, instance_port, log.get());
        apply_default_vintrell_config(target);
        write_log_line(log.get(), QStringLiteral("===== Instance bootstrap completed ====="));
        qCInfo(lc_install).noquote() << "Installation of" << instance_name << "complete.";
        return target;
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        write_log_line(log.get(), QStringLiteral("Installation failed: ") + text);
        qCCritical(lc_install).noquote() << "Installation failed, cleaning up:" << text;
        // The log is closed and holds the failure line before the cleanup starts.
        log->close();
        // A failed removal is what reaches the caller; the log keeps the first failure.
        remove_instance_dir(target);
        throw;
    }
}

}  // namespace vintrell
