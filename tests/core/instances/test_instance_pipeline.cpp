// The pieces of instance creation that need no real package manager: version rules, the
// pnpm runner against stand-in tools, the Windows patch writer and the default configuration.
#include "core/instances/install_manager.h"
#include "core/instances/instance_config_document.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "fixtures/http_server.h"
#include "fixtures/node_dist.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace vintrell;
using namespace vintrell::test;

namespace {

// Stand-in tools: each records its call in $FAKE_CALLS and prints a line.
const QByteArray FAKE_PNPM = "#!/bin/sh\necho \"pnpm $*\" >> \"$FAKE_CALLS\"\necho \"fake pnpm output\"\n";
// Records each call; "enable" exits with status 3 and writes to stderr when FAKE_ENABLE_FAILS is
// set, otherwise copies the pnpm template beside itself unless FAKE_NO_PNPM is set, so a later
// lookup finds pnpm in the runtime bin directory; every other subcommand just exits 0.
const QByteArray FAKE_COREPACK =
    "#!/bin/sh\n"
    "echo \"corepack $*\" >> \"$FAKE_CALLS\"\n"
    "case \"$1\" in\n"
    "  enable)\n"
    "    [ -n \"$FAKE_ENABLE_FAILS\" ] && { echo 'enable failed' >&2; exit 3; }\n"
    "    [ -z \"$FAKE_NO_PNPM\" ] && cp \"$FAKE_PNPM_TEMPLATE\" \"$(dirname \"$0\")/pnpm\" ;;\n"
    "esac\n"
    "exit 0\n";

}  // namespace

