/*
 * Checks how an instance's command-line session is prepared and opened: name sanitising, the exact
 * text of the POSIX and Windows shims and launcher scripts, the choice of terminal program, and
 * real runs. The running tests install the machine's Node.js as the runtime, give the instance a
 * name full of shell metacharacters, and replace both the terminal and the user's shell with small
 * scripts that write what they saw into out_dir(). check_session then reads those files back, so
 * every launch path is judged by the same checks. init and cleanup save and restore PATH, VT_OUT
 * and SHELL, which the fakes and the launcher read.
 */
#include "core/instances/instance_env.h"
#include "core/processes/instance_terminal.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "fixtures/node_dist.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace vintrell;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

// The machine's Node.js as the default installed runtime; gives its node program, empty without one.
QString install_node_runtime() {
    // install_runtime gives the installed version, or an empty string when the machine has no
    // Node.js; the node program's path is then built as <base>/runtime/node-<version>/bin/node.
    const QString version = vintrell::test::NodeDist::install_runtime();
    if (version.isEmpty()) return {};
    return Config::BASE_DIR() + QStringLiteral("/runtime/node-") + version + QStringLiteral("/bin/node");
}

// write_file leaves the default mode, so the owner's execute bit is added to let the fakes run
// directly or be found through PATH.
void write_executable(const QString& path, const QByteArray& content) {
    write_file(path, content);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

// What each terminal program does with its arguments, enough to run the command it is given.
QByteArray fake_terminal(const QString& name) {
    // Every fake terminal first writes its arguments one per line into terminal-args, so a test
    // can check which flag it was started with.
    const QByteArray record = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$VT_OUT/terminal-args\"\n";
    // These two take the whole command as one string after -e, so $2 is run through /bin/sh -c;
    // the others get -e or -- followed by the argument vector, which shift drops before exec.
    if (name == QLatin1String("x-terminal-emulator") || name == QLatin1String("xfce4-terminal"))
        return record + "exec /bin/sh -c \"$2\"\n";  // -e "one command line"
    return record + "shift\nexec \"$@\"\n";           // -e / -- followed by the argument vector
}

// Stands in for the user's interactive shell: records what the terminal session looks like.
const QByteArray FAKE_SHELL =
    "#!/bin/sh\n"
    "pwd > \"$VT_OUT/pwd\"\n"
    "env -0 > \"$VT_OUT/env\"\n"
    "echo \"$@\" > \"$VT_OUT/shell-args\"\n"
    "vintrell --version > \"$VT_OUT/version\" 2>&1\n"
    "touch \"$VT_OUT/done\"\n";

// Splits env -0 output on NUL and each entry at its first '=', so a value holding '=' stays whole.
// The eq > 0 test drops the empty piece after the final NUL and any entry without a name.
QMap<QString, QString> parse_env(const QByteArray& bytes) {
    QMap<QString, QString> out;
    const QList<QByteArray> entries = bytes.split('\0');
    for (const QByteArray& entry : entries) {
        const qsizetype eq = entry.indexOf('=');
        if (eq > 0) out.insert(QString::fromUtf8(entry.left(eq)), QString::fromUtf8(entry.mid(eq + 1)));
    }
    return out;
}

// An instance name that no shell may interpret: a space, both quotes, $ and a command substitution.
const QString ODD_NAME = QStringLiteral("it's \"odd\" $HOME `touch pwned` é");

}  // namespace

