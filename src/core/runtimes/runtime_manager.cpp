/*
 * Keeps the catalogue of runtimes and managed-application releases, and answers where each version
 * lives, which versions are installed and which one is the default. Remote roots and timeouts are
 * process-wide statics: the roots are guarded by one mutex and the timeouts are atomics. Installed
 * versions are found by scanning runtime/<id>-<version> directories. The release list is fetched
 * over HTTP by a static call and then adopted per object by set_fetched_versions, which also
 * writes it to the settings; the constructor reads that cache back through load_cached_tags.
 */
#include "core/runtimes/runtime_manager.h"

#include "core/net/http_client.h"
#include "core/runtimes/runtime_log.h"
#include "core/settings/config.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace vintrell {

Q_LOGGING_CATEGORY(runtime_log, "runtime_manager")

namespace {

// Date text used whenever no real date can be derived; entry_from_cache and tag_date both compare
// against it.
const QString UNKNOWN_DATE = QStringLiteral("Unknown");

// Process-wide remote roots. Every getter and setter takes the one mutex, so a thread never reads
// a half-written QString while another thread replaces it.
struct UrlRoots {
    std::mutex lock;
    QString github_api = QStringLiteral("https://api.github.com");
    QString github_web = QStringLiteral("https://github.com");
    QString node_dist = QStringLiteral("https://nodejs.org/dist");
};

// Function-local static, built on first use, so it exists before any caller reads it, even from
// other statics.
UrlRoots& url_roots() {
    static UrlRoots roots;
    return roots;
}

// The default of 60000 ms applies until set_download_stall_timeout_ms stores another value; the
// value is not range-checked.
std::atomic<int>& stall_timeout() {
    static std::atomic<int> ms{60000};
    return ms;
}

std::atomic<int>& tag_fetch_timeout() {
    static std::atomic<int> ms{20000};
    return ms;
}

// Takes its argument by value and returns the trimmed copy with every trailing slash removed, so "
// <root>//  " becomes "<root>".
QString strip_root(QString root) {
    root = root.trimmed();
    while (root.endsWith(QLatin1Char('/'))) root.chop(1);
    return root;
}

// A settings value read as text: trimmed, trailing "/" removed, empty unless text.
QString source_setting(const char* key) {
    return strip_root(Config::get_string(key));
}

// Built-in downloadable versions, in the order the user sees them.
const VersionList& builtin_versions(const QString& software) {
    // Statics so the returned references stay valid after the call. The third field is `tag`,
    // filled only for Python.
    static const VersionList python = {
        {QStringLiteral("3.10.11"), QStringLiteral("2023-04-05"), QStringLiteral("20230507"), {}, {}},
        {QStringLiteral("3.12.1"), QStringLiteral("2023-12-08"), QStringLiteral("20240107"), {}, {}},
    };
    static const VersionList node = {
        {QStringLiteral("22.22.1"), QStringLiteral("2026-03-05"), {}, {}, {}},
        {QStringLiteral("24.14.0"), QStringLiteral("2026-02-24"), {}, {}, {}},
        {QStringLiteral("25.8.1"), QStringLiteral("2026-03-11"), {}, {}, {}},
    };
    static const VersionList uv = {
        {QStringLiteral("0.10.10"), QStringLiteral("2026-03-13"), {}, {}, {}},
    };
    // Unknown software ids get this empty list, not an exception.
    static const VersionList none;
    if (software == RuntimeManager::SOFTWARE_PYTHON) return python;
    if (software == RuntimeManager::SOFTWARE_NODE) return node;
    if (software == RuntimeManager::SOFTWARE_UV) return uv;
    return none;
}

// Natural sort key: ["1","0"] for "main", ["0","0"] without digits, otherwise
// "0" followed by the runs of digits (leading zeros removed).
QStringList version_key(const QString& version) {
    // The leading "1" outranks the "0" that starts every other key, so "main" sorts above all
    // numbered versions.
    if (version == QLatin1String("main")) return {QStringLiteral("1"), QStringLiteral("0")};
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    QStringList key{QStringLiteral("0")};
    auto it = digits.globalMatch(version);
    while (it.hasNext()) {
        QString run = it.next().captured();
        while (run.size() > 1 && run.startsWith(QLatin1Char('0'))) run.remove(0, 1);
        key.append(run);
    }
    // A text without digits, such as "beta", gets ["0","0"], the same key as "v0".
    if (key.size() == 1) key.append(QStringLiteral("0"));
    return key;
}

// Compares two runs of digits without leading zeros by their numeric value.
int compare_numbers(const QString& a, const QString& b) {
    // With leading zeros gone, a longer run is the larger number: "10" against "9" returns 1
    // without any conversion. Equal lengths fall back to character order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Rebuilds one cached entry. A field that is missing or not a string becomes empty; `tag` and
// `path` always stay empty.
VersionEntry entry_from_cache(const json& item) {
    VersionEntry entry;
    auto text = [&](const char* key) {
        const auto it = item.find(key);
        return it != item.end() && it->is_string() ? from_std(it->get<std::string>()).trimmed() : QString();
    };
    entry.version = text("version");
    entry.date = text("date");
    if (entry.date.isEmpty()) entry.date = UNKNOWN_DATE;
    // A stored date that is empty or "Unknown" is derived again from the version, and may still
    // come out as "Unknown".
    if (entry.date == UNKNOWN_DATE) entry.date = RuntimeManager::tag_date(entry.version);
    entry.url = text("url");
    return entry;
}

}  // namespace

// --- storage and remote roots ---

QString RuntimeManager::ROOT_DIR() { return Config::BASE_DIR(); }
QString RuntimeManager::RUNTIME_BASE_DIR() { return ROOT_DIR() + QStringLiteral("/runtime"); }
QString RuntimeManager::TEMP_DOWNLOAD_DIR() { return RUNTIME_BASE_DIR() + QStringLiteral("/_temp_dl"); }

QString RuntimeManager::GITHUB_API_ROOT() {
    std::lock_guard locker(url_roots().lock);
    return url_roots().github_api;
}

QString RuntimeManager::GITHUB_WEB_ROOT() {
    std::lock_guard locker(url_roots().lock);
    return url_roots().github_web;
}

QString RuntimeManager::NODE_DIST_ROOT() {
    std::lock_guard locker(url_roots().lock);
    return url_roots().node_dist;
}

void RuntimeManager::set_github_api_root(const QString& root) {
    std::lock_guard locker(url_roots().lock);
    url_roots().github_api = strip_root(root);
}

void RuntimeManager::set_github_web_root(const QString& root) {
    std::lock_guard locker(url_roots().lock);
    url_roots().github_web = strip_root(root);
}

void RuntimeManager::set_node_dist_root(const QString& root) {
    std::lock_guard locker(url_roots().lock);
    url_roots().node_dist = strip_root(root);
}

// Restores the same values as the UrlRoots initialisers, so the two must stay in step.
void RuntimeManager::reset_url_roots() {
    std::lock_guard locker(url_roots().lock);
    url_roots().github_api = QStringLiteral("https://api.github.com");
    url_roots().github_web = QStringLiteral("https://github.com");
    url_roots().node_dist = QStringLiteral("https://nodejs.org/dist");
}

int RuntimeManager::download_stall_timeout_ms() { return stall_timeout().load(); }
void RuntimeManager::set_download_stall_timeout_ms(int ms) { stall_timeout().store(ms); }

int RuntimeManager::tag_fetch_timeout_ms() { return tag_fetch_timeout().load(); }
void RuntimeManager::set_tag_fetch_timeout_ms(int ms) { tag_fetch_timeout().store(ms); }

// --- construction ---

RuntimeManager::RuntimeManager() {
    // The runtime directory is created before anything else. Windows and macOS get fixed names;
    // every other system uses the lower-cased kernel type.
    ensure_dirs();
#if defined(Q_OS_WIN)
    os_name_ = QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    os_name_ = QStringLiteral("darwin");
#else
    os_name_ = QSysInfo::kernelType().toLower();
#endif
    machine_name_ = QSysInfo::currentCpuArchitecture().toLower();
    // Fills the release list and its refresh stamp from the settings, so a new object shows the
    // last fetched list without going to the network.
    load_cached_tags();
}

void RuntimeManager::set_platform(const QString& os_name, const QString& machine_name) {
    os_name_ = os_name.toLower();
    machine_name_ = machine_name.toLower();
}

// mkpath also creates missing parents, and its result is ignored; a failure only shows up later
// when the directory is used.
void RuntimeManager::ensure_dirs() const { QDir().mkpath(RUNTIME_BASE_DIR()); }

// --- versions ---

int RuntimeManager::compare_versions(const QString& a, const QString& b) {
    // Example: "v1.10" against "v1.9" gives keys ["0","1","10"] and ["0","1","9"]. At index 2,
    // "10" is longer, so the result is 1.
    const QStringList ka = version_key(a);
    const QStringList kb = version_key(b);
    const qsizetype n = std::min(ka.size(), kb.size());
    for (qsizetype i = 0; i < n; ++i)
        if (const int c = compare_numbers(ka[i], kb[i]); c != 0) return c;
    // When one key is a prefix of the other, the shorter one ranks lower: "1.2" ranks below
    // "1.2.0".
    if (ka.size() == kb.size()) return 0;
    return ka.size() < kb.size() ? -1 : 1;
}

void RuntimeManager::sort_newest_first(VersionList& list) {
    // The comparator tests for greater than zero, which gives a strict ordering. The stable sort
    // keeps texts with equal keys, such as "1.0" and "v1.0", in their input order.
    std::stable_sort(list.begin(), list.end(), [](const VersionEntry& a, const VersionEntry& b) {
        return compare_versions(a.version, b.version) > 0;
    });
}

QString RuntimeManager::tag_date(const QString& tag) {
    QString text = tag.trimmed().toLower();
    // One leading "v" is removed after lower-casing, so "V" prefixes are accepted too.
    if (text.startsWith(QLatin1Char('v'))) text.remove(0, 1);
    // Year, month and day may be separated by ".", "_" or "-", and any suffix after a further
    // separator is ignored. Month and day are padded to two digits in the output.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]{4})[._-]([0-9]{1,2})[._-]([0-9]{1,2})(?:[._-].*)?$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return UNKNOWN_DATE;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // A match that is no real date, such as month 13, still yields "Unknown".
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : UNKNOWN_DATE;
}

// --- download sources ---

QString RuntimeManager::apply_github_proxy(const QString& url) {
    // An empty proxy setting leaves every URL unchanged.
    const QString proxy = source_setting("github_proxy");
    if (proxy.isEmpty()) return url;
    const QString prefix = GITHUB_WEB_ROOT();
    // Only the web host itself: "https://github.com/..." but not "https://github.company.com/...".
    if (url == prefix || url.startsWith(prefix + QLatin1Char('/'))) return proxy + url.mid(prefix.size());
    return url;
}

QString RuntimeManager::node_dist_base() {
    const QString mirror = source_setting("node_mirror");
    // A non-empty mirror setting replaces the configured distribution root entirely.
    return mirror.isEmpty() ? NODE_DIST_ROOT() : mirror;
}

// --- installed versions and defaults ---

QString RuntimeManager::get_runtime_path(const QString& software, const QString& version) const {
    // The name is built from the raw software and version texts, with no checks on them.
    return RUNTIME_BASE_DIR() + QLatin1Char('/') + software + QLatin1Char('-') + version;
}

bool RuntimeManager::is_installed(const QString& software, const QString& version) const {
    // Any existing file or directory at that path counts as installed.
    return QFileInfo::exists(get_runtime_path(software, version));
}

VersionList RuntimeManager::get_installed_versions(const QString& software) const {
    VersionList list;
    const QDir base(RUNTIME_BASE_DIR());
    if (!base.exists()) return list;
    const QString prefix = software + QLatin1Char('-');
    // Hidden directories are listed as well. The name order taken here is replaced by version
    // order at the end.
    const QFileInfoList dirs = base.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo& dir : dirs) {
        if (!dir.fileName().startsWith(prefix)) continue;
        VersionEntry entry;
        entry.version = dir.fileName().mid(prefix.size());
        entry.path = dir.absoluteFilePath();
        // When the marker exists, the date comes from its "date" string. An unreadable file,
        // invalid JSON or a missing field leaves "Unknown"; non-throwing parsing yields a
        // discarded value, which is not an object.
        const QString marker = entry.path + QLatin1Char('/') + QLatin1String(INSTALL_INFO_FILE);
        if (QFileInfo::exists(marker)) {
            entry.date = UNKNOWN_DATE;
            QFile file(marker);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
                if (doc.is_object()) {
                    const auto it = doc.find("date");
                    if (it != doc.end() && it->is_string()) entry.date = from_std(it->get<std::string>());
                }
            }
        } else {
            // A directory without the marker is dated by its last modification time.
            entry.date = dir.lastModified().date().toString(QStringLiteral("yyyy-MM-dd"));
        }
        list.append(entry);
    }
    sort_newest_first(list);
    return list;
}