// init and cleanup run around every test function and every data row, so each one starts with a
// fresh base and an empty "demo" directory.
class TestInstancePipeline : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempBase> base_;
    QString instance_;

    // The bin directory of a runtime named node-99.0.0, which tests select by setting
    // default_runtime_node to "99.0.0".
    QString node_bin() const { return base_->file("runtime/node-99.0.0/bin"); }
    // One line per call recorded by the fake tools in the instance's calls.txt, in the order they
    // ran.
    QStringList calls() const {
        return QString::fromUtf8(read_file(instance_ + "/calls.txt")).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void init() {
        base_ = std::make_unique<TempBase>();
        instance_ = Config::get_instance_path("demo");
        QDir().mkpath(instance_);
    }
    void cleanup() { base_.reset(); }

    // The rows show the parsing rules: leading v's and blanks are dropped, anything after "-" is
    // ignored, each part gives the digits it contains, missing parts become 0 and parts beyond
    // three are dropped.
    void version_triple_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("triple");
        QTest::newRow("empty") << "" << "0.0.0";
        QTest::newRow("leading v") << "v22.12.0" << "22.12.0";
        QTest::newRow("several v and blanks") << " vv1.2.3 " << "1.2.3";
        QTest::newRow("letter part") << "22.x" << "22.0.0";
        QTest::newRow("pre-release") << "2026.3.2-beta.1" << "2026.3.2";
        // Digits are picked out of each part: "a2b" gives 2 and "3rc" gives 3, so "1.a2b.3rc"
        // becomes 1.2.3.
        QTest::newRow("digits picked from parts") << "1.a2b.3rc" << "1.2.3";
        QTest::newRow("short") << "7" << "7.0.0";
        QTest::newRow("long") << "1.2.3.4" << "1.2.3";
    }

    void version_triple() {
        QFETCH(QString, text);
        QFETCH(QString, triple);
        // The result is indexed as three numbers: major, minor, patch.
        const auto t = InstallManager::version_triple(text);
        QCOMPARE(QStringLiteral("%1.%2.%3").arg(t[0]).arg(t[1]).arg(t[2]), triple);
    }

    // Only a ">=" constraint sets the requirement; every other case falls back to 22.12.0.
    void required_node_version_data() {
        QTest::addColumn<QByteArray>("package");  // "<none>": no package.json
        QTest::addColumn<QString>("required");
        QTest::newRow("no file") << QByteArray("<none>") << "22.12.0";
        QTest::newRow("broken file") << QByteArray("{") << "22.12.0";
        QTest::newRow("no engines") << QByteArray("{}") << "22.12.0";
        QTest::newRow("engines.node not text") << QByteArray("{\"engines\": {\"node\": 22}}") << "22.12.0";
        QTest::newRow("empty") << QByteArray("{\"engines\": {\"node\": \"\"}}") << "22.12.0";
        // A caret range and a plain ">" give no lower bound here, so the fallback applies.
        QTest::newRow("caret range") << QByteArray("{\"engines\": {\"node\": \"^20.1.0\"}}") << "22.12.0";
        QTest::newRow("plain >") << QByteArray("{\"engines\": {\"node\": \">20.1.0\"}}") << "22.12.0";
        // A lone major is padded: ">=22" gives 22.0.0.
        QTest::newRow("lone major") << QByteArray("{\"engines\": {\"node\": \">=22\"}}") << "22.0.0";
        QTest::newRow("v and blanks") << QByteArray("{\"engines\": {\"node\": \">=  v22.12\"}}") << "22.12.0";
        // Only the first ">=" in the string is used: 20.1.2, even though ">=21" comes later.
        QTest::newRow("first >= of a range") << QByteArray("{\"engines\": {\"node\": \">18 <19 || >=20.1.2 >=21\"}}")
                                             << "20.1.2";
    }

    void required_node_version() {
        QFETCH(QByteArray, package);
        QFETCH(QString, required);
        if (package != "<none>") write_file(instance_ + "/package.json", package);
        QCOMPARE(InstallManager::required_node_version(instance_), required);
    }

    void registry_rule_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("env");  // NAME=value pairs
        QTest::addColumn<QStringList>("result");
        QTest::newRow("none configured") << QStringList{"install"} << QStringList{} << QStringList{"install"};
        QTest::newRow("pnpm variable first")
            << QStringList{"build"} << QStringList{"NPM_CONFIG_REGISTRY=https://b/", "pnpm_config_registry= https://a/ "}
            << QStringList{"build", "--registry=https://a/"};
        // An empty value is passed over and the next variable is tried.
        QTest::newRow("empty values passed over")
            << QStringList{"install"} << QStringList{"pnpm_config_registry=", "npm_config_registry=https://c/"}
            << QStringList{"install", "--registry=https://c/"};
        // A value of blanks only stops the search: no flag is added, even though a later variable
        // has a usable value.
        QTest::newRow("blank value ends the search")
            << QStringList{"install"} << QStringList{"pnpm_config_registry=  ", "npm_config_registry=https://c/"}
            << QStringList{"install"};
        // An existing --registry, separate or joined to its value, is left as it is and no second
        // one is added.
        QTest::newRow("already named, separate")
            << QStringList{"install", "--registry", "https://x/"} << QStringList{"NPM_CONFIG_REGISTRY=https://b/"}
            << QStringList{"install", "--registry", "https://x/"};
        QTest::newRow("already named, joined")
            << QStringList{"install", "--registry=https://x/"} << QStringList{"NPM_CONFIG_REGISTRY=https://b/"}
            << QStringList{"install", "--registry=https://x/"};
    }

    void registry_rule() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, env);
        QFETCH(QStringList, result);
        QProcessEnvironment environment;
        // section(1) keeps everything after the first '=', blanks included, so the trimming rule
        // above is exercised.
        for (const QString& pair : env) environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
        QCOMPARE(InstallManager::with_registry(args, environment), result);
    }

    // The runner against stand-in tools in a runtime without the Node.js module trees, so
    // that pnpm comes from the bin directory or through corepack.
    void pnpm_runner_data() {
        // Columns: whether pnpm and corepack exist in the runtime, extra NAME=value lines for the
        // fake tools, the calls expected in order, and the expected error with %1 for the bin
        // directory.
        QTest::addColumn<bool>("has_pnpm");
        QTest::addColumn<bool>("has_corepack");
        QTest::addColumn<QString>("switches");  // extra .env.local lines
        QTest::addColumn<QStringList>("expected_calls");
        QTest::addColumn<QString>("error");

        // With pnpm in the runtime, corepack is never called.
        QTest::newRow("pnpm in the runtime") << true << true << "" << QStringList{"pnpm install --registry=https://r.example/"}
                                             << "";
        // Without pnpm, corepack is enabled and prepared first, then the pnpm it placed is run.
        QTest::newRow("corepack provides pnpm")
            << false << true << ""
            << QStringList{"corepack enable", "corepack prepare pnpm@latest --activate",
                           "pnpm install --registry=https://r.example/"}
            << "";
        // If enabling corepack leaves no pnpm in the bin directory, the runner falls back to
        // "corepack pnpm".
        QTest::newRow("corepack runs pnpm itself")
            << false << true << "FAKE_NO_PNPM=1"
            << QStringList{"corepack enable", "corepack prepare pnpm@latest --activate",
                           "corepack pnpm install --registry=https://r.example/"}
            << "";
        // The runner stops at the failed enable, so only one call is recorded; %1 is filled with
        // node_bin() below.
        QTest::newRow("corepack fails") << false << true << "FAKE_ENABLE_FAILS=1" << QStringList{"corepack enable"}
                                        << "Failed to install pnpm via corepack: Command '%1/corepack enable' failed "
                                           "with exit status 3";
        // With neither tool, nothing is run at all.
        QTest::newRow("neither") << false << false << "" << QStringList{}
                                 << "pnpm is not available in current runtime and corepack is missing. Please ensure "
                                    "Node runtime is installed from Dependencies, or provide pnpm/corepack in PATH.";
    }

    void pnpm_runner() {
        QFETCH(bool, has_pnpm);
        QFETCH(bool, has_corepack);
        QFETCH(QString, switches);
        QFETCH(QStringList, expected_calls);
        QFETCH(QString, error);

        // Every row has an executable node in the runtime; only pnpm and corepack vary.
        make_executable(node_bin() + "/node", "#!/bin/sh\n");
        if (has_pnpm) make_executable(node_bin() + "/pnpm", FAKE_PNPM);
        if (has_corepack) make_executable(node_bin() + "/corepack", FAKE_COREPACK);
        Config::set_setting("default_runtime_node", "99.0.0");
        Config::set_setting("npm_registry", "https://r.example/");
        // The stand-ins read their switches from the instance's environment file.
        InstallManager::set_instance_env_entry(instance_, "FAKE_CALLS", instance_ + "/calls.txt");
        make_executable(base_->file("pnpm-template"), FAKE_PNPM);
        InstallManager::set_instance_env_entry(instance_, "FAKE_PNPM_TEMPLATE", base_->file("pnpm-template"));
        if (!switches.isEmpty())
            InstallManager::set_instance_env_entry(instance_, switches.section('=', 0, 0), switches.section('=', 1));
        // A stale .npmrc with its own registry line, which must be replaced by the three managed
        // lines checked below.
        write_file(instance_ + "/.npmrc", "registry=https://old.example/\n");

        // Output from the child processes is appended to this log.
        QFile log(base_->file("logs/demo.log"));
        QDir().mkpath(base_->file("logs"));
        QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text));
        const QString got = error_of([&] { InstallManager::install_dependencies(instance_, "demo", &log); });
        log.close();

        // error_of yields "<no error>" when nothing is thrown.
        QCOMPARE(got, error.isEmpty() ? QStringLiteral("<no error>") : error.arg(node_bin()));
        QCOMPARE(calls(), expected_calls);
        QCOMPARE(read_file(instance_ + "/.npmrc"),
                 QByteArray("node-linker=hoisted\npackage-import-method=copy\nstore-dir=../../.pnpm-store\n"));
        // In the FAKE_NO_PNPM row, pnpm runs as "corepack pnpm", which the fake corepack answers
        // without printing, so there is no pnpm output to find.
        if (error.isEmpty() && !switches.contains("NO_PNPM"))
            QVERIFY(read_file(log.fileName()).contains("fake pnpm output\n"));
        // The failing enable's stderr also reaches the log.
        if (switches.contains("ENABLE_FAILS")) QVERIFY(read_file(log.fileName()).contains("enable failed\n"));
    }

    void onboarding_arguments() {
        // A stand-in node that records its arguments and working directory.
        make_executable(node_bin() + "/node", "#!/bin/sh\necho \"$PWD|$VINTRELL_PROFILE|$*\" > \"$FAKE_CALLS\"\n");
        Config::set_setting("default_runtime_node", "99.0.0");
        InstallManager::set_instance_env_entry(instance_, "FAKE_CALLS", instance_ + "/calls.txt");
        // Writes the token "tok-1" into the instance environment; run_onboard_non_interactive
        // takes no token and still passes "--gateway-token tok-1".
        InstallManager::setup_instance_environment(instance_, "demo", 18800, "tok-1");
        InstallManager::run_onboard_non_interactive(instance_, "demo", 18800);
        // The canonical path is expected because the shell reports the resolved working directory,
        // and the instance path may run through a link.
        QCOMPARE(calls(), QStringList{QDir(instance_).canonicalPath() +
                                      "|demo|vintrell.mjs onboard --non-interactive --accept-risk --skip-skills "
                                      "--skip-channels --skip-health --skip-daemon --gateway-auth token "
                                      "--gateway-token tok-1 --gateway-port 18800"});
        // A node that exits with status 4 makes onboarding throw.
        make_executable(node_bin() + "/node", "#!/bin/sh\nexit 4\n");
        // The error repeats the command but shows the token as <redacted>.
        QCOMPARE(error_of([&] { InstallManager::run_onboard_non_interactive(instance_, "demo", 18800); }),
                 QStringLiteral("Command '%1/node vintrell.mjs onboard --non-interactive --accept-risk --skip-skills "
                                "--skip-channels --skip-health --skip-daemon --gateway-auth token --gateway-token <redacted> "
                                "--gateway-port 18800' failed with exit status 4")
                     .arg(node_bin()));
    }

    // installed lists runtime versions to create; the last one becomes the default. An empty error
    // means ensure_node_runtime must succeed.
    void node_runtime_check_data() {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("engines");
        QTest::addColumn<QString>("error");
        QTest::newRow("installed one is enough") << QStringList{"18.0.0", "20.20.2"} << ">=20.0.0" << "";
        // The default 20.1.0 is too old for >=22.12, but 25.8.1 is installed, so the check still
        // passes.
        QTest::newRow("any installed counts, not only the default") << QStringList{"25.8.1", "20.1.0"} << ">=22.12"
                                                                    << "";
        // The message shows the constraint normalised: ">=99" is reported as ">= 99.0.0".
        QTest::newRow("nothing downloadable is new enough") << QStringList{"20.20.2"} << ">=99" 
                                                            << "No available Node runtime satisfies >= 99.0.0";
    }

    void node_runtime_check() {
        QFETCH(QStringList, installed);
        QFETCH(QString, engines);
        QFETCH(QString, error);
        // Only bin directories are created, with no binaries in them.
        for (const QString& version : installed) QDir().mkpath(base_->file("runtime/node-" + version + "/bin"));
        Config::set_setting("default_runtime_node", to_std(installed.last()));
        write_file(instance_ + "/package.json", "{\"engines\": {\"node\": \"" + engines.toUtf8() + "\"}}");
        QCOMPARE(error_of([&] { InstallManager::ensure_node_runtime(instance_); }),
                 error.isEmpty() ? QStringLiteral("<no error>") : error);
        // No row may add a runtime directory: success and failure alike install nothing here.
        QCOMPARE(QDir(base_->file("runtime")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), installed.size());
    }

    // No installed Node.js is new enough: the newest downloadable one is installed, from a
    // local distribution site serving an archive packed the way Node.js publishes it.
    void node_runtime_install() {
        if (!NodeDist::available()) QSKIP("no Node.js with npm and corepack on this machine");
        // Only 20.20.2 is installed, and it does not satisfy >=22.12.0.
        QDir().mkpath(base_->file("runtime/node-20.20.2/bin"));
        Config::set_setting("default_runtime_node", "20.20.2");
        write_file(instance_ + "/package.json", "{\"engines\": {\"node\": \">=22.12.0\"}}");

        HttpServer server;
        // Node.js downloads are pointed at the local server; reset_url_roots below restores the
        // default.
        RuntimeManager::set_node_dist_root(server.base_url());
        const DownloadSource source = RuntimeManager().get_download_source(RuntimeManager::SOFTWARE_NODE, "25.8.1");
        QTemporaryDir dist;
        // The architecture is read from the archive name RuntimeManager expects, so the built
        // archive's name matches it.
        const QString arch = source.archive_name.contains("arm64") ? "arm64" : "x64";
        const QString archive = NodeDist::make_archive(dist.path(), "25.8.1", "linux", arch);
        QVERIFY(!archive.isEmpty());
        // The name of the built archive must be exactly what the download source asks for.
        QCOMPARE(QFileInfo(archive).fileName(), source.archive_name);
        server.serve_file(QUrl(source.url).path(), archive);
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCryptographicHash digest(QCryptographicHash::Sha256);
        QVERIFY(digest.addData(&file));
        // A checksum file is served only when the source names one; its line has the hex SHA-256,
        // two blanks and the archive name.
        if (!source.checksum_url.isEmpty())
            server.serve_bytes(QUrl(source.checksum_url).path(), digest.result().toHex() + "  " + source.archive_name.toUtf8() + "\n");

        const QString error = error_of([&] { InstallManager::ensure_node_runtime(instance_); });
        // Reset before any assertion, since a failing QCOMPARE returns at once and would leave the
        // download root redirected.
        RuntimeManager::reset_url_roots();
        QCOMPARE(error, QStringLiteral("<no error>"));
        // 25.8.1 was downloaded and unpacked into its own runtime directory.
        QVERIFY(QFileInfo(base_->file("runtime/node-25.8.1/install_info.json")).isFile());
        QVERIFY(QFileInfo(base_->file("runtime/node-25.8.1/bin/node")).isFile());
        // Installing the newer runtime does not change the default setting.
        QCOMPARE(Config::get_string("default_runtime_node"), QStringLiteral("20.20.2"));
        // The archive is requested exactly once.
        QCOMPARE(server.request_count(QUrl(source.url).path()), 1);
    }

    void windows_patch_edits_package_json() {
        // The input uses four-space indents and non-ASCII text in the description.
        write_file(instance_ + "/package.json",
                   "{\n    \"name\": \"vintrell\",\n    \"description\": \"助手 é\",\n    \"scripts\": {\n"
                   "        \"build\": \"tsc\",\n        \"canvas:a2ui:bundle\": \"node scripts/bundle-a2ui.mjs\"\n"
                   "    },\n    \"version\": \"1.0.0\"\n}");
        write_file(instance_ + "/scripts/bundle-a2ui.mjs", "// the release's own\n");
        QFile log(base_->file("patch.log"));
        QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Text));
        InstallManager::write_windows_a2ui_patch(instance_, &log);
        log.close();

        QCOMPARE(read_file(instance_ + "/package.json"),
                 QByteArray("{\r\n  \"name\": \"vintrell\",\r\n  \"description\": \"\\u52a9\\u624b \\u00e9\",\r\n"
                            "  \"scripts\": {\r\n    \"build\": \"tsc\",\r\n"
                            "    \"canvas:a2ui:bundle\": \"node --import tsx scripts/bundle-a2ui.mjs\"\r\n  },\r\n"
                            "  \"version\": \"1.0.0\"\r\n}\r\n"));
        const QByteArray script = read_file(instance_ + "/scripts/bundle-a2ui.mjs");
        // The release's own script is replaced by the placeholder generator.
        QVERIFY(script.startsWith("// scripts/bundle-a2ui.mjs\r\n// Vintrell A2UI Bundle Placeholder Generator\r\n"
                                  "// For public repository users who do not have access to private A2UI source code.\r\n"
                                  "// This script creates a minimal valid ES module to satisfy TypeScript compilation.\r\n"));
        // The patch writes one line to the log it is given.
        QCOMPARE(read_file(log.fileName()), QByteArray("Applied Windows A2UI placeholder patch.\n"));

        // A second run finds the script entry right and leaves package.json as it is.
        write_file(instance_ + "/package.json",
                   "{ \"scripts\": { \"canvas:a2ui:bundle\": \"node --import tsx scripts/bundle-a2ui.mjs\" } }");
        // Called here without a log.
        InstallManager::write_windows_a2ui_patch(instance_);
        QCOMPARE(read_file(instance_ + "/package.json"),
                 QByteArray("{ \"scripts\": { \"canvas:a2ui:bundle\": \"node --import tsx scripts/bundle-a2ui.mjs\" } }"));
    }

    void windows_patch_odd_package_json_data() {
        QTest::addColumn<QByteArray>("package");
        // A prefix only, since the rest of the message comes from the JSON parser.
        QTest::addColumn<QString>("error");  // prefix; empty for success
        QTest::addColumn<QByteArray>("after");
        // A "scripts" member that is not an object is replaced by an object holding only the
        // bundle entry.
        QTest::newRow("scripts not an object")
            << QByteArray("{\"scripts\": [1]}") << ""
            << QByteArray("{\r\n  \"scripts\": {\r\n    \"canvas:a2ui:bundle\": \"node --import tsx "
                          "scripts/bundle-a2ui.mjs\"\r\n  }\r\n}\r\n");
        // Broken JSON and a non-object root are refused, and the file stays byte for byte as it
        // was.
        QTest::newRow("broken") << QByteArray("{\"scripts\": ") << "Failed to apply A2UI patch: " << QByteArray("{\"scripts\": ");
        QTest::newRow("not an object") << QByteArray("[]") << "Failed to apply A2UI patch: " << QByteArray("[]");
    }

    void windows_patch_odd_package_json() {
        QFETCH(QByteArray, package);
        QFETCH(QString, error);
        QFETCH(QByteArray, after);
        write_file(instance_ + "/package.json", package);
        const QString got = error_of([&] { InstallManager::write_windows_a2ui_patch(instance_); });
        if (error.isEmpty())
            QCOMPARE(got, QStringLiteral("<no error>"));
        else
            QVERIFY2(got.startsWith(error) && got.size() > error.size(), qPrintable(got));
        QCOMPARE(read_file(instance_ + "/package.json"), after);
        // The placeholder script exists after every row, including those where package.json is
        // refused.
        QVERIFY(QFileInfo(instance_ + "/scripts/bundle-a2ui.mjs").isFile());
    }

    void windows_patch_only_on_windows() {
        write_file(instance_ + "/package.json", "{}");
        // Unlike write_windows_a2ui_patch, this entry point acts only when built for Windows.
        InstallManager::apply_windows_a2ui_patch(instance_);
#ifdef Q_OS_WIN
        QVERIFY(QFileInfo::exists(instance_ + "/scripts/bundle-a2ui.mjs"));
#else
        // Elsewhere it writes nothing and leaves package.json untouched.
        QVERIFY(!QFileInfo::exists(instance_ + "/scripts"));
        QCOMPARE(read_file(instance_ + "/package.json"), QByteArray("{}"));
#endif
    }

    // The placeholder generator, run by Node.js, writes the bundle and its hash.
    void placeholder_script_runs() {
        if (NodeDist::system_node().isEmpty()) QSKIP("no Node.js on this machine");
        InstallManager::write_windows_a2ui_patch(instance_);
        QProcess node;
        // The working directory is the base, not the instance, yet the output lands under the
        // instance, so the script places it relative to its own location.
        node.setWorkingDirectory(base_->path());
        node.start(NodeDist::system_node(), {instance_ + "/scripts/bundle-a2ui.mjs"});
        // Waits up to 30 seconds for the script.
        QVERIFY(node.waitForFinished(30000));
        QCOMPARE(node.exitCode(), 0);
        const QString dir = instance_ + "/src/canvas-host/a2ui";
        const QByteArray bundle = read_file(dir + "/a2ui.bundle.js");
        QCOMPARE(bundle, QByteArray("// Auto-generated placeholder for A2UI\n"
                                    "// Source code is not available in the public Vintrell repository.\n"
                                    "// This file exists only to satisfy build dependencies.\n"
                                    "export const A2UI = {\n"
                                    "  version: '0.0.0-placeholder',\n"
                                    "  render: () => {\n"
                                    "    throw new Error('A2UI runtime is not available in this build.');\n"
                                    "  }\n"
                                    "};\n"));
        // The hash file holds the hex SHA-256 of the bundle with no line end.
        QCOMPARE(read_file(dir + "/.bundle.hash"), QCryptographicHash::hash(bundle, QCryptographicHash::Sha256).toHex());
        // The script prints the canonical output paths.
        QCOMPARE(QString::fromUtf8(node.readAllStandardOutput()),
                 QStringLiteral("A2UI placeholder bundle created successfully.\n   Bundle: %1/a2ui.bundle.js\n"
                                "   Hash:   %1/.bundle.hash\n")
                     .arg(QDir(dir).canonicalPath()));
    }

    void default_config_document() {
        const QString path = InstanceConfigDocument::document_path(instance_);
        // With no document yet, the defaults are written into an empty one.
        InstallManager::apply_default_vintrell_config(instance_);  // missing: starts empty
        QVERIFY(InstanceConfigDocument::load_document(path).document.contains("tools"));

        // The trailing comma makes the JSON invalid.
        const QByteArray broken("{\"gateway\": {\"port\": 1,}}");
        write_file(path, broken);
        const QString got = error_of([&] { InstallManager::apply_default_vintrell_config(instance_); });
        // A parse failure is reported with the JSON parser's own message after a fixed prefix.
        QVERIFY2(got.startsWith("Failed to parse Vintrell config: [json.exception.parse_error"), qPrintable(got));
        // The broken document is left exactly as it was, not overwritten with defaults.
        QCOMPARE(read_file(path), broken);
    }
};

QTEST_GUILESS_MAIN(TestInstancePipeline)
#include "test_instance_pipeline.moc"