// Each test gets a fresh base and scratch directory from init, and path_ is the instance directory
// of ODD_NAME, so every quoted path, shim and script must survive its quotes, $ and backquotes.
class TerminalTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempBase> base_;
    // Holds out/, the fake bin directory and fake-shell; it is reset in cleanup only after the
    // variables pointing into it are gone.
    std::unique_ptr<QTemporaryDir> scratch_;
    // Path of the runtime's node program; init skips the test when it is empty.
    QString node_;
    QString path_;
    // PATH as it was before the test; the tests that narrow PATH to fake_dir rely on cleanup to
    // put it back.
    QByteArray saved_path_;

    QString out_dir() const { return scratch_->filePath(QStringLiteral("out")); }
    // The space in this name means the terminal program found through PATH has a path with a space
    // in it.
    QString fake_dir() const { return scratch_->filePath(QStringLiteral("fake bin")); }

    // Judges the session the fake shell recorded. PATH must be the shim directory in front of the
    // .env.local PATH set in init, both profile variables must carry ODD_NAME unchanged, and the
    // token must equal the one in .env.local; COREPACK_DEFAULT_TO_LATEST and the user's own MY_OWN
    // entry must not be exported.
    void check_session(const QString& script) {
        const auto env = parse_env(read_file(out_dir() + QStringLiteral("/env")));
        const QString bin = InstanceTerminal::bin_dir();
        QCOMPARE(env.value(QStringLiteral("PATH")), bin + QStringLiteral(":/usr/bin:/bin"));
        QCOMPARE(env.value(QStringLiteral("VINTRELL_HOME")), path_);
        QCOMPARE(env.value(QStringLiteral("VINTRELL_PROFILE")), ODD_NAME);
        QCOMPARE(env.value(QStringLiteral("QUILLBAX_PROFILE")), ODD_NAME);
        // This value was stored in init with a quote and $HOME in it; it must arrive as literal
        // text, not expanded.
        QCOMPARE(env.value(QStringLiteral("VINTRELL_NOTE")), QStringLiteral("it's \"quoted\" $HOME"));
        QCOMPARE(env.value(QStringLiteral("VINTRELL_GATEWAY_TOKEN")),
                 *InstanceEnv::get_instance_env_value(path_, QStringLiteral("VINTRELL_GATEWAY_TOKEN")));
        QCOMPARE(env.value(QStringLiteral("CI")), QStringLiteral("1"));
        QVERIFY(!env.contains(QStringLiteral("COREPACK_DEFAULT_TO_LATEST")));
        QVERIFY(!env.contains(QStringLiteral("MY_OWN")));
        QCOMPARE(read_file(out_dir() + QStringLiteral("/pwd")), path_.toUtf8() + "\n");
        // -i shows the launcher's final exec "${SHELL:-/bin/bash}" -i reached the fake shell named
        // by SHELL.
        QCOMPARE(read_file(out_dir() + QStringLiteral("/shell-args")), QByteArray("-i\n"));
        // The active shim runs the instance's entry with the runtime's node.
        QCOMPARE(read_file(out_dir() + QStringLiteral("/version")), QByteArray("2026.3.2\n"));
        // Had the backquoted touch in ODD_NAME been run by a shell, pwned would exist in the
        // working directory the fake shell recorded.
        QVERIFY(!QFileInfo::exists(path_ + QStringLiteral("/pwned")));
        QVERIFY(QFileInfo(script).isFile());
    }

