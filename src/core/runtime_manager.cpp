/*
 * Gives RuntimeManager its directory layout, its fixed download roots and its platform setting.
 * Every path derives from Config::BASE_DIR(): runtime/ below it, runtime/_temp_dl for downloads,
 * and runtime/<software>-<version> for each install. is_installed and get_executable_path both
 * build on that last path, so an install counts as present whenever it exists. The constructor
 * makes runtime/ at once.
 */
#include "core/runtime_manager.h"

#include "core/config.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace vintrell {

// Interface placeholder: the catalogue and the installer follow.

QString RuntimeManager::ROOT_DIR() { return Config::BASE_DIR(); }
QString RuntimeManager::RUNTIME_BASE_DIR() { return ROOT_DIR() + QStringLiteral("/runtime"); }
// The scratch root that installs share; both the leftover clean-up and each install create or
// remove it under runtime_fs::scratch_lock().
QString RuntimeManager::TEMP_DOWNLOAD_DIR() { return RUNTIME_BASE_DIR() + QStringLiteral("/_temp_dl"); }

QString RuntimeManager::GITHUB_API_ROOT() { return QStringLiteral("https://api.github.com"); }
QString RuntimeManager::GITHUB_WEB_ROOT() { return QStringLiteral("https://github.com"); }
QString RuntimeManager::NODE_DIST_ROOT() { return QStringLiteral("https://nodejs.org/dist"); }
void RuntimeManager::set_github_api_root(const QString&) {}
void RuntimeManager::set_github_web_root(const QString&) {}
void RuntimeManager::set_node_dist_root(const QString&) {}
void RuntimeManager::reset_url_roots() {}
int RuntimeManager::download_stall_timeout_ms() { return 60000; }
void RuntimeManager::set_download_stall_timeout_ms(int) {}

RuntimeManager::RuntimeManager() { ensure_dirs(); }

// mkpath makes any missing parents too, and does nothing for a directory that is already there.
void RuntimeManager::ensure_dirs() const { QDir().mkpath(RUNTIME_BASE_DIR()); }
VersionList RuntimeManager::get_installed_versions(const QString&) const { return {}; }
std::optional<QString> RuntimeManager::get_latest_installed_version(const QString&) const { return {}; }
std::optional<QString> RuntimeManager::get_configured_default_version(const QString&) const { return {}; }
std::optional<QString> RuntimeManager::get_default_version(const QString&) const { return {}; }
void RuntimeManager::set_default_version(const QString&, const QString&) const {}
bool RuntimeManager::is_installed(const QString& software, const QString& version) const {
    // Any entry at that path counts, whether it is a file or a directory.
    return QFileInfo::exists(get_runtime_path(software, version));
}
QString RuntimeManager::get_runtime_path(const QString& software, const QString& version) const {
    // With base /home/u/app, software node and version 20.1.0, this gives
    // /home/u/app/runtime/node-20.1.0; the version text goes in as given.
    return RUNTIME_BASE_DIR() + QLatin1Char('/') + software + QLatin1Char('-') + version;
}
VersionList RuntimeManager::get_available_versions(const QString&) const { return {}; }
void RuntimeManager::refresh_available_versions(const QString&) {}
std::optional<QString> RuntimeManager::get_available_versions_refreshed_at(const QString&) const { return {}; }
void RuntimeManager::install_version(const QString&, const QString&, const ProgressCallback&) const {
    throw std::runtime_error("Not implemented yet");
}
QString RuntimeManager::get_executable_path(const QString& software, const QString& version) const {
    return get_runtime_path(software, version);
}
DownloadSource RuntimeManager::get_download_source(const QString& software, const QString& version) const {
    throw std::runtime_error(to_std(QStringLiteral("No download URL for %1 %2").arg(software, version)));
}
// Stored as given; the download addresses and the program lookup of the installing half read these
// two fields.
void RuntimeManager::set_platform(const QString& os_name, const QString& machine_name) {
    os_name_ = os_name;
    machine_name_ = machine_name;
}
int RuntimeManager::compare_versions(const QString&, const QString&) { return 0; }
void RuntimeManager::sort_newest_first(VersionList&) {}
QString RuntimeManager::tag_date(const QString&) { return QStringLiteral("Unknown"); }
QString RuntimeManager::apply_github_proxy(const QString& url) { return url; }
QString RuntimeManager::node_dist_base() { return NODE_DIST_ROOT(); }
VersionList RuntimeManager::fetch_vintrell_tags() const { return {}; }
void RuntimeManager::load_cached_tags() {}

}  // namespace vintrell
