/*
 * Tests RuntimeManager's catalogue side: where runtimes live under the base directory, how
 * versions are ordered and dated, which installed versions and defaults it reports, the built-in
 * and cached lists, the tag refresh against a local HttpServer, and the download addresses and
 * executable paths it derives. Each test gets a fresh TempBase from init, so the settings written
 * through Config and the runtime directory start empty. The API and web roots set through the
 * static setters hold for every RuntimeManager object, so cleanup puts them back with
 * reset_url_roots before the base goes. set_platform lets the address and lookup tests act as
 * another system.
 */
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "fixtures/http_server.h"
#include "fixtures/log_capture.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace vintrell;
using vintrell::test::HttpResponse;
using vintrell::test::HttpServer;
using vintrell::test::LogCapture;
using vintrell::test::TempBase;
using vintrell::test::write_file;

// Registers HttpResponse with the meta-type system so QTest can use it as a data column.
Q_DECLARE_METATYPE(vintrell::test::HttpResponse)

namespace {

// Makes runtime/<id>-<version>, with a marker holding `date` when given.
QString make_installed(const QString& software, const QString& version, const QByteArray& marker = {}) {
    // A null marker, the default, writes no install_info.json; any other bytes, even invalid JSON,
    // are written as they are, which is how the tests reach the marker-less, broken and date-less
    // cases.
    const QString dir = RuntimeManager::RUNTIME_BASE_DIR() + "/" + software + "-" + version;
    QDir().mkpath(dir);
    if (!marker.isNull()) write_file(dir + "/install_info.json", marker);
    return dir;
}

QStringList versions_of(const VersionList& list) {
    QStringList out;
    for (const VersionEntry& e : list) out.append(e.version);
    return out;
}

// Builds a body shaped like a tag list: an array of objects with name and commit.sha, where only
// the names vary between tests.
QByteArray tags_json(const QStringList& names) {
    json doc = json::array();
    for (const QString& name : names) doc.push_back({{"name", to_std(name)}, {"commit", {{"sha", "abc"}}}});
    return QByteArray::fromStdString(doc.dump());
}

// Path of the tag request below the API root; the refresh test prefixes it with /api because its
// root has that path.
const QString TAGS_PATH = QStringLiteral("/repos/vintrell/vintrell/tags");

}  // namespace

class TestRuntimeCatalogue : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempBase> base_;