std::optional<QString> RuntimeManager::get_latest_installed_version(const QString& software) const {
    const VersionList list = get_installed_versions(software);
    if (list.isEmpty()) return std::nullopt;
    // The first entry is the newest because get_installed_versions sorts newest first.
    return list.first().version;
}

std::optional<QString> RuntimeManager::get_configured_default_version(const QString& software) const {
    // The key is the prefix plus the id, for example "default_runtime_node". A configured version
    // that has since been removed counts as none.
    const QString version = Config::get_string(DEFAULT_RUNTIME_KEY_PREFIX + to_std(software)).trimmed();
    if (version.isEmpty() || !is_installed(software, version)) return std::nullopt;
    return version;
}

std::optional<QString> RuntimeManager::get_default_version(const QString& software) const {
    // An installed configured default wins; otherwise the newest installed version is used.
    if (auto configured = get_configured_default_version(software)) return configured;
    return get_latest_installed_version(software);
}

void RuntimeManager::set_default_version(const QString& software, const QString& version) const {
    const QString v = version.trimmed();
    // The version is trimmed before it is checked and stored, so " 1.0 " is saved as "1.0".
    if (v.isEmpty()) throw std::runtime_error("Version cannot be empty");
    if (!is_installed(software, v))
        throw std::runtime_error(to_std(QStringLiteral("%1 %2 is not installed").arg(software, v)));
    Config::set_setting(DEFAULT_RUNTIME_KEY_PREFIX + to_std(software), to_std(v));
}