private Q_SLOTS:
    // Copies the release fixture into the instance so the shims can run it with the installed
    // node, writes three .env.local entries used by check_session, and points SHELL at the fake
    // shell.
    void init() {
        base_ = std::make_unique<TempBase>();
        scratch_ = std::make_unique<QTemporaryDir>();
        node_ = install_node_runtime();
        if (node_.isEmpty()) QSKIP("Node.js is not installed");
        path_ = Config::get_instance_path(ODD_NAME);
        QDir().mkpath(path_);
        QFile::copy(QStringLiteral(VINTRELL_FIXTURES_DIR "/release/vintrell.mjs"), path_ + QStringLiteral("/vintrell.mjs"));
        QFile::copy(QStringLiteral(VINTRELL_FIXTURES_DIR "/release/package.json"), path_ + QStringLiteral("/package.json"));
        QDir().mkpath(path_ + QStringLiteral("/scripts"));
        QFile::copy(QStringLiteral(VINTRELL_FIXTURES_DIR "/release/scripts/switches.mjs"),
                    path_ + QStringLiteral("/scripts/switches.mjs"));
        InstanceEnv::set_instance_env_entry(path_, QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        InstanceEnv::set_instance_env_entry(path_, QStringLiteral("VINTRELL_NOTE"), QStringLiteral("it's \"quoted\" $HOME"));
        InstanceEnv::set_instance_env_entry(path_, QStringLiteral("MY_OWN"), QStringLiteral("x"));
        QDir().mkpath(out_dir());
        QDir().mkpath(fake_dir());
        write_executable(scratch_->filePath(QStringLiteral("fake-shell")), FAKE_SHELL);
        // Saved before any test narrows PATH; VT_OUT tells every fake where to write.
        saved_path_ = qgetenv("PATH");
        qputenv("VT_OUT", QFile::encodeName(out_dir()));
        qputenv("SHELL", QFile::encodeName(scratch_->filePath(QStringLiteral("fake-shell"))));
    }
    void cleanup() {
        // The environment is restored first, then the scratch directory it pointed into is
        // removed.
        qputenv("PATH", saved_path_);
        qunsetenv("VT_OUT");
        qunsetenv("SHELL");
        scratch_.reset();
        base_.reset();
    }

    void safe_name_data();
    void safe_name();
    void exported_variables_in_code_point_order();
    void posix_texts();
    void windows_texts();
    void terminal_choice_data();
    void terminal_choice();
    void launcher_script_runs_in_a_shell();
    void every_terminal_opens_the_prepared_session_data();
    void every_terminal_opens_the_prepared_session();
    void no_terminal_keeps_scripts();
    void failures();
};

// The rows show each code point outside letters, digits, - and _ becoming one _: the emoji is a
// surrogate pair yet gives a single _, while the letter 𝔸 beyond the BMP and non-Latin letters
// stay. In ODD_NAME, "it's" gives "it_s" and each quote, space, $ and backquote likewise becomes
// _.
void TerminalTest::safe_name_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "demo-1_x" << "demo-1_x";
    QTest::newRow("spaces and punctuation") << "my inst.v2/x!" << "my_inst_v2_x_";
    QTest::newRow("other scripts stay") << "示例 café" << "示例_café";
    QTest::newRow("one for one beyond the BMP") << "a😀b𝔸" << "a_b𝔸";
    QTest::newRow("quotes and shell characters") << ODD_NAME << "it_s__odd___HOME__touch_pwned__é";
}

void TerminalTest::safe_name() {
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(InstanceTerminal::safe_name(name), safe);
}

// Only CI, PATH, the profile and home variables and the registry and mirror names pass; HOME,
// MY_OWN, VINTRELLX and COREPACK_DEFAULT_TO_LATEST are dropped. In code point order every
// upper-case name precedes npm_config_registry and pnpm_config_registry.
void TerminalTest::exported_variables_in_code_point_order() {
    QProcessEnvironment env;
    for (const char* name : {"npm_config_registry", "VINTRELL_HOME", "PATH", "HOME", "COREPACK_DEFAULT_TO_LATEST",
                             "COREPACK_NPM_REGISTRY", "QUILLBAX_PROFILE", "VINTRELLX", "CI", "NVM_NODEJS_ORG_MIRROR",
                             "pnpm_config_registry", "PNPM_CONFIG_REGISTRY", "MY_OWN", "NODEJS_ORG_MIRROR"})
        env.insert(QString::fromLatin1(name), QStringLiteral("v"));
    QStringList names;
    for (const auto& [name, value] : InstanceTerminal::exported_variables(env)) names << name;
    QCOMPARE(names, (QStringList{"CI", "COREPACK_NPM_REGISTRY", "NODEJS_ORG_MIRROR", "NVM_NODEJS_ORG_MIRROR", "PATH",
                                 "PNPM_CONFIG_REGISTRY", "QUILLBAX_PROFILE", "VINTRELL_HOME", "npm_config_registry",
                                 "pnpm_config_registry"}));
}