private slots:
    void init() { base_ = std::make_unique<TempBase>(); }
    // Leaving one test's server address as the root would send the next test's fetches to a server
    // that no longer exists.
    void cleanup() {
        RuntimeManager::reset_url_roots();
        base_.reset();
    }

    // Constructing a RuntimeManager creates <base>/runtime, absent before it. get_runtime_path
    // only joins <software>-<version> below it and needs no installed copy.
    void construction_creates_the_runtime_directory() {
        QVERIFY(!QFileInfo::exists(base_->file("runtime")));
        RuntimeManager rm;
        QVERIFY(QFileInfo(base_->file("runtime")).isDir());
        QCOMPARE(RuntimeManager::RUNTIME_BASE_DIR(), base_->file("runtime"));
        QVERIFY(rm.get_installed_versions(RuntimeManager::SOFTWARE_NODE).isEmpty());
        QCOMPARE(rm.get_default_version(RuntimeManager::SOFTWARE_NODE), std::nullopt);
        QCOMPARE(rm.get_runtime_path("node", "22.22.1"), base_->file("runtime/node-22.22.1"));
        const QStringList known = {"linux", "darwin", "windows"};
        QVERIFY2(known.contains(rm.os_name()) || !rm.os_name().isEmpty(), qPrintable(rm.os_name()));
        // machine_name comes back lower-case.
        QCOMPARE(rm.machine_name(), rm.machine_name().toLower());
    }

    // Rows name the rules: main ranks above any tag, digit runs compare as numbers (12 above 9), a
    // numbered suffix above no suffix, a longer key above its prefix, any digits above none, and
    // runs too long for 64 bits still compare by value (21 digits above 20 nines).
    void natural_version_order_data() {
        QTest::addColumn<QString>("newer");
        QTest::addColumn<QString>("older");
        QTest::newRow("main above every tag") << "main" << "v2099.12.31";
        QTest::newRow("numbers, not text") << "v2026.3.12" << "v2026.3.9";
        QTest::newRow("numbered suffix above none") << "v2026.3.12-beta.2" << "v2026.3.12";
        QTest::newRow("longer key wins") << "1.2.3" << "1.2";
        QTest::newRow("digits above none") << "v0.1" << "nightly";
        QTest::newRow("huge runs") << "1.100000000000000000000" << "1.99999999999999999999";
        QTest::newRow("node versions") << "25.8.1" << "24.14.0";
    }

    // Each pair is checked both ways and against itself, so compare_versions must be antisymmetric
    // and give 0 for equal text.
    void natural_version_order() {
        QFETCH(QString, newer);
        QFETCH(QString, older);
        QVERIFY(RuntimeManager::compare_versions(newer, older) > 0);
        QVERIFY(RuntimeManager::compare_versions(older, newer) < 0);
        QCOMPARE(RuntimeManager::compare_versions(newer, newer), 0);
    }

    // v1.0 and v1.00 compare equal, as do alpha and beta with no digits, so sort_newest_first must
    // keep their input order; main still goes first and the digit-less names last.
    void sort_is_stable_for_equal_keys() {
        VersionList list = {{"alpha", {}, {}, {}, {}}, {"v1.0", {}, {}, {}, {}}, {"beta", {}, {}, {}, {}},
                            {"v1.00", {}, {}, {}, {}}, {"main", {}, {}, {}, {}}};
        RuntimeManager::sort_newest_first(list);
        QCOMPARE(versions_of(list), (QStringList{"main", "v1.0", "v1.00", "alpha", "beta"}));
    }

    // A tag date is year, month and day at the start, after trimming and an optional v in either
    // case, with ., _ or - between the parts; the day is zero-padded (2025_12_1 gives 2025-12-01).
    // Text after the day must start with -, and impossible dates such as month 13 or February 30
    // give Unknown.
    void tag_dates_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("date");
        QTest::newRow("hotfix suffix") << "v2026.2.9-hotfix" << "2026-02-09";
        QTest::newRow("plain") << "v2026.03.05" << "2026-03-05";
        QTest::newRow("underscores, upper case, blanks") << "  V2025_12_1  " << "2025-12-01";
        QTest::newRow("no v") << "2024-1-2" << "2024-01-02";
        QTest::newRow("month 13") << "v2026.13.1" << "Unknown";
        QTest::newRow("february 30") << "v2026.2.30" << "Unknown";
        QTest::newRow("no leading date") << "v1.2.3" << "Unknown";
        QTest::newRow("junk after the day") << "v2026.2.9x" << "Unknown";
        QTest::newRow("main") << "main" << "Unknown";
    }

    void tag_dates() {
        QFETCH(QString, tag);
        QFETCH(QString, date);
        QCOMPARE(RuntimeManager::tag_date(tag), date);
    }

    // Only directories named exactly node-<version> count: nodejs-1.0 belongs to another id and
    // the plain file node-99.0.0 is skipped. A marker that is invalid JSON, or JSON without a
    // date, gives Unknown.
    void installed_versions_newest_first_with_dates() {
        RuntimeManager rm;
        make_installed("node", "22.22.1", R"({"version": "22.22.1", "date": "2026-03-06"})");
        make_installed("node", "25.8.1", "not json");
        make_installed("node", "24.14.0", R"({"version": "24.14.0"})");
        make_installed("node", "nightly");
        make_installed("nodejs", "1.0");  // another id that only shares a prefix
        make_installed("uv", "0.10.10", R"({"date": "2026-01-01"})");
        write_file(RuntimeManager::RUNTIME_BASE_DIR() + "/node-99.0.0", "a file, not a directory");

        const VersionList list = rm.get_installed_versions("node");
        // Newest first by compare_versions; nightly has no digits, so it sorts last.
        QCOMPARE(versions_of(list), (QStringList{"25.8.1", "24.14.0", "22.22.1", "nightly"}));
        QCOMPARE(list[0].date, QStringLiteral("Unknown"));
        QCOMPARE(list[1].date, QStringLiteral("Unknown"));
        QCOMPARE(list[2].date, QStringLiteral("2026-03-06"));
        // Without a marker the directory's own date counts.
        QCOMPARE(list[3].date, QFileInfo(list[3].path).lastModified().date().toString("yyyy-MM-dd"));
        QCOMPARE(list[2].path, base_->file("runtime/node-22.22.1"));
        // The latest installed version is the head of that same newest-first list.
        QCOMPARE(rm.get_latest_installed_version("node"), std::optional<QString>("25.8.1"));
        QCOMPARE(versions_of(rm.get_installed_versions("uv")), QStringList{"0.10.10"});
    }

    // With no setting the default is the newest installed version. set_default_version trims its
    // argument and stores the trimmed text under default_runtime_node.
    void default_versions() {
        RuntimeManager rm;
        make_installed("node", "22.22.1");
        make_installed("node", "24.14.0");
        QCOMPARE(rm.get_configured_default_version("node"), std::nullopt);
        QCOMPARE(rm.get_default_version("node"), std::optional<QString>("24.14.0"));

        rm.set_default_version("node", "  22.22.1 ");
        QCOMPARE_JSON(Config::get_setting("default_runtime_node"), json("22.22.1"));
        QCOMPARE(rm.get_default_version("node"), std::optional<QString>("22.22.1"));

        // Deleted from disk: the newest installed takes over, the setting stays.
        QDir(rm.get_runtime_path("node", "22.22.1")).removeRecursively();
        // The configured default counts only while its directory exists.
        QCOMPARE(rm.get_configured_default_version("node"), std::nullopt);
        QCOMPARE(rm.get_default_version("node"), std::optional<QString>("24.14.0"));
        QCOMPARE_JSON(Config::get_setting("default_runtime_node"), json("22.22.1"));

        // A number in place of the version text, with no uv installed, gives no default.
        Config::set_setting("default_runtime_uv", 5);
        QCOMPARE(rm.get_default_version("uv"), std::nullopt);
    }

    // Blank text is rejected after trimming, and a version with no directory under runtime is
    // rejected by name; in both cases the earlier setting old must stay untouched.
    void set_default_version_failures_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "   " << "Version cannot be empty";
        QTest::newRow("not installed") << "25.8.1" << "node 25.8.1 is not installed";
    }

    void set_default_version_failures() {
        QFETCH(QString, version);
        QFETCH(QString, error);
        RuntimeManager rm;
        Config::set_setting("default_runtime_node", "old");
        try {
            rm.set_default_version("node", version);
            QFAIL("no error");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
        QCOMPARE_JSON(Config::get_setting("default_runtime_node"), json("old"));
    }

    // The runtime lists are built in and need no fetch. Python entries carry a third field, the
    // release build (20230507 for 3.10.11), which download_addresses shows as the folder of the
    // download. The vintrell list comes only from the cache, so it is empty here, and an unknown
    // id such as ruby gets an empty list.
    void built_in_lists() {
        RuntimeManager rm;
        const VersionList python = rm.get_available_versions("python");
        QCOMPARE(python.size(), 2);
        QCOMPARE(python[0], (VersionEntry{"3.10.11", "2023-04-05", "20230507", {}, {}}));
        QCOMPARE(python[1], (VersionEntry{"3.12.1", "2023-12-08", "20240107", {}, {}}));
        QCOMPARE(versions_of(rm.get_available_versions("node")), (QStringList{"22.22.1", "24.14.0", "25.8.1"}));
        QCOMPARE(rm.get_available_versions("node")[2].date, QStringLiteral("2026-03-11"));
        QCOMPARE(rm.get_available_versions("uv"), (VersionList{{"0.10.10", "2026-03-13", {}, {}, {}}}));
        QVERIFY(rm.get_available_versions("vintrell").isEmpty());
        QVERIFY(rm.get_available_versions("ruby").isEmpty());
        QCOMPARE(rm.get_available_versions_refreshed_at("vintrell"), std::nullopt);
    }

    // The cached list is cleaned on load: non-objects, empty versions and non-string versions are
    // dropped, version and url are trimmed, and an Unknown date is replaced by the tag's own date
    // (v2026.1.5 gives 2026-01-05), while a stored date is kept even when the tag says otherwise.
    void loads_the_cached_tag_list() {
        json cached = json::array();
        cached.push_back({{"version", " v2026.1.5 "}, {"date", "Unknown"}, {"url", " https://x/a.zip "}});
        cached.push_back({{"version", "v2026.3.1"}, {"date", "2020-01-01"}});
        cached.push_back({{"version", ""}, {"date", "2026-01-01"}});
        cached.push_back("not an object");
        cached.push_back({{"version", 7}});
        cached.push_back({{"version", "main"}, {"url", ""}});
        Config::set_setting(RuntimeManager::VINTRELL_VERSIONS_CONFIG_KEY, cached);
        Config::set_setting(RuntimeManager::VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY, " 2026-03-05 14:07:09 ");

        RuntimeManager rm;
        const VersionList list = rm.get_available_versions("vintrell");
        // Sorted newest first, so main leads; the empty url stays empty.
        QCOMPARE(list, (VersionList{{"main", "Unknown", {}, {}, {}},
                                     {"v2026.3.1", "2020-01-01", {}, {}, {}},
                                     {"v2026.1.5", "2026-01-05", {}, "https://x/a.zip", {}}}));
        // The refresh time is trimmed too, and only vintrell has one.
        QCOMPARE(rm.get_available_versions_refreshed_at("vintrell"), std::optional<QString>("2026-03-05 14:07:09"));
        QCOMPARE(rm.get_available_versions_refreshed_at("node"), std::nullopt);
    }

    // An object where an array belongs, or a blank time, reads as no cache at all.
    void malformed_cache_counts_as_empty() {
        Config::set_setting(RuntimeManager::VINTRELL_VERSIONS_CONFIG_KEY, {{"version", "v1"}});
        Config::set_setting(RuntimeManager::VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY, "   ");
        RuntimeManager rm;
        QVERIFY(rm.get_available_versions("vintrell").isEmpty());
        QCOMPARE(rm.get_available_versions_refreshed_at("vintrell"), std::nullopt);
    }

    // Of the 15 names, V2026.9.9 (upper-case V), 2026.9.9 (no v), main and vnext are dropped and
    // the blanks round the hotfix tag trimmed, leaving 11; after sorting newest first only 10 are
    // kept, so v2025.1.1 falls off. github_proxy points at a .invalid host, and the single request
    // the server sees shows the API is asked directly.
    void refresh_fetches_filters_and_keeps_ten() {
        HttpServer server;
        RuntimeManager::set_github_api_root(server.url("/api"));
        // The web root ends in /, yet the archive address checked below has a single / after web,
        // so the join does not double it.
        RuntimeManager::set_github_web_root(server.url("/web/"));
        Config::set_setting("github_proxy", "https://proxy.invalid");  // never used for the API
        QStringList names = {"V2026.9.9", "2026.9.9", " v2026.2.9-hotfix ", "v2026.3.12", "v2026.3.12-beta.2", "main", "vnext"};
        for (int i = 1; i <= 8; ++i) names.append(QStringLiteral("v2025.%1.1").arg(i));
        server.serve_bytes("/api" + TAGS_PATH, tags_json(names));

        LogCapture log("runtime_manager");
        RuntimeManager rm;
        rm.refresh_available_versions("vintrell");

        const VersionList list = rm.get_available_versions("vintrell");
        QCOMPARE(versions_of(list), (QStringList{"v2026.3.12-beta.2", "v2026.3.12", "v2026.2.9-hotfix", "v2025.8.1",
                                                 "v2025.7.1", "v2025.6.1", "v2025.5.1", "v2025.4.1", "v2025.3.1",
                                                 "v2025.2.1"}));
        QCOMPARE(list[2].date, QStringLiteral("2026-02-09"));
        QCOMPARE(list[2].url, server.url("/web/vintrell/vintrell/archive/refs/tags/v2026.2.9-hotfix.zip"));

        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].path, "/api" + TAGS_PATH);
        // The request asks for 20 tags per page and carries the accept and user-agent headers
        // checked here.
        QCOMPARE(requests[0].query, QStringLiteral("per_page=20"));
        QCOMPARE(requests[0].headers.value("accept"), QByteArray("application/vnd.github+json"));
        QCOMPARE(requests[0].headers.value("user-agent"), QByteArray("vintrell-launcher"));

        // The refresh time is text in yyyy-MM-dd HH:mm:ss form, stored in the settings as well.
        const auto stamp = rm.get_available_versions_refreshed_at("vintrell");
        QVERIFY(stamp.has_value());
        QVERIFY(QDateTime::fromString(*stamp, "yyyy-MM-dd HH:mm:ss").isValid());
        QCOMPARE_JSON(Config::get_setting(RuntimeManager::VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY), json(to_std(*stamp)));
        const json stored = Config::get_setting(RuntimeManager::VINTRELL_VERSIONS_CONFIG_KEY);
        QCOMPARE(int(stored.size()), 10);
        QCOMPARE_JSON(stored[2], (json{{"version", "v2026.2.9-hotfix"}, {"date", "2026-02-09"},
                                       {"url", to_std(list[2].url)}}));

        // Two log lines: the full request address at info level, then the count kept, 10 and not
        // the 15 fetched.
        QCOMPARE(log.texts(), (QStringList{"Fetching Vintrell tags from: " + server.url("/api" + TAGS_PATH + "?per_page=20"),
                                           "Fetched 10 Vintrell tags"}));
        QCOMPARE(log.lines()[0].type, QtInfoMsg);

        // Another object sees the stored list; this one's copy stays its own.
        RuntimeManager other;
        QCOMPARE(other.get_available_versions("vintrell"), list);
        QCOMPARE(other.get_available_versions_refreshed_at("vintrell"), stamp);
    }

    // Each way a fetch can fail: HTTP errors, even a 403 whose body is a valid tag array, a body
    // that is not JSON, JSON that is not an array, an array with a non-object element, and a
    // redirect to a port with no listener. The reason is a substring the error text must hold; an
    // empty one only asks for some error.
    void refresh_failure_keeps_the_list_data() {
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<QString>("reason");  // part of the error text
        QTest::newRow("server error") << HttpResponse::error(500, "[]") << "Internal Server Error";
        QTest::newRow("rate limited") << HttpResponse::error(403, R"([{"name":"v2026.1.1"}])") << "Forbidden";
        QTest::newRow("not json") << HttpResponse::bytes("<html>") << "Invalid JSON in the tag list";
        QTest::newRow("an object") << HttpResponse::bytes(R"({"name":"v2026.1.1"})") << "not a JSON array";
        QTest::newRow("an element not an object") << HttpResponse::bytes(R"([{"name":"v2026.1.1"}, 3])")
                                                  << "not an object";
        QTest::newRow("no answer") << HttpResponse::redirect("http://127.0.0.1:1/unreachable") << "";
    }

    // A failed fetch loses nothing the user had: the cached list and the time of the
    // last fetch that worked stay, in memory and in the settings, and the reason reaches
    // the caller.
    void refresh_failure_keeps_the_list() {
        QFETCH(HttpResponse, response);
        QFETCH(QString, reason);
        HttpServer server;
        RuntimeManager::set_github_api_root(server.base_url());
        server.set_response(TAGS_PATH, response);
        const json cached = json::array({{{"version", "v2025.1.1"}, {"date", "2025-01-01"}},
                                         {{"version", "v2025.2.1"}, {"date", "2025-02-01"}}});
        Config::set_setting(RuntimeManager::VINTRELL_VERSIONS_CONFIG_KEY, cached);
        Config::set_setting(RuntimeManager::VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY, "2000-01-01 00:00:00");

        LogCapture log("runtime_manager");
        RuntimeManager rm;
        // Read from the cache before the fetch, so the list after the failure can be compared with
        // it.
        const VersionList before = rm.get_available_versions("vintrell");
        QCOMPARE(before.size(), 2);
        QString error;
        try {
            rm.refresh_available_versions("vintrell");
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QVERIFY2(!error.isEmpty(), "the failure must reach the caller");
        QVERIFY2(error.contains(reason), qPrintable(error));

        QCOMPARE(rm.get_available_versions("vintrell"), before);
        QCOMPARE_JSON(Config::get_setting(RuntimeManager::VINTRELL_VERSIONS_CONFIG_KEY), cached);
        QCOMPARE(rm.get_available_versions_refreshed_at("vintrell"), std::optional<QString>("2000-01-01 00:00:00"));
        QCOMPARE(Config::get_string(RuntimeManager::VINTRELL_VERSIONS_REFRESHED_AT_CONFIG_KEY),
                 QStringLiteral("2000-01-01 00:00:00"));
        // The warning carries the same error text that reached the caller.
        QVERIFY(log.has(QtWarningMsg, "Failed to fetch Vintrell tags: " + error));
    }

    // The fetch runs apart from the object; only set_fetched_versions changes it.
    void fetch_and_take_separately() {
        HttpServer server;
        RuntimeManager::set_github_api_root(server.base_url());
        server.serve_bytes(TAGS_PATH, tags_json({"v2026.3.5", "v2026.4.1"}));
        RuntimeManager rm;
        // fetch_available_versions is static and returns the list newest first (v2026.4.1 before
        // v2026.3.5) without touching rm or the settings.
        const VersionList fetched = RuntimeManager::fetch_available_versions("vintrell");
        QCOMPARE(versions_of(fetched), (QStringList{"v2026.4.1", "v2026.3.5"}));
        QVERIFY(rm.get_available_versions("vintrell").isEmpty());
        QCOMPARE(rm.get_available_versions_refreshed_at("vintrell"), std::nullopt);

        // set_fetched_versions updates this object, the refresh time and the settings, which is
        // why a new RuntimeManager sees the same list.
        rm.set_fetched_versions("vintrell", fetched);
        QCOMPARE(rm.get_available_versions("vintrell"), fetched);
        QVERIFY(rm.get_available_versions_refreshed_at("vintrell").has_value());
        QCOMPARE(RuntimeManager().get_available_versions("vintrell"), fetched);
        // A repository without matching tags is a fetch that worked: the list is emptied.
        rm.set_fetched_versions("vintrell", {});
        QVERIFY(rm.get_available_versions("vintrell").isEmpty());
        // An empty result is stored as an empty array, not removed.
        QCOMPARE_JSON(Config::get_setting(RuntimeManager::VINTRELL_VERSIONS_CONFIG_KEY), json::array());
        // The runtimes' lists are built in.
        QCOMPARE(RuntimeManager::fetch_available_versions("node"), rm.get_available_versions("node"));
    }

    void refresh_ignores_other_software() {
        // The API root points at a port with no listener, so a fetch would fail; refreshing node
        // must return without error and write neither vintrell key.
        RuntimeManager::set_github_api_root("http://127.0.0.1:1");
        RuntimeManager rm;
        rm.refresh_available_versions("node");
        QCOMPARE(rm.get_available_versions_refreshed_at("vintrell"), std::nullopt);
        QVERIFY(Config::get_setting(RuntimeManager::VINTRELL_VERSIONS_CONFIG_KEY).is_null());
    }

    void github_proxy_rewrite_data() {
        QTest::addColumn<QByteArray>("proxy");  // JSON text; empty for unset
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const QString gh = "https://github.com/astral-sh/uv/releases/download/0.10.10/uv.tar.gz";
        QTest::newRow("unset") << QByteArray() << gh << gh;
        QTest::newRow("not text") << QByteArray("12") << gh << gh;
        QTest::newRow("blank") << QByteArray("\"  \"") << gh << gh;
        QTest::newRow("mirror host, trailing slashes")
            << QByteArray("\" https://mirror.example// \"") << gh
            << "https://mirror.example/astral-sh/uv/releases/download/0.10.10/uv.tar.gz";
        QTest::newRow("prefixing proxy") << QByteArray("\"https://gh-proxy.example/https://github.com/\"") << gh
                                         << "https://gh-proxy.example/https://github.com/astral-sh/uv/releases/download/0.10.10/uv.tar.gz";
        QTest::newRow("other host") << QByteArray("\"https://mirror.example\"") << "https://nodejs.org/dist/v1/x.tar.gz"
                                    << "https://nodejs.org/dist/v1/x.tar.gz";
        QTest::newRow("host that only begins alike") << QByteArray("\"https://mirror.example\"") << "https://github.company.com/x"
                                                     << "https://github.company.com/x";
        QTest::newRow("plain http") << QByteArray("\"https://mirror.example\"") << "http://github.com/x" << "http://github.com/x";
    }

    void github_proxy_rewrite() {
        QFETCH(QByteArray, proxy);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        // An empty column leaves the setting unset; otherwise the JSON text is parsed so a
        // non-string value such as 12 can be stored.
        if (!proxy.isEmpty()) Config::set_setting("github_proxy", json::parse(proxy.toStdString()));
        QCOMPARE(RuntimeManager::apply_github_proxy(url), expected);
    }

    // The mirror setting is trimmed and loses its trailing slash; a non-string value falls back to
    // the default address.
    void node_mirror_base() {
        QCOMPARE(RuntimeManager::node_dist_base(), QStringLiteral("https://nodejs.org/dist"));
        Config::set_setting("node_mirror", " https://npmmirror.example/mirrors/node/ ");
        QCOMPARE(RuntimeManager::node_dist_base(), QStringLiteral("https://npmmirror.example/mirrors/node"));
        Config::set_setting("node_mirror", json::array());
        QCOMPARE(RuntimeManager::node_dist_base(), QStringLiteral("https://nodejs.org/dist"));
    }

    // The rows show the platform mapping: for node, x86_64 and amd64 become x64, aarch64 and arm64
    // stay arm64, windows becomes win with a .zip, and SHASUMS256.txt sits in the version's
    // folder. Python's folder is the build from the built-in list; the unlisted 3.11.0 uses
    // 20240107, and freebsd gets the linux-gnu archive. For uv the checksum is the archive name
    // plus .sha256 and armv7l maps to aarch64.
    void download_addresses_data() {
        QTest::addColumn<QString>("software");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("sums");

        const QString node = "https://nodejs.org/dist/v22.22.1/";
        QTest::newRow("node linux x64") << "node" << "22.22.1" << "linux" << "x86_64" << node + "node-v22.22.1-linux-x64.tar.gz"
                                        << "node-v22.22.1-linux-x64.tar.gz" << node + "SHASUMS256.txt";
        QTest::newRow("node linux arm") << "node" << "22.22.1" << "linux" << "aarch64" << node + "node-v22.22.1-linux-arm64.tar.gz"
                                        << "node-v22.22.1-linux-arm64.tar.gz" << node + "SHASUMS256.txt";
        QTest::newRow("node darwin arm") << "node" << "22.22.1" << "darwin" << "arm64" << node + "node-v22.22.1-darwin-arm64.tar.gz"
                                         << "node-v22.22.1-darwin-arm64.tar.gz" << node + "SHASUMS256.txt";
        QTest::newRow("node windows x64") << "node" << "22.22.1" << "windows" << "amd64" << node + "node-v22.22.1-win-x64.zip"
                                          << "node-v22.22.1-win-x64.zip" << node + "SHASUMS256.txt";

        const QString py = "https://github.com/tarnwick/python-build-standalone/releases/download/";
        QTest::newRow("python linux x64") << "python" << "3.10.11" << "linux" << "x86_64"
                                          << py + "20230507/cpython-3.10.11+20230507-x86_64-unknown-linux-gnu-install_only.tar.gz"
                                          << "cpython-3.10.11+20230507-x86_64-unknown-linux-gnu-install_only.tar.gz"
                                          << py + "20230507/SHA256SUMS";
        QTest::newRow("python darwin arm") << "python" << "3.12.1" << "darwin" << "arm64"
                                           << py + "20240107/cpython-3.12.1+20240107-aarch64-apple-darwin-install_only.tar.gz"
                                           << "cpython-3.12.1+20240107-aarch64-apple-darwin-install_only.tar.gz"
                                           << py + "20240107/SHA256SUMS";
        QTest::newRow("python windows, unlisted version") << "python" << "3.11.0" << "windows" << "amd64"
                                           << py + "20240107/cpython-3.11.0+20240107-x86_64-pc-windows-msvc-shared-install_only.tar.gz"
                                           << "cpython-3.11.0+20240107-x86_64-pc-windows-msvc-shared-install_only.tar.gz"
                                           << py + "20240107/SHA256SUMS";
        QTest::newRow("python freebsd") << "python" << "3.12.1" << "freebsd" << "amd64"
                                        << py + "20240107/cpython-3.12.1+20240107-x86_64-unknown-linux-gnu-install_only.tar.gz"
                                        << "cpython-3.12.1+20240107-x86_64-unknown-linux-gnu-install_only.tar.gz"
                                        << py + "20240107/SHA256SUMS";

        const QString uv = "https://github.com/astral-sh/uv/releases/download/0.10.10/";
        QTest::newRow("uv linux arm") << "uv" << "0.10.10" << "linux" << "armv7l" << uv + "uv-aarch64-unknown-linux-gnu.tar.gz"
                                      << "uv-aarch64-unknown-linux-gnu.tar.gz" << uv + "uv-aarch64-unknown-linux-gnu.tar.gz.sha256";
        QTest::newRow("uv darwin x64") << "uv" << "0.10.10" << "darwin" << "x86_64" << uv + "uv-x86_64-apple-darwin.tar.gz"
                                       << "uv-x86_64-apple-darwin.tar.gz" << uv + "uv-x86_64-apple-darwin.tar.gz.sha256";
        QTest::newRow("uv windows x64") << "uv" << "0.10.10" << "windows" << "x86_64" << uv + "uv-x86_64-pc-windows-msvc.zip"
                                        << "uv-x86_64-pc-windows-msvc.zip" << uv + "uv-x86_64-pc-windows-msvc.zip.sha256";

        // vintrell archives come from heads for main and from tags otherwise, named
        // vintrell-<version>.zip, with no checksum and whatever the platform.
        QTest::newRow("vintrell main") << "vintrell" << "main" << "linux" << "x86_64"
                                       << "https://github.com/vintrell/vintrell/archive/refs/heads/main.zip"
                                       << "vintrell-main.zip" << "";
        QTest::newRow("vintrell tag") << "vintrell" << "v2026.3.12" << "windows" << "arm64"
                                      << "https://github.com/vintrell/vintrell/archive/refs/tags/v2026.3.12.zip"
                                      << "vintrell-v2026.3.12.zip" << "";
    }

    void download_addresses() {
        QFETCH(QString, software);
        QFETCH(QString, version);
        QFETCH(QString, os);
        QFETCH(QString, machine);
        QFETCH(QString, url);
        QFETCH(QString, archive);
        QFETCH(QString, sums);
        RuntimeManager rm;
        // set_platform overrides the detected system, so each row gives the same result on any
        // machine.
        rm.set_platform(os, machine);
        const DownloadSource source = rm.get_download_source(software, version);
        QCOMPARE(source.url, url);
        QCOMPARE(source.archive_name, archive);
        QCOMPARE(source.checksum_url, sums);
    }

    void download_addresses_follow_proxy_and_mirror() {
        // Node addresses, checksum list included, go through the mirror; every github.com address,
        // archive and checksum alike, goes through the proxy.
        Config::set_setting("github_proxy", "https://proxy.example/");
        Config::set_setting("node_mirror", "https://mirror.example/node/");
        RuntimeManager rm;
        rm.set_platform("linux", "x86_64");
        QCOMPARE(rm.get_download_source("node", "24.14.0").url,
                 QStringLiteral("https://mirror.example/node/v24.14.0/node-v24.14.0-linux-x64.tar.gz"));
        QCOMPARE(rm.get_download_source("node", "24.14.0").checksum_url,
                 QStringLiteral("https://mirror.example/node/v24.14.0/SHASUMS256.txt"));
        QCOMPARE(rm.get_download_source("uv", "0.10.10").checksum_url,
                 QStringLiteral("https://proxy.example/astral-sh/uv/releases/download/0.10.10/uv-x86_64-unknown-linux-gnu.tar.gz.sha256"));
        QCOMPARE(rm.get_download_source("python", "3.12.1").checksum_url,
                 QStringLiteral("https://proxy.example/tarnwick/python-build-standalone/releases/download/20240107/SHA256SUMS"));
        QCOMPARE(rm.get_download_source("vintrell", "main").url,
                 QStringLiteral("https://proxy.example/vintrell/vintrell/archive/refs/heads/main.zip"));
        // An id with no known source throws with both id and version in the text.
        try {
            rm.get_download_source("ruby", "3.3");
            QFAIL("no error");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("No download URL for ruby 3.3"));
        }
    }

    // The paths in files and dirs are made below runtime/<software>-1.0.0 before the lookup.
    void executable_lookup_data() {
        QTest::addColumn<QString>("software");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QStringList>("files");     // created below the version directory
        QTest::addColumn<QStringList>("dirs");      // likewise
        QTest::addColumn<QString>("expected");      // relative; "" for the directory itself

        // The rows show: a top-level bin/node wins over a deeper one; with only deeper copies
        // a/x/bin/node beats the shallower b/bin/node, which fits a walk in name order; python3 is
        // preferred to python at any depth; a directory named uv is not taken; _temp_dl and
        // _temp_extract are never searched; and with no match, or for vintrell, the version
        // directory itself is returned.
        QTest::newRow("node at the top") << "node" << "linux" << QStringList{"bin/node", "sub/bin/node"} << QStringList{} << "bin/node";
        QTest::newRow("node one level down") << "node" << "linux" << QStringList{"b/bin/node", "a/x/bin/node"} << QStringList{}
                                             << "a/x/bin/node";
        QTest::newRow("node on windows") << "node" << "windows" << QStringList{"bin/node", "node.exe"} << QStringList{} << "node.exe";
        QTest::newRow("python3 before python") << "python" << "linux" << QStringList{"bin/python", "deep/bin/python3"}
                                               << QStringList{} << "deep/bin/python3";
        QTest::newRow("python fallback") << "python" << "darwin" << QStringList{"x/bin/python"} << QStringList{} << "x/bin/python";
        QTest::newRow("python on windows") << "python" << "windows" << QStringList{"python/python.exe"} << QStringList{}
                                           << "python/python.exe";
        QTest::newRow("uv skips a directory of that name") << "uv" << "linux" << QStringList{"z/uv"} << QStringList{"a/uv"}
                                                           << "z/uv";
        QTest::newRow("never inside scratch directories")
            << "node" << "linux" << QStringList{"_temp_dl/a/bin/node", "_temp_extract/bin/node", "z/bin/node"} << QStringList{}
            << "z/bin/node";
        QTest::newRow("nothing found") << "node" << "linux" << QStringList{"bin/nodejs"} << QStringList{} << "";
        QTest::newRow("managed application") << "vintrell" << "linux" << QStringList{"bin/node"} << QStringList{} << "";
    }

    void executable_lookup() {
        QFETCH(QString, software);
        QFETCH(QString, os);
        QFETCH(QStringList, files);
        QFETCH(QStringList, dirs);
        QFETCH(QString, expected);
        RuntimeManager rm;
        rm.set_platform(os, "x86_64");
        const QString base = make_installed(software, "1.0.0");
        for (const QString& f : files) write_file(base + "/" + f, "x");
        for (const QString& d : dirs) QDir().mkpath(base + "/" + d);
        QCOMPARE(rm.get_executable_path(software, "1.0.0"), expected.isEmpty() ? base : base + "/" + expected);
        // A version that is not installed gives its would-be directory from get_runtime_path.
        QCOMPARE(rm.get_executable_path(software, "9.9.9"), rm.get_runtime_path(software, "9.9.9"));
    }
};

QTEST_GUILESS_MAIN(TestRuntimeCatalogue)
#include "test_runtime_catalogue.moc"
