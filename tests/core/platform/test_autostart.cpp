/*
 * Checks AutoStartManager's pure text builders (the Windows command line, the Linux desktop entry,
 * the macOS launch agent plist and launchctl arguments) against exact expected output, then runs
 * the Linux enable and disable cycle and the unsupported-system path through a system-name
 * override. init points HOME at a fresh temporary directory and saves XDG_CONFIG_HOME; cleanup
 * restores both and clears the override, so every test starts from the same environment and paths
 * derived from HOME land in the temporary directory.
 */
#include "core/platform/autostart_manager.h"
#include "core/settings/config.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace vintrell;
using vintrell::test::read_file;
using vintrell::test::TempBase;

class AutoStartTest : public QObject {
    Q_OBJECT

private:
    // Both are created in init and reset in cleanup, which deletes their temporary trees.
    std::unique_ptr<TempBase> base_;
    std::unique_ptr<QTemporaryDir> home_;
    // qgetenv returns an empty array both for an unset and for an empty variable, so had_xdg_
    // records which it was and cleanup can unset instead of setting it empty.
    QByteArray saved_home_, saved_xdg_;
    bool had_xdg_ = false;

private Q_SLOTS:
    void init() {
        base_ = std::make_unique<TempBase>();
        home_ = std::make_unique<QTemporaryDir>();
        saved_home_ = qgetenv("HOME");
        had_xdg_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        saved_xdg_ = qgetenv("XDG_CONFIG_HOME");
        // encodeName gives the path in the local 8-bit encoding that environment values use.
        qputenv("HOME", QFile::encodeName(home_->path()));
    }
    void cleanup() {
        qputenv("HOME", saved_home_);
        if (had_xdg_)
            qputenv("XDG_CONFIG_HOME", saved_xdg_);
        else
            qunsetenv("XDG_CONFIG_HOME");
        // An empty name drops the override set by the Linux and unsupported-system tests.
        AutoStartManager::_override_system_name(QString());
        // The environment is restored first, then the temporary directories are removed.
        home_.reset();
        base_.reset();
    }

    void program_arguments_resolve_links();
    void windows_command_line_data();
    void windows_command_line();
    void desktop_entry_data();
    void desktop_entry();
    void launch_agent_plist_data();
    void launch_agent_plist();
    void launchctl_arguments();
    void linux_config_directory_data();
    void linux_config_directory();
    void linux_enable_and_disable();
    void unsupported_system();
};

void AutoStartTest::program_arguments_resolve_links() {
    const QStringList args = AutoStartManager::program_arguments();
    QCOMPARE(args.size(), 1);
    // The one argument is the running test binary's path with links resolved, as canonicalFilePath
    // gives it.
    QCOMPARE(args.first(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    QVERIFY(QFileInfo(args.first()).isAbsolute());
}

void AutoStartTest::windows_command_line_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("line");
    // A path without space or tab goes out unquoted; the third row mixes non-ASCII text with a tab
    // and expects quotes with the characters kept as they are.
    QTest::newRow("plain") << "C:\\Vintrell\\VintrellLauncher.exe" << "C:\\Vintrell\\VintrellLauncher.exe";
    QTest::newRow("space") << "C:\\Program Files\\Vintrell Launcher\\VintrellLauncher.exe"
                           << "\"C:\\Program Files\\Vintrell Launcher\\VintrellLauncher.exe\"";
    QTest::newRow("non-ASCII and tab") << "D:\\工具\tx\\v.exe" << "\"D:\\工具\tx\\v.exe\"";
}

void AutoStartTest::windows_command_line() {
    QFETCH(QString, path);
    QFETCH(QString, line);
    QCOMPARE(AutoStartManager::windows_command_line({path}), line);
}

void AutoStartTest::desktop_entry_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QByteArray>("exec_line");
    QTest::addColumn<QByteArray>("path_line");
    // In Exec a space forces quoting and % is doubled, while the Path line takes the directory
    // without quoting or % doubling.
    QTest::newRow("plain") << "/opt/vintrell/launcher" << "/opt/vintrell"
                           << QByteArray("Exec=/opt/vintrell/launcher") << QByteArray("Path=/opt/vintrell");
    QTest::newRow("space") << "/home/u/My Apps/launcher" << "/home/u/My Apps"
                           << QByteArray("Exec=\"/home/u/My Apps/launcher\"") << QByteArray("Path=/home/u/My Apps");
    QTest::newRow("percent") << "/opt/100%/launcher" << "/opt/100%"
                             << QByteArray("Exec=/opt/100%%/launcher") << QByteArray("Path=/opt/100%");
    // Exec quoting escapes " ` $ \ with a backslash; every backslash is then escaped once
    // more as in any string value of the file.
    QTest::newRow("escaped characters") << "/o/a\"b`c$d\\e" << "/o/x\\y"
                                        << QByteArray("Exec=\"/o/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e\"")
                                        << QByteArray("Path=/o/x\\\\y");
    QTest::newRow("non-ASCII") << "/opt/启动器/run" << "/opt/启动器"
                               << QByteArray("Exec=/opt/启动器/run") << QByteArray("Path=/opt/启动器");
}