// The quoting rule shown: a value of safe characters stays bare (PATH), an empty value becomes '',
// and anything else is single-quoted with each ' written as '"'"'. The $x in the name stays
// literal because it sits inside single quotes.
void TerminalTest::posix_texts() {
    QCOMPARE(InstanceTerminal::posix_instance_shim(QStringLiteral("/srv/my inst"), QStringLiteral("/opt/node/bin/node")),
             QByteArray("#!/usr/bin/env bash\nset +e\ncd '/srv/my inst' || exit 1\n"
                        "exec /opt/node/bin/node vintrell.mjs \"$@\"\n"));
    // The active shim only execs the per-instance shim, passing its arguments on.
    QCOMPARE(InstanceTerminal::posix_active_shim(QStringLiteral("/b/_bin/vintrell_it_s")),
             QByteArray("#!/usr/bin/env bash\nset +e\nexec /b/_bin/vintrell_it_s \"$@\"\n"));
    const InstanceTerminal::Variables variables{{"PATH", "/b/_bin:/usr/bin"}, {"VINTRELL_NOTE", "it's"}, {"X", ""}};
    QCOMPARE(InstanceTerminal::posix_launcher_script(QStringLiteral("it's $x"), QStringLiteral("/srv/my inst"), variables),
             QByteArray("#!/usr/bin/env bash\n"
                        "set +e\n"
                        "cd '/srv/my inst' || exit 1\n"
                        "export PATH=/b/_bin:/usr/bin\n"
                        "export VINTRELL_NOTE='it'\"'\"'s'\n"
                        "export X=''\n"
                        "echo 'Vintrell instance CLI ready: it'\"'\"'s $x'\n"
                        "echo \"Environment loaded from runtime + .env.local\"\n"
                        "echo 'Working directory: /srv/my inst'\n"
                        "exec \"${SHELL:-/bin/bash}\" -i\n"));
}

// cmd escaping depends on context: inside the double-quoted cd and set lines only % is doubled and
// a " in a set value is doubled too; in the bare title and echo lines each of & ^ " ( ) | < > gets
// a caret and % is doubled, so ^"x" becomes ^^^"x^".
void TerminalTest::windows_texts() {
    QCOMPARE(InstanceTerminal::windows_instance_shim(QStringLiteral("C:\\inst\\A&B 100%"), QStringLiteral("C:\\node\\node.exe")),
             QByteArray("@echo off\r\nsetlocal\r\ncd /d \"C:\\inst\\A&B 100%%\"\r\n"
                        "\"C:\\node\\node.exe\" vintrell.mjs %*\r\nexit /b %errorlevel%\r\n"));
    QCOMPARE(InstanceTerminal::windows_active_shim(QStringLiteral("C:\\b\\_bin\\vintrell_A_B.cmd")),
             QByteArray("@echo off\r\ncall \"C:\\b\\_bin\\vintrell_A_B.cmd\" %*\r\nexit /b %errorlevel%\r\n"));
    const InstanceTerminal::Variables variables{{"PATH", "C:\\b\\_bin;C:\\x"}, {"VINTRELL_NOTE", "say \"hi\" 5%"}};
    QCOMPARE(InstanceTerminal::windows_launcher_script(QStringLiteral("A&B 100% ^\"x\" (1)|<2>"),
                                                       QStringLiteral("C:\\inst\\A&B 100%"), variables),
             QByteArray("@echo off\r\n"
                        "cd /d \"C:\\inst\\A&B 100%%\"\r\n"
                        "title Vintrell CLI - A^&B 100%% ^^^\"x^\" ^(1^)^|^<2^>\r\n"
                        "set \"PATH=C:\\b\\_bin;C:\\x\"\r\n"
                        "set \"VINTRELL_NOTE=say \"\"hi\"\" 5%%\"\r\n"
                        "echo Vintrell instance CLI ready: A^&B 100%% ^^^\"x^\" ^(1^)^|^<2^>\r\n"
                        "echo Working directory: C:\\inst\\A^&B 100%%\r\n"));
}

