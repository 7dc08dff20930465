// Creating and updating an instance end to end: the test release, a Node.js runtime
// assembled from this machine's Node.js, and real pnpm through corepack.
#include "core/instances/install_manager.h"
#include "core/instances/instance_config_document.h"
#include "core/settings/config.h"
#include "fixtures/node_dist.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>

using namespace vintrell;
using namespace vintrell::test;

namespace {

// Release version the fixture is staged under; release_dir builds on it and stage_release saves it
// as the default Vintrell runtime, so creation and update both read from that one directory.
const QString RELEASE = QStringLiteral("v2026.3.2");

// Recomputed from Config::BASE_DIR on every call, so it follows whichever base directory is
// current; create_without_release briefly switches the base and then points it back.
QString release_dir() { return Config::BASE_DIR() + QStringLiteral("/runtime/vintrell-") + RELEASE; }

// Unpacks the test release the way a download leaves it, and makes it the default release.
void stage_release() {
    // The target sits under the base directory, so the TempBase must already be in place, as
    // initTestCase arranges.
    const QString target = release_dir();
    QVERIFY(QDir().mkpath(target));
    const QString source = QStringLiteral(VINTRELL_FIXTURES_DIR "/release");
    // QDir::Hidden is needed so dot files in the fixture release are copied as well;
    // Subdirectories walks the whole tree.
    QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The path relative to the fixture root is kept under the target, so the release's layout
        // is reproduced one to one.
        const QString copy = target + QLatin1Char('/') + QDir(source).relativeFilePath(file);
        // Parent directories are made first because QFile::copy does not create them.
        QDir().mkpath(QFileInfo(copy).absolutePath());
        // QFile::copy refuses to replace an existing file, which is fine here because
        // stage_release runs once, into a fresh base.
        QVERIFY(QFile::copy(file, copy));
    }
    // What a release must not pass on to an instance, at the top and further down.
    write_file(target + "/node_modules/leftover/index.js", "module.exports = 1;\n");
    // A node_modules one level down checks that creation leaves these out at every depth, not only
    // at the top.
    write_file(target + "/src/node_modules/nested/index.js", "module.exports = 2;\n");
    // create_end_to_end asserts that both .env files are absent from the new instance;
    // update_keeps_instance_data later finds the top-level one copied in.
    write_file(target + "/.env", "RELEASE_SECRET=1\n");
    write_file(target + "/src/.env", "NESTED_SECRET=1\n");
    // A release may ship its own .env.local; creation extends it.
    write_file(target + "/.env.local", "# shipped with the release\nRELEASE_SETTING=on\n");
    // The version recorded here matches RELEASE.
    write_file(target + "/install_info.json",
               "{\"version\": \"v2026.3.2\", \"date\": \"2026-03-02\", \"timestamp\": 1.0, \"source\": \"download\"}");
    // From here on, complete_install and update_instance_to_default_version take the release from
    // this setting.
    Config::set_setting("default_runtime_vintrell", to_std(RELEASE));
}

