#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace vintrell {

// One version of one software, as the catalogue lists it. Fields that do not
// apply to a list are left empty: `tag` only for the built-in Python entries,
// `url` only for the managed application's releases, `path` only for installed
// versions.
struct VersionEntry {
    QString version;
    QString date;  // "2026-03-05" or "Unknown"
    QString tag;
    QString url;
    QString path;

    bool operator==(const VersionEntry&) const = default;
};

using VersionList = QList<VersionEntry>;

// One progress report of an install.
struct ProgressReport {
    QString stage;                  // "prepare", "download", "extract" or "done"
    std::optional<qint64> current;  // bytes so far while downloading; 0 or 1 otherwise
    std::optional<qint64> total;    // expected bytes (when known) while downloading; 1 or absent otherwise
    QString message;                // short English line for the user
};

using ProgressCallback = std::function<void(const ProgressReport&)>;

// Where an install fetches its archive from, and how it is checked.
struct DownloadSource {
    QString url;           // the archive's address, after the proxy or mirror rewrite
    QString archive_name;  // the name the archive is saved under
    QString checksum_url;  // the publisher's SHA-256 sum file; empty when none is published
};

// Downloadable and installed runtimes (Node.js, uv, a standalone Python) and
// source releases of the managed application, side by side under runtime/.
//
// Each caller creates its own object. Objects share only the settings file and
// the runtime directory; the release list fetched from GitHub is kept per
// object. install_version touches no in-memory state, so one object may serve
// a worker thread and the GUI thread at the same time.
class RuntimeManager {
public:
    static inline const QString SOFTWARE_PYTHON = QStringLiteral("python");
    static inline const QString SOFTWARE_NODE = QStringLiteral("node");
    static inline const QString SOFTWARE_UV = QStringLiteral("uv");
    static inline const QString SOFTWARE_VINTRELL = QStringLiteral("vintrell");

    static constexpr const char* VINTRELL_VERSIONS_CONFIG_KEY = "vintrell_available_versions";
    static constexpr const char* VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY = "vintrell_available_versions_refreshed_at";
    static constexpr const char* DEFAULT_RUNTIME_KEY_PREFIX = "default_runtime_";
    static constexpr const char* INSTALL_INFO_FILE = "install_info.json";

    // Storage: ROOT_DIR is the settings store's base directory.
    static QString ROOT_DIR();
    static QString RUNTIME_BASE_DIR();  // ROOT_DIR/runtime
    static QString TEMP_DOWNLOAD_DIR(); // ROOT_DIR/runtime/_temp_dl

    // Remote roots, without a trailing "/". Tests point them at a local server.
    static QString GITHUB_API_ROOT();   // https://api.github.com
    static QString GITHUB_WEB_ROOT();   // https://github.com
    static QString NODE_DIST_ROOT();    // https://nodejs.org/dist
    static void set_github_api_root(const QString& root);
    static void set_github_web_root(const QString& root);
    static void set_node_dist_root(const QString& root);
    static void reset_url_roots();

    // A download that receives no data for this long fails (60 s by default).
    static int download_stall_timeout_ms();
    static void set_download_stall_timeout_ms(int ms);
    // Limit of one fetch of the release list (20 s by default).
    static int tag_fetch_timeout_ms();
    static void set_tag_fetch_timeout_ms(int ms);

    RuntimeManager();

    // --- catalogue ---
    void ensure_dirs() const;

    VersionList get_installed_versions(const QString& software) const;
    std::optional<QString> get_latest_installed_version(const QString& software) const;
    std::optional<QString> get_configured_default_version(const QString& software) const;
    std::optional<QString> get_default_version(const QString& software) const;
    // Fails with "Version cannot be empty" or "<id> <version> is not installed".
    void set_default_version(const QString& software, const QString& version) const;
    bool is_installed(const QString& software, const QString& version) const;
    QString get_runtime_path(const QString& software, const QString& version) const;

    VersionList get_available_versions(const QString& software) const;
    // Fetches the managed application's release tags (blocking, 20 s at most)
    // and stores them; does nothing for the other software ids. A fetch that
    // fails throws std::runtime_error with its reason and keeps the list and
    // the time of the last fetch that worked.
    void refresh_available_versions(const QString& software);
    // The two halves of a refresh, so that the fetch can run on a worker
    // thread while the object stays on its own: the fetch touches no object
    // (it throws as above; for the runtimes it gives the built-in list), and
    // set_fetched_versions takes a fetched list as the new one, with a fresh
    // stamp, in memory and in the settings (only for the managed application).
    static VersionList fetch_available_versions(const QString& software);
    void set_fetched_versions(const QString& software, const VersionList& versions);
    std::optional<QString> get_available_versions_refreshed_at(const QString& software) const;

    // --- installing ---
    // Downloads, verifies and unpacks one version into runtime/<id>-<version>.
    // The version's directory appears only once complete, marker included: the
    // work happens in a scratch directory of the install's own below _temp_dl.
    // Blocking; throws std::runtime_error with the failure's text. Stops with an
    // error when the calling QThread is asked to stop.
    void install_version(const QString& software, const QString& version,
                         const ProgressCallback& progress = {}) const;
    // The program file inside an installed version, or the version's directory
    // when none is found.
    QString get_executable_path(const QString& software, const QString& version) const;

    // The archive address, saved name and sum file of a version on this
    // object's system and machine. Throws "No download URL for <id> <version>".
    DownloadSource get_download_source(const QString& software, const QString& version) const;

    // Lower-case system ("linux", "darwin", "windows") and machine names,
    // read at construction; tests may substitute them.
    QString os_name() const { return os_name_; }
    QString machine_name() const { return machine_name_; }
    void set_platform(const QString& os_name, const QString& machine_name);

    // --- helpers shared with other services ---
    // Natural ordering of version texts: negative, zero or positive like strcmp.
    // "main" ranks above every numbered version; a text without digits below all.
    static int compare_versions(const QString& a, const QString& b);
    // Stable sort, newest first.
    static void sort_newest_first(VersionList& list);
    // "2026-03-05" for a tag such as "v2026.3.5-beta", otherwise "Unknown".
    static QString tag_date(const QString& tag);
    // The GitHub download proxy applied to a URL on GitHub's web host.
    static QString apply_github_proxy(const QString& url);
    // The Node.js distribution root in effect: the mirror when one is set.
    static QString node_dist_base();

private:
    static VersionList fetch_vintrell_tags();
    void load_cached_tags();

    QString os_name_;
    QString machine_name_;
    VersionList vintrell_versions_;
    QString vintrell_refreshed_at_;
};

}  // namespace vintrell