// The rows fix the preference: x-terminal-emulator before all, gnome-terminal before konsole and
// xterm, xfce4-terminal before xterm, and a machine with only urxvt gets no command. one_argument
// is the single string those two -e terminals take, so the source command is quoted once more with
// '"'"'.
void TerminalTest::terminal_choice_data() {
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("command");
    const QString source = QStringLiteral("source '/l/_cli_scripts/my inst_launcher.sh'");
    const QString one_argument = QStringLiteral("bash -lc 'source '\"'\"'/l/_cli_scripts/my inst_launcher.sh'\"'\"''");
    const QStringList all{"xterm", "xfce4-terminal", "konsole", "gnome-terminal", "x-terminal-emulator"};
    QTest::newRow("first of the list wins") << all << QStringList{"/usr/bin/x-terminal-emulator", "-e", one_argument};
    QTest::newRow("gnome-terminal") << QStringList{"xterm", "konsole", "gnome-terminal"}
                                    << QStringList{"/usr/bin/gnome-terminal", "--", "bash", "-lc", source};
    QTest::newRow("konsole") << QStringList{"xterm", "konsole"} << QStringList{"/usr/bin/konsole", "-e", "bash", "-lc", source};
    QTest::newRow("xfce4-terminal") << QStringList{"xfce4-terminal", "xterm"}
                                    << QStringList{"/usr/bin/xfce4-terminal", "-e", one_argument};
    QTest::newRow("only xterm") << QStringList{"xterm"} << QStringList{"/usr/bin/xterm", "-e", "bash", "-lc", source};
    QTest::newRow("none") << QStringList{"urxvt"} << QStringList{};
}

void TerminalTest::terminal_choice() {
    QFETCH(QStringList, installed);
    QFETCH(QStringList, command);
    // The lookup lambda stands in for a PATH search: an installed name resolves to
    // /usr/bin/<name>, any other to an empty string.
    const auto found = InstanceTerminal::posix_terminal_command(
        QStringLiteral("/l/_cli_scripts/my inst_launcher.sh"), [&](const QString& name) {
            return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
        });
    QCOMPARE(found.has_value(), !command.isEmpty());
    if (found) QCOMPARE(QStringList{found->program} + found->arguments, command);
}

void TerminalTest::launcher_script_runs_in_a_shell() {
    // prepare writes the launcher script and both shims and returns the script path, which sits in
    // scripts_dir under the safe name.
    const QString script = InstanceTerminal::prepare(ODD_NAME, path_);
    const QString safe = InstanceTerminal::safe_name(ODD_NAME);
    QCOMPARE(script, InstanceTerminal::scripts_dir() + QLatin1Char('/') + safe + QStringLiteral("_launcher.sh"));
    // 0x7777 keeps every permission bit, so the script must be owner-only rwx with no group or
    // other bit, while both shims must be runnable by everyone.
    QCOMPARE(QFileInfo(script).permissions() & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
                 QFileDevice::WriteUser | QFileDevice::ExeUser);
    const QString bin = InstanceTerminal::bin_dir();
    for (const QString& shim : {bin + QStringLiteral("/vintrell"), bin + QStringLiteral("/vintrell_") + safe}) {
        const auto mode = QFileInfo(shim).permissions();
        QVERIFY(mode & QFileDevice::ExeOwner && mode & QFileDevice::ExeGroup && mode & QFileDevice::ExeOther);
    }
    // The per-instance shim holds exactly the text posix_instance_shim gives for this instance and
    // the installed node.
    QCOMPARE(read_file(bin + QStringLiteral("/vintrell_") + safe),
             InstanceTerminal::posix_instance_shim(path_, node_));
    QVERIFY(read_file(script).endsWith("exec \"${SHELL:-/bin/bash}\" -i\n"));

    QProcess bash;
    // Running the script under bash goes through its cd, exports and echoes and ends in the fake
    // shell, whose exit code becomes the script's.
    bash.start(QStringLiteral("/bin/bash"), {script});
    QVERIFY(bash.waitForFinished(30000));
    QCOMPARE(bash.exitCode(), 0);
    QCOMPARE(bash.readAllStandardOutput(),
             ("Vintrell instance CLI ready: " + ODD_NAME + "\nEnvironment loaded from runtime + .env.local\n"
              "Working directory: " + path_ + "\n").toUtf8());
    check_session(script);
}