// Reads the named instance's log from Config::get_log_file and drops empty lines, so first() and
// last() are the first and last lines with text.
QStringList log_lines(const QString& name) {
    return QString::fromUtf8(read_file(Config::get_log_file(name))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

// The test functions run in declaration order and share one base and the "demo" instance:
// create_end_to_end makes it, the "taken" refusal needs it to exist, and the update tests change
// it further.
class TestInstanceLifecycle : public QObject {
    Q_OBJECT

private:
    // Owns the temporary base directory for the whole class; cleanupTestCase releases it.
    std::unique_ptr<TempBase> base_;
    // Path of the "demo" instance, fixed once the base exists.
    QString instance_;

private slots:
    void initTestCase() {
        // Skips every function in the class, because creation runs real Node.js, npm and corepack.
        if (!NodeDist::available()) QSKIP("no Node.js with npm and corepack on this machine");
        base_ = std::make_unique<TempBase>();
        // An empty return from install_runtime means no runtime was assembled.
        QVERIFY(!NodeDist::install_runtime().isEmpty());
        stage_release();
        // Taken after the base is set, so the path lies inside the temporary base.
        instance_ = Config::get_instance_path(QStringLiteral("demo"));
    }

    void cleanupTestCase() { base_.reset(); }

    void create_end_to_end() {
        // The port 18800 passed here must reappear in the environment file and in gateway.port;
        // the return value is the instance path.
        const QString path = InstallManager::complete_install(QStringLiteral("demo"), 18800);
        QCOMPARE(path, instance_);

        // The copied tree, without node_modules and .env at any level.
        QVERIFY(QFileInfo(instance_ + "/vintrell.mjs").isFile());
        QVERIFY(!QFileInfo::exists(instance_ + "/node_modules/leftover"));
        QVERIFY(!QFileInfo::exists(instance_ + "/src/node_modules"));
        QVERIFY(!QFileInfo::exists(instance_ + "/.env"));
        QVERIFY(!QFileInfo::exists(instance_ + "/src/.env"));
        // The whole file must be exactly these three lines; store-dir is relative to the instance,
        // two levels up.
        QCOMPARE(read_file(instance_ + "/.npmrc"),
                 QByteArray("node-linker=hoisted\npackage-import-method=copy\nstore-dir=../../.pnpm-store\n"));

        // The release's .env.local, extended by the managed block.
        const QString token = InstallManager::get_instance_gateway_token(instance_, QStringLiteral("demo"));
        // The gateway token begins with the instance name and a dash.
        QVERIFY(token.startsWith(QStringLiteral("demo-")));
        // The shipped lines stay first and unchanged; the managed block follows with both profile
        // variables set to the name, then the home, the port and the token read above.
        QCOMPARE(QString::fromUtf8(read_file(instance_ + "/.env.local")),
                 QStringLiteral("# shipped with the release\nRELEASE_SETTING=on\nVINTRELL_PROFILE=demo\n"
                                "QUILLBAX_PROFILE=demo\nVINTRELL_HOME=%1\nVINTRELL_PORT=18800\n"
                                "VINTRELL_GATEWAY_TOKEN=%2\n")
                     .arg(instance_, token));

        // Build output of both builds, made with the runtime's Node.js through the pnpm wrapper.
        QVERIFY(QFileInfo(instance_ + "/dist/index.mjs").isFile());
        // Both build outputs must exist: the main build and the UI build.
        QVERIFY(QFileInfo(instance_ + "/dist/control-ui/index.html").isFile());
        // The pnpm wrapper lives inside the instance, under .vintrell/runtime-bin.
        QVERIFY(QFileInfo(instance_ + "/.vintrell/runtime-bin/pnpm").isFile());
        // The build saw the instance profile, which the build info records.
        QVERIFY(read_file(instance_ + "/dist/build-info.json").contains("\"profile\": \"demo\""));

        // The document: the onboarding's own members, then the launcher's defaults.
        const auto loaded = InstanceConfigDocument::load_document(InstanceConfigDocument::document_path(instance_));
        // loaded() is checked first, since a parse failure would leave the document empty.
        QVERIFY(loaded.loaded());
        const json& doc = loaded.document;
        QStringList keys;
        for (auto it = doc.begin(); it != doc.end(); ++it) keys << QString::fromStdString(it.key());
        // The expected order is not alphabetical, so this comparison relies on the json type
        // keeping insertion order: onboarding's members first, then the defaults added after them.
        QCOMPARE(keys.join(','), QStringLiteral("meta,gateway,channels,wizard,tools,browser,commands,models,agents"));
        QCOMPARE(doc["gateway"]["port"].get<int>(), 18800);
        QCOMPARE(QString::fromStdString(doc["gateway"]["auth"]["token"].get<std::string>()), token);
        QCOMPARE(QString::fromStdString(doc["wizard"]["profile"].get<std::string>()), QStringLiteral("demo"));
        // Exactly one channel is configured.
        QCOMPARE(doc["channels"].size(), size_t(1));
        QVERIFY(doc["channels"].contains("feishu"));
        QCOMPARE(QString::fromStdString(doc["agents"]["defaults"]["model"]["primary"].get<std::string>()),
                 QStringLiteral("llamacpp/local-model"));

        // The log: one bootstrap block with the children's output inside.
        const QStringList lines = log_lines(QStringLiteral("demo"));
        // The bootstrap markers open and close the log, with no other text before or after them.
        QCOMPARE(lines.first(), QStringLiteral("===== Instance bootstrap started ====="));
        QCOMPARE(lines.last(), QStringLiteral("===== Instance bootstrap completed ====="));
        const QString text = lines.join('\n');
        QVERIFY(text.contains("> vintrell build: wrote dist/index.mjs"));
        QVERIFY(text.contains("> vintrell ui:build: wrote dist/control-ui/index.html"));
        QVERIFY(text.contains("Onboarding complete."));
        // indexOf would give -1 for a missing line, but the contains checks above rule that out,
        // so these comparisons test only the order: main build, UI build, then onboarding.
        QVERIFY(text.indexOf("vintrell build:") < text.indexOf("vintrell ui:build:"));
        QVERIFY(text.indexOf("vintrell ui:build:") < text.indexOf("Onboarding complete."));
    }

    // Each row pairs a name with the exact error text complete_install must throw.
    void create_refusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        // Refused only because create_end_to_end has already created "demo".
        QTest::newRow("taken") << "demo" << "Instance demo already exists.";
        QTest::newRow("climbing name") << "../outside" << "Invalid instance name: ../outside";
        QTest::newRow("dot dot") << ".." << "Invalid instance name: ..";
    }

    void create_refusals() {
        QFETCH(QString, name);
        QFETCH(QString, error);
        // error_of runs the call and returns its error text; this form of complete_install passes
        // no port.
        QCOMPARE(error_of([&] { InstallManager::complete_install(name); }), error);
        // The climbing name must not have created anything beside the instances, even before it is
        // refused.
        QVERIFY(!QFileInfo::exists(Config::BASE_DIR() + "/outside"));
    }

    void create_without_release() {
        // A second TempBase becomes the current base: it holds no release and no default release
        // setting.
        TempBase other;
        QCOMPARE(error_of([] { InstallManager::complete_install(QStringLiteral("x")); }),
                 QStringLiteral("No Vintrell runtime downloaded. Please download it from Dependencies tab."));
        // The refusal comes before any logging, so no log file is left behind for "x".
        QVERIFY(!QFileInfo::exists(Config::get_log_file(QStringLiteral("x"))));
        // Points Config back at the shared base, where later functions need the release and the
        // demo instance.
        Config::set_base_dir(base_->path());
    }

    void failing_build_removes_the_instance() {
        // The switch file in the release is copied into the new instance, where the fixture build
        // script fails on it.
        write_file(release_dir() + "/fixture-switches/FAIL_BUILD", "");
        const QString error = error_of([] { InstallManager::complete_install(QStringLiteral("broken"), 18801); });
        // Removed from the release right away, so later creations and updates build normally.
        QFile::remove(release_dir() + "/fixture-switches/FAIL_BUILD");

        // The message names the failed command, with the wrapper path before "pnpm build", and its
        // exit status 1.
        QVERIFY2(QRegularExpression("^Command '.*pnpm build' failed with exit status 1$").match(error).hasMatch(),
                 qPrintable(error));
        // A failed creation removes the instance directory it made.
        QVERIFY(!QFileInfo::exists(Config::get_instance_path(QStringLiteral("broken"))));
        const QStringList lines = log_lines(QStringLiteral("broken"));
        QCOMPARE(lines.first(), QStringLiteral("===== Instance bootstrap started ====="));
        // The log keeps the bootstrap start and ends with the same error text that was thrown.
        QCOMPARE(lines.last(), QStringLiteral("Installation failed: ") + error);
        // Output from the failing build child is still captured in the log.
        QVERIFY(lines.join('\n').contains("Build failed."));
    }

    void update_keeps_instance_data() {
        // The next release: a changed file, a dropped file, new links.
        write_file(release_dir() + "/src/index.mjs", "export const name = 'vintrell-next';\n");
        // The update must not delete this file from the instance, as the check further down shows.
        QVERIFY(QFile::remove(release_dir() + "/scripts/bundle-a2ui.mjs"));
        // Both links are relative (to "src" and "package.json") and must not reach the instance as
        // links.
        std::filesystem::create_directory_symlink("src", QFile::encodeName(release_dir() + "/linked-dir").toStdString());
        std::filesystem::create_symlink("package.json", QFile::encodeName(release_dir() + "/linked-file").toStdString());
        // The user's own data in the instance.
        write_file(instance_ + "/user-notes.txt", "mine");
        // Snapshots taken before the update, to prove it leaves the instance's environment file
        // and configuration document byte for byte alone.
        const QByteArray env_before = read_file(instance_ + "/.env.local");
        const QByteArray doc_before = read_file(instance_ + "/.vintrell/vintrell.json");

        // Turns on info output for the install manager category so the messages below are emitted;
        // each ignoreMessage must then be matched by one emitted message, or QTest reports it as
        // not received.
        QLoggingCategory::setFilterRules(QStringLiteral("vintrell.install_manager.info=true"));
        // Directory links are skipped with their own message, kept apart from file links on the
        // next line.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Skipping reparse point during migration: .*/linked-dir$"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Skipping reparse point file during migration: .*/linked-file$"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Overwritten files in demo from "));
        // Listed three times because each ignoreMessage absorbs one message: one each for
        // dependencies, the main build and the UI build.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^(Installing dependencies|Building Vintrell|Building UI) in "));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^(Installing dependencies|Building Vintrell|Building UI) in "));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^(Installing dependencies|Building Vintrell|Building UI) in "));
        QTest::ignoreMessage(QtInfoMsg, "Update of demo complete.");
        QStringList stages;
        const QString result = InstallManager::update_instance_to_default_version(
            QStringLiteral("demo"), [&](const QString& stage, int current, int total, const QString& detail) {
                // trimmed() drops the trailing space when detail is empty, so a call
                // ("overwriting", 0, 0, "") is recorded as "overwriting 0/0".
                stages << QStringLiteral("%1 %2/%3 %4").arg(stage).arg(current).arg(total).arg(detail).trimmed();
                throw std::runtime_error("a failing receiver is ignored");
            });
        // Clears the rules again so later functions see the default logging filters.
        QLoggingCategory::setFilterRules(QString());

        QCOMPARE(result, QStringLiteral("demo"));
        // Three calls in this order; only the final one carries a count and the instance name.
        QCOMPARE(stages, QStringList({"overwriting 0/0", "reinstalling 0/0", "done 1/1 demo"}));
        QCOMPARE(read_file(instance_ + "/src/index.mjs"), QByteArray("export const name = 'vintrell-next';\n"));
        // The update overlays the release on the instance and does not delete files the release
        // dropped.
        QVERIFY(QFileInfo(instance_ + "/scripts/bundle-a2ui.mjs").isFile());  // dropped by the release, kept
        QCOMPARE(read_file(instance_ + "/user-notes.txt"), QByteArray("mine"));
        // Unlike creation, the update does not rewrite the managed environment block.
        QCOMPARE(read_file(instance_ + "/.env.local"), env_before);
        QCOMPARE(read_file(instance_ + "/.vintrell/vintrell.json"), doc_before);
        // Neither the link nor a copy of its target appears, so the directory link is skipped
        // entirely.
        QVERIFY(!QFileInfo::exists(instance_ + "/linked-dir") && !QFileInfo(instance_ + "/linked-dir").isSymLink());
        // The file link is not recreated as a link.
        QVERIFY(!QFileInfo(instance_ + "/linked-file").isSymLink());
        // Unlike creation, the update copies what the release holds, node_modules and .env included.
        QVERIFY(QFileInfo(instance_ + "/node_modules/leftover/index.js").isFile());
        // The top-level .env, left out at creation, now arrives with the update.
        QVERIFY(QFileInfo(instance_ + "/.env").isFile());

        const QStringList lines = log_lines(QStringLiteral("demo"));
        // lastIndexOf is used because the log also holds the earlier bootstrap block; start > 0
        // shows the update block comes after it.
        const int start = lines.lastIndexOf(QStringLiteral("===== Instance update started ====="));
        QVERIFY(start > 0);
        // The first line after the marker reports that overwriting finished, before any install or
        // build output.
        QCOMPARE(lines.at(start + 1), QStringLiteral("File overwriting completed."));
        QCOMPARE(lines.last(), QStringLiteral("===== Instance update completed ====="));
        // Only the update's own block is searched, so the UI build output from creation cannot
        // satisfy this check.
        QVERIFY(lines.mid(start).join('\n').contains("> vintrell ui:build: wrote"));
    }

    void failing_update_leaves_merged_files() {
        // The switch is set in the release, so the update copies it into the instance and the UI
        // build fails there.
        write_file(release_dir() + "/fixture-switches/FAIL_UI_BUILD", "");
        // A new file in the release, which must still be present in the instance after the
        // failure.
        write_file(release_dir() + "/added-by-release.txt", "new");
        QStringList stages;
        const QString error = error_of([&] {
            InstallManager::update_instance_to_default_version(
                QStringLiteral("demo"),
                [&](const QString& stage, int, int, const QString&) { stages << stage; });
        });
        // The switch is removed from both places because the update has already copied it into the
        // instance.
        QFile::remove(release_dir() + "/fixture-switches/FAIL_UI_BUILD");
        QFile::remove(instance_ + "/fixture-switches/FAIL_UI_BUILD");

        // Only the end is compared, since the start of the message holds the wrapper path.
        QVERIFY2(error.endsWith("pnpm ui:build' failed with exit status 1"), qPrintable(error));
        // No "done" stage is reported when the update fails.
        QCOMPARE(stages, QStringList({"overwriting", "reinstalling"}));
        // Files merged before the failure stay; a failed update does not roll them back.
        QCOMPARE(read_file(instance_ + "/added-by-release.txt"), QByteArray("new"));
        // The log's last line repeats the thrown error after "Update failed: ".
        QCOMPARE(log_lines(QStringLiteral("demo")).last(), QStringLiteral("Update failed: ") + error);
    }

    void update_refusals() {
        const QString missing = Config::get_instance_path(QStringLiteral("nope"));
        // A valid but absent name is refused with the full instance path in the message.
        QCOMPARE(error_of([] { InstallManager::update_instance_to_default_version(QStringLiteral("nope")); }),
                 QStringLiteral("Instance directory not found: ") + missing);
        // A name with a slash is refused as invalid.
        QCOMPARE(error_of([] { InstallManager::update_instance_to_default_version(QStringLiteral("a/b")); }),
                 QStringLiteral("Invalid instance name: a/b"));
    }
};

QTEST_GUILESS_MAIN(TestInstanceLifecycle)
#include "test_instance_lifecycle.moc"
