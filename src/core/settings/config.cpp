#include "core/settings/config.h"

#include "core/settings/private_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace vintrell {

const QString Config::APP_NAME = QStringLiteral("Vintrell Launcher");

namespace {

std::mutex& settings_lock() {
    static std::mutex lock;
    return lock;
}

std::mutex& base_dir_lock() {
    static std::mutex lock;
    return lock;
}

QString& base_dir_storage() {
    static QString dir;
    return dir;
}

// Parses config.json; empty optional when absent, unreadable, invalid, nested too deeply
// or not an object.
std::optional<json> read_config_object(const QString& path) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    std::optional<json> doc = json_text::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!doc || !doc->is_object()) return std::nullopt;
    return doc;
}

// Who hears of a settings file kept aside, and the notices nobody has heard yet.
struct KeptAside {
    std::mutex lock;
    Config::KeptAsideHandler handler;
    QStringList pending;
};

KeptAside& kept_aside() {
    static KeptAside instance;
    return instance;
}

// Called under the notice lock, so that a handler being removed is never called afterwards.
void announce_kept_aside(const QString& path) {
    KeptAside& k = kept_aside();
    std::lock_guard locker(k.lock);
    if (k.handler)
        k.handler(path);
    else
        k.pending.append(path);
}

// Moves a settings file that exists but cannot be used to "config.json.broken-<date>_<time>"
// (a number added when that name is taken); gives the new path, empty when it could not be moved.
QString keep_aside(const QString& path) {
    const QString base = path + QStringLiteral(".broken-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = base + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, aside) ? aside : QString();
}

// Whether the text of a JSON number stands for zero: all digits before any exponent are 0.
bool number_text_is_zero(const std::string& text) {
    for (const char c : text) {
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return false;
    }
    return true;
}

}  // namespace

QString Config::BASE_DIR() {
    std::lock_guard locker(base_dir_lock());
    QString& dir = base_dir_storage();
    if (dir.isEmpty()) dir = QDir::currentPath();
    // Announced at the first use, whether the entry point fixed the directory or not.
    static bool announced = false;
    if (!announced) {
        announced = true;
        std::printf("Base Dir: %s\n", qPrintable(QDir::toNativeSeparators(dir)));
        std::fflush(stdout);
    }
    return dir;
}

void Config::set_base_dir(const QString& dir) {
    std::lock_guard locker(base_dir_lock());
    base_dir_storage() = QDir(dir).absolutePath();
}

QString Config::INSTANCES_DIR() { return BASE_DIR() + QStringLiteral("/instance"); }
QString Config::LOGS_DIR() { return BASE_DIR() + QStringLiteral("/logs"); }
QString Config::CONFIG_FILE() { return BASE_DIR() + QStringLiteral("/config.json"); }

json Config::get_setting(const std::string& key, const json& default_value) {
    std::lock_guard locker(settings_lock());
    const std::optional<json> doc = read_config_object(CONFIG_FILE());
    if (!doc) return default_value;
    const auto it = doc->find(key);
    return it == doc->end() ? default_value : *it;
}

void Config::set_setting(const std::string& key, const json& value) {
    QString kept;
    {
        std::lock_guard locker(settings_lock());
        const QString path = CONFIG_FILE();
        std::optional<json> current = read_config_object(path);
        const QFileInfo existing(path);
        // An empty file (a write cut short) holds nothing worth keeping.
        // Only a file is kept aside: anything else in its place (a directory) makes the write fail.
        if (!current && (existing.isSymLink() || (existing.isFile() && existing.size() > 0))) {
            // A file that cannot be read is the user's only copy of the settings: it is kept,
            // never replaced. When even that fails, nothing is written.
            kept = keep_aside(path);
            if (kept.isEmpty())
                throw std::runtime_error("Cannot write " + to_std(path) +
                                         ": the unreadable settings file cannot be moved aside");
        }
        json doc = current.value_or(json::object());
        doc[key] = value;

        if (!QDir().mkpath(BASE_DIR()))
            throw std::runtime_error("Cannot create the base directory: " + to_std(BASE_DIR()));
        // Written to a new owner-only file that replaces config.json only once complete.
        private_files::write_file(path, serialize(doc));
    }
    if (!kept.isEmpty()) announce_kept_aside(kept);
}

void Config::set_kept_aside_handler(KeptAsideHandler handler) {
    KeptAside& k = kept_aside();
    std::lock_guard locker(k.lock);
    k.handler = std::move(handler);
    if (!k.handler) return;
    for (const QString& path : std::as_const(k.pending)) k.handler(path);
    k.pending.clear();
}

QByteArray Config::serialize(const json& value) {
    QByteArray out = QByteArray::fromStdString(json_text::dump(value, 4, true));
#ifdef Q_OS_WIN
    out.replace("\n", "\r\n");
#endif
    return out;
}

QString Config::get_string(const std::string& key, const QString& default_value) {
    const json value = get_setting(key);
    return value.is_string() ? from_std(value.get<std::string>()) : default_value;
}

bool Config::get_bool(const std::string& key, bool default_value) {
    const json value = get_setting(key, json(json::value_t::discarded));
    return value.is_discarded() ? default_value : json_truthy(value);
}

QString Config::get_language() { return get_string("language", QStringLiteral("zh")); }

void Config::set_language(const QString& lang) { set_setting("language", to_std(lang)); }

void Config::ensure_dirs() {
    QDir().mkpath(INSTANCES_DIR());
    // Logs and terminal scripts can show the instances' secrets: owner only.
    private_files::make_private_dir(LOGS_DIR());
}

QString Config::get_instance_path(const QString& instance_name) {
    return INSTANCES_DIR() + QLatin1Char('/') + instance_name;
}

QString Config::get_log_file(const QString& instance_name) {
    return LOGS_DIR() + QLatin1Char('/') + instance_name + QStringLiteral(".log");
}

bool json_truthy(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return false;
    case json::value_t::boolean: return value.get<bool>();
    case json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case json::value_t::number_float: return value.get<double>() != 0.0;
    case json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return !value.empty();
    case json::value_t::binary:
        if (const auto raw = json_text::raw_number_text(value)) return !number_text_is_zero(*raw);
        return true;
    default: return true;
    }
}

}  // namespace vintrell