void AutoStartTest::desktop_entry() {
    QFETCH(QString, path);
    QFETCH(QString, base);
    QFETCH(QByteArray, exec_line);
    QFETCH(QByteArray, path_line);
    // The whole file is compared, so the key order and the trailing newline are part of the
    // format.
    QCOMPARE(AutoStartManager::desktop_entry({path}, base),
             "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Vintrell Launcher\n"
             "Comment=Start Vintrell Launcher on login\n" + exec_line + "\n" + path_line + "\n"
             "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

void AutoStartTest::launch_agent_plist_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QByteArray>("program_xml");
    QTest::addColumn<QByteArray>("base_xml");
    QTest::newRow("plain") << "/Applications/Vintrell.app/Contents/MacOS/Vintrell" << "/Users/u/Vintrell"
                           << QByteArray("/Applications/Vintrell.app/Contents/MacOS/Vintrell")
                           << QByteArray("/Users/u/Vintrell");
    // &, < and > become entities in the program, working directory and log paths alike; non-ASCII
    // text and spaces pass unchanged.
    QTest::newRow("markup characters") << "/Users/u/R&D <x>/run" << "/Users/u/R&D <x>"
                                       << QByteArray("/Users/u/R&amp;D &lt;x&gt;/run")
                                       << QByteArray("/Users/u/R&amp;D &lt;x&gt;");
    QTest::newRow("non-ASCII and space") << "/Users/ü/My Apps/启动" << "/Users/ü/数据"
                                         << QByteArray("/Users/ü/My Apps/启动") << QByteArray("/Users/ü/数据");
}

void AutoStartTest::launch_agent_plist() {
    QFETCH(QString, program);
    QFETCH(QString, base);
    QFETCH(QByteArray, program_xml);
    QFETCH(QByteArray, base_xml);
    // The log file lives under base/logs, and the same escaped path serves both standard error and
    // standard output.
    const QByteArray log_xml = base_xml + "/logs/launcher-autostart.log";
    // The dict keys appear in alphabetical order, and the label comes from LAUNCH_AGENT_LABEL
    // rather than being spelled out.
    QCOMPARE(AutoStartManager::launch_agent_plist({program}, base + QStringLiteral("/logs/launcher-autostart.log"), base),
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\">\n"
             "\t<dict>\n"
             "\t\t<key>KeepAlive</key>\n"
             "\t\t<false/>\n"
             "\t\t<key>Label</key>\n"
             "\t\t<string>" + AutoStartManager::LAUNCH_AGENT_LABEL.toUtf8() + "</string>\n"
             "\t\t<key>ProgramArguments</key>\n"
             "\t\t<array>\n"
             "\t\t\t<string>" + program_xml + "</string>\n"
             "\t\t</array>\n"
             "\t\t<key>RunAtLoad</key>\n"
             "\t\t<true/>\n"
             "\t\t<key>StandardErrorPath</key>\n"
             "\t\t<string>" + log_xml + "</string>\n"
             "\t\t<key>StandardOutPath</key>\n"
             "\t\t<string>" + log_xml + "</string>\n"
             "\t\t<key>WorkingDirectory</key>\n"
             "\t\t<string>" + base_xml + "</string>\n"
             "\t</dict>\n"
             "</plist>\n");
}

void AutoStartTest::launchctl_arguments() {
    // The uid 501 becomes the domain gui/501, and the plist path stays one argument despite its
    // space.
    QCOMPARE(AutoStartManager::launchctl_arguments(QStringLiteral("bootstrap"), 501, QStringLiteral("/Users/u/a b.plist")),
             (QStringList{"bootstrap", "gui/501", "/Users/u/a b.plist"}));
    QVERIFY(AutoStartManager::LAUNCH_AGENT_LABEL.endsWith(QLatin1String(".launcher")));
    // The label is checked for shape only: it ends in .launcher and has exactly two dots.
    QCOMPARE(AutoStartManager::LAUNCH_AGENT_LABEL.count(QLatin1Char('.')), 2);
    // The plist goes under the temporary HOME set in init.
    QCOMPARE(AutoStartManager::launch_agent_path(),
             home_->path() + QStringLiteral("/Library/LaunchAgents/") + AutoStartManager::LAUNCH_AGENT_LABEL +
                 QStringLiteral(".plist"));
}

void AutoStartTest::linux_config_directory_data() {
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("relative");
    // An unset or empty XDG_CONFIG_HOME falls back to .config under HOME; a leading tilde stands
    // for HOME, so "~" alone yields HOME/autostart.
    QTest::newRow("unset") << false << "" << ".config/autostart";
    QTest::newRow("empty") << true << "" << ".config/autostart";
    QTest::newRow("tilde") << true << "~/cfg dir" << "cfg dir/autostart";
    QTest::newRow("tilde alone") << true << "~" << "autostart";
}

void AutoStartTest::linux_config_directory() {
    QFETCH(bool, set);
    QFETCH(QString, value);
    QFETCH(QString, relative);
    if (set)
        qputenv("XDG_CONFIG_HOME", value.toUtf8());
    else
        qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(AutoStartManager::linux_autostart_dir(), home_->path() + QLatin1Char('/') + relative);
}

void AutoStartTest::linux_enable_and_disable() {
    QTemporaryDir config;
    // The xdg directory does not exist yet, so enabling has to create it and its autostart
    // subdirectory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.filePath(QStringLiteral("xdg"))));
    // Forces the Linux code path whatever system the test runs on.
    AutoStartManager::_override_system_name(QStringLiteral("Linux"));
    const QString entry = config.filePath(QStringLiteral("xdg/autostart/vintrell-launcher.desktop"));

    QVERIFY(AutoStartManager::is_supported());
    QVERIFY(!AutoStartManager::is_enabled());
    AutoStartManager::set_enabled(false);  // nothing registered: nothing to do
    AutoStartManager::set_enabled(true);
    AutoStartManager::set_enabled(true);  // rewrites the same file
    QVERIFY(AutoStartManager::is_enabled());
    // The file holds exactly the entry built from this binary's arguments and Config::BASE_DIR.
    QCOMPARE(read_file(entry), AutoStartManager::desktop_entry(AutoStartManager::program_arguments(), Config::BASE_DIR()));
    // Enabling also creates the logs and instances directories.
    QVERIFY(QFileInfo(Config::LOGS_DIR()).isDir());
    QVERIFY(QFileInfo(Config::INSTANCES_DIR()).isDir());

    AutoStartManager::set_enabled(false);
    QVERIFY(!QFileInfo::exists(entry));
    QVERIFY(!AutoStartManager::is_enabled());
}

void AutoStartTest::unsupported_system() {
    AutoStartManager::_override_system_name(QStringLiteral("FreeBSD"));
    QVERIFY(!AutoStartManager::is_supported());
    // is_enabled answers false without throwing, while set_enabled throws the same runtime_error
    // for both values.
    QVERIFY(!AutoStartManager::is_enabled());
    for (const bool enabled : {true, false}) {
        try {
            AutoStartManager::set_enabled(enabled);
            QFAIL("set_enabled succeeded");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Auto-start is not supported on this OS."));
        }
    }
}

QTEST_GUILESS_MAIN(AutoStartTest)
#include "test_autostart.moc"