// --- downloadable versions ---

VersionList RuntimeManager::get_available_versions(const QString& software) const {
    // Returns this object's copy of the release list; other objects do not see each other's
    // fetches.
    if (software == SOFTWARE_VINTRELL) return vintrell_versions_;
    return builtin_versions(software);
}

std::optional<QString> RuntimeManager::get_available_versions_refreshed_at(const QString& software) const {
    if (software != SOFTWARE_VINTRELL || vintrell_refreshed_at_.isEmpty()) return std::nullopt;
    return vintrell_refreshed_at_;
}

void RuntimeManager::refresh_available_versions(const QString& software) {
    if (software != SOFTWARE_VINTRELL) return;
    // The fetch runs before any state changes, so a throwing fetch leaves the list and the stamp
    // as they were.
    set_fetched_versions(software, fetch_available_versions(software));
}

VersionList RuntimeManager::fetch_available_versions(const QString& software) {
    if (software != SOFTWARE_VINTRELL) return builtin_versions(software);
    try {
        return fetch_vintrell_tags();
    } catch (const std::exception& e) {
        qCWarning(runtime_log).noquote() << QStringLiteral("Failed to fetch Vintrell tags: ") + QString::fromUtf8(e.what());
        // Logs the reason and then rethrows the same exception to the caller.
        throw;
    }
}