// One row per terminal program; each is run as a fake under its own name.
void TerminalTest::every_terminal_opens_the_prepared_session_data() {
    QTest::addColumn<QString>("terminal");
    for (const char* name : {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TerminalTest::every_terminal_opens_the_prepared_session() {
    QFETCH(QString, terminal);
    write_executable(fake_dir() + QLatin1Char('/') + terminal, fake_terminal(terminal));
    // PATH is narrowed to fake_dir so the launch finds only this fake terminal; bash is linked
    // there because the launch command runs bash -lc.
    QFile::link(QStringLiteral("/bin/bash"), fake_dir() + QStringLiteral("/bash"));
    qputenv("PATH", QFile::encodeName(fake_dir()));

    ProcessManager::launch_instance_cli(ODD_NAME, path_);
    // The test polls for done, which the fake shell writes last, for up to 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out_dir() + QStringLiteral("/done")), 30000);
    const QByteArray args = read_file(out_dir() + QStringLiteral("/terminal-args"));
    // gnome-terminal is started with --, every other terminal with -e, as terminal_choice_data
    // expects.
    QVERIFY2(args.startsWith(terminal == QLatin1String("gnome-terminal") ? "--\n" : "-e\n"), args.constData());
    check_session(InstanceTerminal::scripts_dir() + QLatin1Char('/') + InstanceTerminal::safe_name(ODD_NAME) +
                  QStringLiteral("_launcher.sh"));
}

void TerminalTest::no_terminal_keeps_scripts() {
    // fake_dir is empty here, so no terminal can be found: the launch throws NO_TERMINAL_ERROR,
    // yet the launcher script and active shim stay on disk.
    qputenv("PATH", QFile::encodeName(fake_dir()));
    try {
        ProcessManager::launch_instance_cli(ODD_NAME, path_);
        QFAIL("launch succeeded");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), InstanceTerminal::NO_TERMINAL_ERROR);
    }
    QVERIFY(QFileInfo::exists(InstanceTerminal::scripts_dir() + QLatin1Char('/') +
                              InstanceTerminal::safe_name(ODD_NAME) + QStringLiteral("_launcher.sh")));
    QVERIFY(QFileInfo::exists(InstanceTerminal::bin_dir() + QStringLiteral("/vintrell")));
}

void TerminalTest::failures() {
    // A missing instance directory is reported with its full path.
    const QString missing = Config::get_instance_path(QStringLiteral("missing"));
    try {
        ProcessManager::launch_instance_cli(QStringLiteral("missing"), missing);
        QFAIL("launch succeeded");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Instance directory not found: ") + missing);
    }
    // With no configured default and no runtime directory there is no node, and prepare must throw
    // with scripts_dir still absent.
    Config::set_setting("default_runtime_node", nullptr);
    QDir(Config::BASE_DIR() + QStringLiteral("/runtime")).removeRecursively();
    try {
        InstanceTerminal::prepare(ODD_NAME, path_);
        QFAIL("prepare succeeded");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("node not found in configured runtime Node environment"));
    }
    QVERIFY(!QFileInfo::exists(InstanceTerminal::scripts_dir()));
}

QTEST_GUILESS_MAIN(TerminalTest)
#include "test_terminal.moc"
