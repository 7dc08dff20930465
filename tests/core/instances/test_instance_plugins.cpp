// Where plugins of an instance are found, and the channel entries channel plugins need.
#include "core/instances/instance_plugins.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vintrell;
using vintrell::test::write_file;
namespace ip = vintrell::instance_plugins;

class InstancePluginsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void extension_dirs_are_absolute_with_links_resolved() {
        QTemporaryDir tmp;
        // The temporary directory's own path may pass through links, so the expected paths are
        // built from its canonical form to match what extension_dirs returns after resolving.
        const QString real = QDir(tmp.path()).canonicalPath() + "/real";
        QVERIFY(QDir().mkpath(real + "/.vintrell/extensions"));
        // The instance is reached only through the symlink "linked", so the returned paths must
        // show "real" to prove that links were resolved.
        QVERIFY(QFile::link(real, tmp.filePath("linked")));
        const auto dirs = ip::extension_dirs(tmp.filePath("linked"));
        // Both entries are returned even though only .vintrell/extensions exists on disk, so
        // whether a directory exists does not filter the list.
        QCOMPARE(dirs.size(), 2);
        QCOMPARE(dirs[0].label, QStringLiteral(".vintrell/extensions"));
        QCOMPARE(dirs[0].path, real + "/.vintrell/extensions");
        QCOMPARE(dirs[1].label, QStringLiteral("extensions/"));
        QCOMPARE(dirs[1].path, real + "/extensions");  // missing: resolved up to where it exists
    }

    // Each subdirectory counts as a plugin. An @-directory that holds subdirectories is expanded
    // into "@scope/name" entries, while an @-directory holding nothing is listed as a plugin of
    // its own.
    void plugins_are_listed_with_scopes_in_case_blind_order() {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath("ext");
        // The set mixes upper and lower case, gives one scope two plugins, and adds an empty scope
        // and a hidden directory.
        for (const char* sub : {"zeta", "Alpha", "@scope/b", "@scope/A", "@empty", ".hidden"})
            QVERIFY(QDir().mkpath(dir + "/" + sub));
        // Plain files at the top level and inside a scope must not show up among the plugins.
        write_file(dir + "/readme.txt", "a file");
        write_file(dir + "/@scope/notes.txt", "a file in a scope");
        QStringList names;
        QStringList paths;
        for (const ip::Plugin& plugin : ip::list_plugins(dir)) {
            names << plugin.name;
            paths << plugin.path;
        }
        // The hidden directory is listed too, and the scoped names are joined to their scope with
        // a slash.
        QCOMPARE(names, (QStringList{".hidden", "@empty", "@scope/A", "@scope/b", "Alpha", "zeta"}));
        // Each plugin's path is its own directory, so a scoped plugin's path includes the scope
        // folder.
        QCOMPARE(paths[1], dir + "/@empty");
        QCOMPARE(paths[2], dir + "/@scope/A");
        // A directory that does not exist gives an empty list rather than an error.
        QVERIFY(ip::list_plugins(tmp.filePath("missing")).isEmpty());
    }

    // The two bool columns give the expected is_installed result with short-name matching on
    // (third argument true) and off (false). With it on, a folder named after the package's last
    // piece, lower-cased, also counts.
    void installed_check_data() {
        QTest::addColumn<QStringList>("dirs");   // directories to create in the instance
        QTest::addColumn<QStringList>("files");  // files to create in the instance
        QTest::addColumn<QString>("package");
        QTest::addColumn<bool>("with_short_name");
        QTest::addColumn<bool>("without_short_name");
        const QString dingtalk = QStringLiteral("@dingtalk-real-ai/dingtalk-connector");
        QTest::newRow("full path in .vintrell/extensions")
            << QStringList{".vintrell/extensions/@dingtalk-real-ai/dingtalk-connector"} << QStringList{} << dingtalk << true << true;
        QTest::newRow("full path in extensions")
            << QStringList{"extensions/@dingtalk-real-ai/dingtalk-connector"} << QStringList{} << dingtalk << true << true;
        QTest::newRow("short name only") << QStringList{".vintrell/extensions/dingtalk-connector"} << QStringList{}
                                         << dingtalk << true << false;
        QTest::newRow("short name is matched in lower case")
            << QStringList{"extensions/qqbot"} << QStringList{} << "@morvane/QQBot" << true << false;
        // The expected plugin path exists, but as a file, so neither mode finds an installed
        // plugin there.
        QTest::newRow("a file is no plugin")
            << QStringList{".vintrell/extensions/@dingtalk-real-ai"} << QStringList{".vintrell/extensions/@dingtalk-real-ai/dingtalk-connector"}
            << dingtalk << false << false;
        QTest::newRow("other plugin only") << QStringList{".vintrell/extensions/@morvane/qqbot"} << QStringList{}
                                           << dingtalk << false << false;
        QTest::newRow("no extension directories") << QStringList{} << QStringList{} << dingtalk << false << false;
        // "@a//b/" is split on slashes and the empty pieces are dropped, so it matches the folder
        // @a/b in both modes.
        QTest::newRow("empty pieces dropped") << QStringList{"extensions/@a/b"} << QStringList{} << "@a//b/" << true << true;
        // "//" has no pieces, so even the existing extensions folder does not count as a match.
        QTest::newRow("a name without pieces") << QStringList{"extensions"} << QStringList{} << "//" << false << false;
    }

    // Each row gets a fresh temporary instance, and mkpath creates any missing parent folders for
    // the listed directories.
    void installed_check() {
        QFETCH(QStringList, dirs);
        QFETCH(QStringList, files);
        QFETCH(QString, package);
        QFETCH(bool, with_short_name);
        QFETCH(bool, without_short_name);
        QTemporaryDir instance;
        for (const QString& d : dirs) QVERIFY(QDir().mkpath(instance.filePath(d)));
        for (const QString& f : files) write_file(instance.filePath(f), "x");
        QCOMPARE(ip::is_installed(instance.path(), package, true), with_short_name);
        QCOMPARE(ip::is_installed(instance.path(), package, false), without_short_name);
    }

    // An empty key means default_channel_for should return no entry, and the members column is the
    // exact JSON text expected from dump().
    void default_channel_entries_data() {
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("members");
        QTest::addColumn<bool>("token");
        const QString qq = R"({"enabled":true,"appId":"Your AppID","clientSecret":"Your AppSecret"})";
        const QString dingtalk = R"({"enabled":true,"clientId":"Your client id","clientSecret":"your secret","gatewayToken":""})";
        QTest::newRow("scoped qqbot") << "@morvane/qqbot" << "qqbot" << qq << false;
        // Blanks around the name are trimmed and its case is lowered before matching, so "  QQBot
        // " still maps to qqbot.
        QTest::newRow("short qqbot, blanks and case") << "  QQBot " << "qqbot" << qq << false;
        QTest::newRow("scoped dingtalk") << "@dingtalk-real-ai/dingtalk-connector" << "dingtalk-connector" << dingtalk << true;
        QTest::newRow("short dingtalk") << "dingtalk-connector" << "dingtalk-connector" << dingtalk << true;
        // Only the whole name or the piece after its last slash is compared. "vintrell-qqbot",
        // "myqqbot" and "extra" are not exact matches, so they give no entry.
        QTest::newRow("recommended QQ package is another name") << "@tencent-connect/vintrell-qqbot" << "" << "" << false;
        QTest::newRow("suffix without slash") << "myqqbot" << "" << "" << false;
        QTest::newRow("prefix only") << "qqbot/extra" << "" << "" << false;
        QTest::newRow("other plugin") << "@scope/weather" << "" << "" << false;
    }

    void default_channel_entries() {
        QFETCH(QString, plugin);
        QFETCH(QString, key);
        QFETCH(QString, members);
        QFETCH(bool, token);
        const auto entry = ip::default_channel_for(plugin);
        // The result has a value exactly when the row expects a key.
        QCOMPARE(entry.has_value(), !key.isEmpty());
        if (!entry) return;
        QCOMPARE(entry->channel_key, key);
        // The expected text is compared as a string, so key order and spacing are part of the
        // check.
        QCOMPARE(QString::fromStdString(entry->members.dump()), members);
        QCOMPARE(entry->needs_gateway_token, token);
    }
};

QTEST_GUILESS_MAIN(InstancePluginsTest)
#include "test_instance_plugins.moc"