void RuntimeManager::set_fetched_versions(const QString& software, const VersionList& versions) {
    if (software != SOFTWARE_VINTRELL) return;
    vintrell_versions_ = versions;
    vintrell_refreshed_at_ = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));

    // Only version, date and url are stored, which are the fields entry_from_cache reads back.
    json stored = json::array();
    for (const VersionEntry& entry : vintrell_versions_)
        stored.push_back({{"version", to_std(entry.version)}, {"date", to_std(entry.date)}, {"url", to_std(entry.url)}});
    Config::set_setting(VINTRELL_VERSIONS_CONFIG_KEY, stored);
    Config::set_setting(VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY, to_std(vintrell_refreshed_at_));
}

VersionList RuntimeManager::fetch_vintrell_tags() {
    const QString url = GITHUB_API_ROOT() + QStringLiteral("/repos/vintrell/vintrell/tags?per_page=20");
    qCInfo(runtime_log).noquote() << "Fetching Vintrell tags from: " + url;
    HttpOptions options;
    options.headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", "vintrell-launcher"}};
    options.timeout_ms = tag_fetch_timeout_ms();
    // The same limit is used both for the whole request and for a stall.
    options.stall_timeout_ms = tag_fetch_timeout_ms();
    const QByteArray body = HttpClient::get(url, options);

    json doc;
    try {
        // Uses the throwing parse and turns its error into std::runtime_error, the only exception
        // type the header promises.
        doc = json::parse(body.constBegin(), body.constEnd());
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("Invalid JSON in the tag list: ") + e.what());
    }
    if (!doc.is_array()) throw std::runtime_error("The tag list is not a JSON array");

    VersionList candidates;
    const QString web = GITHUB_WEB_ROOT();
    for (const json& item : doc) {
        // An element that is not an object aborts the whole fetch. Elements without a string name,
        // or whose tag does not start with a lower-case "v", are only skipped.
        if (!item.is_object()) throw std::runtime_error("The tag list holds an element that is not an object");
        const auto it = item.find("name");
        if (it == item.end() || !it->is_string()) continue;
        const QString tag = from_std(it->get<std::string>()).trimmed();
        if (!tag.startsWith(QLatin1Char('v'))) continue;
        VersionEntry entry;
        entry.version = tag;
        entry.url = web + QStringLiteral("/vintrell/vintrell/archive/refs/tags/") + tag + QStringLiteral(".zip");
        candidates.append(entry);
    }
    sort_newest_first(candidates);
    // Sorting comes before truncation, so the ten newest of up to twenty fetched tags are kept,
    // and dates are derived only for those.
    if (candidates.size() > 10) candidates.resize(10);
    for (VersionEntry& entry : candidates) entry.date = tag_date(entry.version);
    qCInfo(runtime_log).noquote() << QStringLiteral("Fetched %1 Vintrell tags").arg(candidates.size());
    return candidates;
}

void RuntimeManager::load_cached_tags() {
    vintrell_versions_.clear();
    // A missing key yields an empty array, and a value that is not an array leaves the list empty.
    const json cached = Config::get_setting(VINTRELL_VERSIONS_CONFIG_KEY, json::array());
    if (cached.is_array()) {
        for (const json& item : cached) {
            if (!item.is_object()) continue;
            VersionEntry entry = entry_from_cache(item);
            if (entry.version.isEmpty()) continue;
            vintrell_versions_.append(entry);
        }
    }
    // The stored order is not trusted, so the list is sorted again after loading.
    sort_newest_first(vintrell_versions_);
    // An empty stamp means no fetch has been recorded, and get_available_versions_refreshed_at
    // then returns nullopt.
    vintrell_refreshed_at_ = Config::get_string(VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY).trimmed();
}

}  // namespace vintrell
