// The instance environment: .env.local readers and writers, port, token, the runtime
// environment and the Node.js tool lookup.
#include "core/instances/instance_env.h"
#include "core/settings/config.h"
#include "fixtures/node_dist.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

using namespace vintrell;
using namespace vintrell::test;

namespace {

// Joins entries in their given order as key=value, separated by '|'. For example, {A,1},{B,2}
// becomes "A=1|B=2", and an empty list becomes "".
QString entries_text(const EnvEntries& entries) {
    QStringList parts;
    for (const auto& entry : entries) parts << entry.first + QLatin1Char('=') + entry.second;
    return parts.join(QLatin1Char('|'));
}

// Restores an environment variable of the test process when it goes out of scope.
class ScopedEnv {
public:
    // Records whether the variable was set, and its old value, before overwriting it. name_ keeps
    // only the pointer, so the name must outlive the object; the callers pass string literals.
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
        old_ = qgetenv(name);
        qputenv(name, value);
    }
    // Restores the old value, or unsets the variable when it was not set before, so an absent
    // variable does not come back as an empty one.
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

}  // namespace

class TestInstanceEnv : public QObject {
    Q_OBJECT

private:
    // Path of the instance directory, created anew under base_ for each test.
    QString instance_;
    // Recreated by init and released by cleanup, so no test sees files left by another.
    std::unique_ptr<TempBase> base_;

    QString env_path() const { return instance_ + QStringLiteral("/.env.local"); }
    void put(const QByteArray& content) { write_file(env_path(), content); }

private slots:
    // Runs before every test function, and cleanup runs after it, so each test starts with an
    // empty instance directory and no .env.local.
    void init() {
        base_ = std::make_unique<TempBase>();
        instance_ = base_->file(QStringLiteral("instance/demo"));
        QDir().mkpath(instance_);
    }
    void cleanup() { base_.reset(); }

    // Each row feeds one .env.local content to three readers: the parsed entries, the port (18789
    // when no usable port is found) and the raw gateway token value.
    void readers_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("entries");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("token");  // "<absent>" when none

        const QString absent = QStringLiteral("<absent>");
        // Both CRLF and a bare CR end a line, and the CR never reaches a value.
        QTest::newRow("crlf line ends") << QByteArray("A=1\r\nVINTRELL_PORT=19000\r\n") << "A=1|VINTRELL_PORT=19000"
                                        << 19000 << absent;
        QTest::newRow("cr line ends") << QByteArray("A=1\rB=2") << "A=1|B=2" << 18789 << absent;
        // Blanks around the key, around = and at the line end are trimmed, and surrounding single
        // quotes are removed.
        QTest::newRow("single quotes, blanks around =") << QByteArray("A = 'x y'  \n") << "A=x y" << 18789 << absent;
        // An empty value is still an entry, but the token reader reports it as absent.
        QTest::newRow("nothing after =") << QByteArray("A=\nVINTRELL_GATEWAY_TOKEN=\n") << "A=|VINTRELL_GATEWAY_TOKEN="
                                         << 18789 << absent;
        // Outer double quotes and then inner single quotes are both removed; after outer single
        // quotes, inner double quotes stay.
        QTest::newRow("double outside single inside") << QByteArray("A=\"'v'\"") << "A=v" << 18789 << absent;
        QTest::newRow("single outside double inside") << QByteArray("A='\"v\"'") << "A=\"v\"" << 18789 << absent;
        // A repeated key keeps the position of its first line and the value of its last, so
        // "A=1\nB=x\nA=2" gives A=2 and then B.
        QTest::newRow("duplicates: last wins, first position")
            << QByteArray("A=1\nB=x\nA=2\n") << "A=2|B=x" << 18789 << absent;
        // Comment lines, lines without =, blank lines and an empty key are skipped. "export X" is
        // kept as a key, as written, and a value keeps any further = and # text.
        QTest::newRow("comments, other lines, export, empty key")
            << QByteArray("# A=1\nplain words\n\nexport X=1\n=v\nY=a=b # not a comment\n")
            << "export X=1|Y=a=b # not a comment" << 18789 << absent;
        // get_instance_env_value takes the first line of the key and keeps its quotes, while the
        // entries list shows the last line with quotes removed, so the two readers can disagree.
        QTest::newRow("token: first line wins, quotes kept")
            << QByteArray("VINTRELL_GATEWAY_TOKEN=\"q\"\nVINTRELL_GATEWAY_TOKEN=second\n")
            << "VINTRELL_GATEWAY_TOKEN=second" << 18789 << "\"q\"";
        // The port reader uses only the first VINTRELL_PORT line. 0 is rejected, so the default is
        // returned although a later line holds 19000.
        QTest::newRow("port 0 then valid") << QByteArray("VINTRELL_PORT=0\nVINTRELL_PORT=19000\n")
                                           << "VINTRELL_PORT=19000" << 18789 << absent;
        // 65536 is above the port range; with the first line rejected, the default applies.
        QTest::newRow("port too large") << QByteArray("VINTRELL_PORT=65536\nVINTRELL_PORT=19000\n")
                                        << "VINTRELL_PORT=19000" << 18789 << absent;
        QTest::newRow("port letters") << QByteArray("VINTRELL_PORT=80a\n") << "VINTRELL_PORT=80a" << 18789 << absent;
        // The port reader does not remove quotes, so a quoted 19000 is rejected, though the
        // entries reader unquotes it.
        QTest::newRow("port quoted") << QByteArray("VINTRELL_PORT=\"19000\"\n") << "VINTRELL_PORT=19000" << 18789
                                     << absent;
        // A leading plus sign and surrounding blanks are accepted: +19001 reads as 19001.
        QTest::newRow("port with sign and blanks") << QByteArray("VINTRELL_PORT = +19001 \n") << "VINTRELL_PORT=+19001"
                                                   << 19001 << absent;
        // 65535 is the highest port accepted.
        QTest::newRow("port bounds") << QByteArray("VINTRELL_PORT=65535\n") << "VINTRELL_PORT=65535" << 65535 << absent;
        // Invalid UTF-8 anywhere in the file makes the readers treat the whole file as empty, even
        // the valid line A=1.
        QTest::newRow("not UTF-8") << QByteArray("A=1\nB=\xff\xfe\n") << "" << 18789 << absent;
        QTest::newRow("UTF-8 values") << QByteArray("NAME=\xe4\xb8\xad\xe6\x96\x87\n") << QString::fromUtf8("NAME=中文")
                                      << 18789 << absent;
    }

    void readers() {
        QFETCH(QByteArray, content);
        QFETCH(QString, entries);
        QFETCH(int, port);
        QFETCH(QString, token);
        put(content);
        QCOMPARE(entries_text(InstanceEnv::get_instance_env_entries(instance_)), entries);
        QCOMPARE(InstanceEnv::get_instance_port(instance_), port);
        const auto value = InstanceEnv::get_instance_env_value(instance_, QStringLiteral("VINTRELL_GATEWAY_TOKEN"));
        QCOMPARE(value.value_or(QStringLiteral("<absent>")), token);
    }

    void readers_missing_file() {
        QVERIFY(InstanceEnv::get_instance_env_entries(instance_).isEmpty());
        // With no file, the port reader returns the fallback it is given, here 20000.
        QCOMPARE(InstanceEnv::get_instance_port(instance_, 20000), 20000);
        QVERIFY(!InstanceEnv::get_instance_env_value(instance_, QStringLiteral("A")));
    }

    // Each row sets or deletes one key and gives the exact bytes written, in LF form; the test
    // converts them for Windows.
    void writers_data() {
        QTest::addColumn<QByteArray>("before");  // "<none>" for a missing file
        QTest::addColumn<QString>("op");         // set / delete
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");  // "<none>" when no file results

        const QByteArray none("<none>");
        // With no file, set creates one holding a single line and a final line end.
        QTest::newRow("set creates the file") << none << "set" << "A" << "1" << QByteArray("A=1\n");
        // The first line of the key is rewritten in place, and later lines of the same key are
        // removed.
        QTest::newRow("set replaces the first, drops the rest")
            << QByteArray("A=1\nB=2\nA=2\n") << "set" << "A" << "3" << QByteArray("A=3\nB=2\n");
        // A new key is appended at the end. Other lines, including comments and the spacing in X =
        // 'y', are kept byte for byte.
        QTest::newRow("set appends, keeps other lines")
            << QByteArray("# note\nplain\n\nX = 'y'\n") << "set" << "B" << "2" << QByteArray("# note\nplain\n\nX = 'y'\nB=2\n");
        // The key is trimmed and the value is written without quoting, keeping its leading blank
        // and inner quotes; its trailing blank does not survive.
        QTest::newRow("set writes the value unchanged") << none << "set" << " K " << " a \"b\" " << QByteArray("K= a \"b\"\n");
        // Every rewrite normalizes line ends to LF.
        QTest::newRow("crlf becomes lf") << QByteArray("A=1\r\nB=2\r\n") << "set" << "B" << "3" << QByteArray("A=1\nB=3\n");
        // Blank lines inside the file stay, while blanks and blank lines at its end are reduced to
        // one line end.
        QTest::newRow("trailing blanks go, inner ones stay")
            << QByteArray("A=1\n\nB=2   \n\n\n") << "set" << "A" << "0" << QByteArray("A=0\n\nB=2\n");
        QTest::newRow("delete every line of the key")
            << QByteArray("A=1\nB=2\nA=3\n") << "delete" << "A" << "" << QByteArray("B=2\n");
        // Deleting the last entry leaves a file holding a single line end; the file is not
        // removed.
        QTest::newRow("delete the only entry") << QByteArray("A=1\n") << "delete" << "A" << "" << QByteArray("\n");
        // The file is rewritten even when nothing is deleted, so CRLF and the trailing blank line
        // are normalized.
        QTest::newRow("delete a missing key still rewrites")
            << QByteArray("A=1\r\n\r\n") << "delete" << "Z" << "" << QByteArray("A=1\n");
        // Deleting without a file creates none.
        QTest::newRow("delete without a file") << none << "delete" << "A" << "" << none;
        // A blank key makes delete return without rewriting, so the CRLF bytes stay.
        QTest::newRow("delete with an empty key") << QByteArray("A=1\r\n") << "delete" << "  " << ""
                                                  << QByteArray("A=1\r\n");
    }

    void writers() {
        QFETCH(QByteArray, before);
        QFETCH(QString, op);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        if (before != "<none>") put(before);
        if (op == QLatin1String("set"))
            InstanceEnv::set_instance_env_entry(instance_, key, value);
        else
            InstanceEnv::delete_instance_env_entry(instance_, key);
        if (after == "<none>") {
            QVERIFY(!QFileInfo::exists(env_path()));
        } else {
#ifdef Q_OS_WIN
            // On Windows rewrites use CRLF. The blank-key delete is the one row that leaves the
            // file unrewritten, so its expected bytes are not converted.
            if (op == QLatin1String("set") || !key.trimmed().isEmpty()) after.replace("\n", "\r\n");
#endif
            QCOMPARE(read_file(env_path()), after);
        }
    }

    // Refused entries leave the file as it was; a line break or NUL would otherwise add
    // lines of its own (a value setting the gateway token or the port, say).
    void invalid_entries_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        const QString bad_key = QStringLiteral("Invalid environment variable key");
        const QString bad_value = QStringLiteral("Invalid environment variable value");
        QTest::newRow("empty key") << "" << "v" << bad_key;
        QTest::newRow("blank key") << "   " << "v" << bad_key;
        QTest::newRow("key with =") << "A=B" << "v" << bad_key;
        QTest::newRow("key with LF") << "A\nVINTRELL_PORT" << "1" << bad_key;
        // A NUL inside a key is refused, just as = or a line break is.
        QTest::newRow("key with NUL") << QStringLiteral("A") + QChar(0) + QStringLiteral("B") << "v" << bad_key;
        QTest::newRow("value with LF") << "A" << "x\nVINTRELL_GATEWAY_TOKEN=stolen" << bad_value;
        QTest::newRow("value with CR") << "A" << "x\rVINTRELL_PORT=1" << bad_value;
        QTest::newRow("value with CR LF") << "A" << "x\r\nVINTRELL_PORT=1" << bad_value;
        QTest::newRow("value with NUL") << "A" << QStringLiteral("x") + QChar(0) + QStringLiteral("y") << bad_value;
        // U+2028, a Unicode line separator, is refused as well as CR and LF.
        QTest::newRow("value with U+2028") << "A" << QStringLiteral("x\u2028VINTRELL_PORT=1") << bad_value;
    }

    void invalid_entries() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, message);
        // The file holds a port and a token, so a value that sneaked in a new line would show up
        // in the port check below.
        const QByteArray before = "VINTRELL_PORT=18800\nVINTRELL_GATEWAY_TOKEN=t\n";
        put(before);
        try {
            InstanceEnv::set_instance_env_entry(instance_, key, value);
            QFAIL("no error");
        } catch (const std::runtime_error& e) {
            // The exception text is exactly the fixed message, with no key or value appended.
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
        QCOMPARE(read_file(env_path()), before);
        // The port reader still sees 18800, so nothing of the refused key or value reached the
        // file.
        QCOMPARE(InstanceEnv::get_instance_port(instance_), 18800);
    }

    // A file that is not UTF-8 makes every writer fail and stays as it was.
    void writers_keep_undecodable_file() {
        const QByteArray content("A=\xff\xfe\nB=2\n");
        put(content);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 InstanceEnv::set_instance_env_entry(instance_, QStringLiteral("C"), QStringLiteral("3")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 InstanceEnv::delete_instance_env_entry(instance_, QStringLiteral("B")));
        // Set-up reads the same file first, so it fails in the same way.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 InstanceEnv::setup_instance_environment(instance_, QStringLiteral("demo")));
        QCOMPARE(read_file(env_path()), content);
    }

    // Set-up removes every managed key from where it stood and writes them as one block at the
    // end, in a fixed order: both profile names, the absolute home in native separators, the port
    // and the token. The stored port 19000 is kept because no port is passed, and the old profile
    // value is replaced.
    void setup_moves_managed_block_to_the_end() {
        put("USER_VAR=1\n# keep me\nVINTRELL_PORT=19000\nVINTRELL_PROFILE=old\nLATER=2\n");
        // The third argument is the port, where std::nullopt keeps the stored one; the fourth is
        // the token.
        InstanceEnv::setup_instance_environment(instance_, QStringLiteral("demo"), std::nullopt, QStringLiteral("tok"));
        const QString home = QDir::toNativeSeparators(QDir(instance_).absolutePath());
        QByteArray expected = "USER_VAR=1\n# keep me\nLATER=2\nVINTRELL_PROFILE=demo\nQUILLBAX_PROFILE=demo\nVINTRELL_HOME=" +
                              home.toUtf8() + "\nVINTRELL_PORT=19000\nVINTRELL_GATEWAY_TOKEN=tok\n";
        QCOMPARE(read_file(env_path()), expected);

        // A second set-up without a token keeps the stored one and the single block.
        InstanceEnv::set_instance_env_entry(instance_, QStringLiteral("AFTER"), QStringLiteral("x"));
        // An explicit port replaces the stored one, 19000 becoming 19001. AFTER was added after
        // the block but ends up before it, because set-up moves the block to the end again.
        InstanceEnv::setup_instance_environment(instance_, QStringLiteral("demo"), 19001);
        expected = "USER_VAR=1\n# keep me\nLATER=2\nAFTER=x\nVINTRELL_PROFILE=demo\nQUILLBAX_PROFILE=demo\nVINTRELL_HOME=" +
                   home.toUtf8() + "\nVINTRELL_PORT=19001\nVINTRELL_GATEWAY_TOKEN=tok\n";
        QCOMPARE(read_file(env_path()), expected);
    }

    // Read-modify-write cycles from several threads never lose each other's entries.
    void concurrent_writers() {
        QList<QThread*> threads;
        // Four threads each write 25 keys of their own, 100 distinct keys in all; a lost
        // read-modify-write would leave fewer entries.
        for (int t = 0; t < 4; ++t)
            threads << create_thread([this, t] {
                for (int i = 0; i < 25; ++i)
                    InstanceEnv::set_instance_env_entry(instance_, QStringLiteral("K%1_%2").arg(t).arg(i), "v");
            });
        for (QThread* thread : threads) thread->start();
        for (QThread* thread : threads) {
            QVERIFY(join_thread(thread, 60000));
            delete thread;
        }
        QCOMPARE(InstanceEnv::get_instance_env_entries(instance_).size(), 100);
    }

    void setup_with_quoted_port_uses_default() {
        // The port reader rejects quoted ports, so set-up treats the port as unset.
        put("VINTRELL_PORT=\"19000\"\n");
        InstanceEnv::setup_instance_environment(instance_, QStringLiteral("demo"));
        QCOMPARE(InstanceEnv::get_instance_port(instance_), 18789);
        // The leading \n shows that the default port is written on a line of its own.
        QVERIFY(read_file(env_path()).contains("\nVINTRELL_PORT=18789\n"));
    }

    void setup_fixes_a_generated_token() {
        // Without a token, set-up generates one starting with the name and a dash, and stores it
        // together with the explicit port 18800.
        InstanceEnv::setup_instance_environment(instance_, QStringLiteral("demo"), 18800);
        const QString token = InstanceEnv::get_instance_gateway_token(instance_, QStringLiteral("demo"));
        QVERIFY(token.startsWith(QStringLiteral("demo-")));
        // A second set-up with neither port nor token keeps both stored values.
        InstanceEnv::setup_instance_environment(instance_, QStringLiteral("demo"));
        QCOMPARE(InstanceEnv::get_instance_gateway_token(instance_, QStringLiteral("demo")), token);
        QCOMPARE(InstanceEnv::get_instance_port(instance_), 18800);
    }

    // Each row gives an instance name and the prefix expected before the random part.
    void token_form_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("prefix");
        // Characters outside A-Z, a-z, 0-9, _ and - are dropped, so "my inst!" gives "myinst".
        QTest::newRow("space and exclamation mark") << "my inst!" << "myinst-";
        // When no allowed character is left, "instance" is used as the name part.
        QTest::newRow("no safe characters") << QString::fromUtf8("中文 !") << "instance-";
        // Only ASCII letters count, so the é is dropped while _ and - stay.
        QTest::newRow("safe characters kept") << QString::fromUtf8("A_b-9é") << "A_b-9-";
    }

    void token_form() {
        QFETCH(QString, name);
        QFETCH(QString, prefix);
        const QString a = InstanceEnv::get_instance_gateway_token(instance_, name);
        const QString b = InstanceEnv::get_instance_gateway_token(instance_, name);
        // A token is the prefix followed by exactly 32 characters from the same allowed set.
        const QRegularExpression form(QStringLiteral("^") + QRegularExpression::escape(prefix) +
                                      QStringLiteral("[A-Za-z0-9_-]{32}$"));
        QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
        QVERIFY(a != b);  // never stored by a reader
        // With no stored token, the reader generates a new token on each call and writes no file.
        QVERIFY(!QFileInfo::exists(env_path()));
    }

    void token_fallbacks() {
        // When the file has no token, the vintrell_gateway_token setting is tried first and then
        // gateway_token; both are trimmed.
        Config::set_setting("gateway_token", "  second  ");
        QCOMPARE(InstanceEnv::get_instance_gateway_token(instance_, QStringLiteral("demo")), QStringLiteral("second"));
        // A non-string setting is skipped, so the lookup falls through to gateway_token.
        Config::set_setting("vintrell_gateway_token", 42);  // not a string: passed over
        QCOMPARE(InstanceEnv::get_instance_gateway_token(instance_, QStringLiteral("demo")), QStringLiteral("second"));
        Config::set_setting("vintrell_gateway_token", " first ");
        QCOMPARE(InstanceEnv::get_instance_gateway_token(instance_, QStringLiteral("demo")), QStringLiteral("first"));
        // A token in .env.local takes precedence over both settings.
        put("VINTRELL_GATEWAY_TOKEN=own\n");
        QCOMPARE(InstanceEnv::get_instance_gateway_token(instance_, QStringLiteral("demo")), QStringLiteral("own"));
    }

    void runtime_env_with_node() {
        // The test needs a Node.js distribution that the fixture can install into the base;
        // otherwise it is skipped.
        if (!NodeDist::available()) QSKIP("no Node.js with npm and corepack on this machine");
        const QString version = NodeDist::install_runtime();
        QVERIFY(!version.isEmpty());
        // The registry value has blanks around it and the mirror has two trailing slashes, to
        // check how each is normalized.
        Config::set_setting("npm_registry", " https://registry.example/npm/ ");
        Config::set_setting("node_mirror", "https://mirror.example/node//");
        InstanceEnv::setup_instance_environment(instance_, QStringLiteral("demo"), 18800, QStringLiteral("tok"));
        QDir().mkpath(instance_ + QStringLiteral("/node_modules/.bin"));
        // PATH is pinned so that the inherited part at the end of the computed PATH is known.
        ScopedEnv path("PATH", "/usr/bin:/bin");

        // A signature check switched off in the launcher's own environment does not reach the instance.
        qputenv("COREPACK_INTEGRITY_KEYS", "0");
        const QProcessEnvironment env = InstanceEnv::get_runtime_env(instance_, QStringLiteral("demo"));
        qunsetenv("COREPACK_INTEGRITY_KEYS");
        const QString node_bin = base_->file(QStringLiteral("runtime/node-") + version + QStringLiteral("/bin"));
        const QString wrappers = QDir(instance_).absoluteFilePath(QStringLiteral(".vintrell/runtime-bin"));
        const QString modules_bin = QDir(instance_).absoluteFilePath(QStringLiteral("node_modules/.bin"));
        // The order is the instance's node_modules/.bin, then the wrapper directory, then the
        // Node.js bin directory, then the inherited PATH.
        QCOMPARE(env.value("PATH"), modules_bin + ":" + wrappers + ":" + node_bin + ":/usr/bin:/bin");
        QCOMPARE(env.value("VINTRELL_RUNTIME_NODE_BIN"), node_bin);
        QCOMPARE(env.value("VINTRELL_RUNTIME_NODE_WRAPPER_BIN"), wrappers);
        // The Python variable may appear only when the launcher itself has it set.
        QVERIFY(!env.contains("VINTRELL_RUNTIME_PYTHON_BIN") || qEnvironmentVariableIsSet("VINTRELL_RUNTIME_PYTHON_BIN"));
        // The registry setting is trimmed but keeps its trailing slash, and is copied into each of
        // these variables.
        for (const char* key : {"npm_config_registry", "NPM_CONFIG_REGISTRY", "pnpm_config_registry",
                                "PNPM_CONFIG_REGISTRY", "COREPACK_NPM_REGISTRY"})
            QCOMPARE(env.value(key), QStringLiteral("https://registry.example/npm/"));
        // Trailing slashes of the mirror setting are stripped, so "node//" becomes "node".
        QCOMPARE(env.value("NODEJS_ORG_MIRROR"), QStringLiteral("https://mirror.example/node"));
        QCOMPARE(env.value("NVM_NODEJS_ORG_MIRROR"), QStringLiteral("https://mirror.example/node"));
        QCOMPARE(env.value("COREPACK_ENABLE_DOWNLOAD_PROMPT"), QStringLiteral("0"));
        QCOMPARE(env.value("CI"), QStringLiteral("1"));
        QVERIFY(!env.contains("COREPACK_INTEGRITY_KEYS"));
        QCOMPARE(env.value("COREPACK_DEFAULT_TO_LATEST"), QStringLiteral("0"));
        QCOMPARE(env.value("VINTRELL_PROFILE"), QStringLiteral("demo"));
        QCOMPARE(env.value("QUILLBAX_PROFILE"), QStringLiteral("demo"));
        QCOMPARE(env.value("VINTRELL_HOME"), QDir(instance_).absolutePath());
        QCOMPARE(env.value("VINTRELL_PORT"), QStringLiteral("18800"));
        QCOMPARE(env.value("VINTRELL_GATEWAY_TOKEN"), QStringLiteral("tok"));

        // Wrappers: content, mode, and what the tool lookup finds.
        const QString node = node_bin + QStringLiteral("/node");
        for (const char* tool : {"npm", "npx", "corepack", "pnpm", "pnpx", "yarn", "yarnpkg"}) {
            const QString wrapper = wrappers + QLatin1Char('/') + QLatin1String(tool);
            QVERIFY2(QFileInfo(wrapper).isFile(), tool);
            // The mask 0x7077 keeps the owner, group and other bits and drops Qt's user bits,
            // which describe whoever runs the test. The expected set is rwx for the owner and r-x
            // for group and others.
            QCOMPARE(QFileInfo(wrapper).permissions() & 0x7077,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                         QFile::ReadOther | QFile::ExeOther);
        }
        // The pnpm wrapper execs the runtime's node on corepack's pnpm.js. That script sits in the
        // Node.js installation one level above bin, and the wrapper forwards all arguments.
        QCOMPARE(read_file(wrappers + QStringLiteral("/pnpm")),
                 "#!/bin/sh\nexec \"" + node.toUtf8() + "\" \"" +
                     QFileInfo(node_bin).absolutePath().toUtf8() + "/lib/node_modules/corepack/dist/pnpm.js\" \"$@\"\n");
        // A tool that has a wrapper resolves to the wrapper; node itself resolves to the Node.js
        // bin directory.
        QCOMPARE(InstanceEnv::resolve_runtime_tool(env, QStringLiteral("pnpm")), wrappers + QStringLiteral("/pnpm"));
        QCOMPARE(InstanceEnv::resolve_runtime_tool(env, QStringLiteral("node")), node);
    }

    void runtime_env_file_overrides_path() {
        if (!NodeDist::available()) QSKIP("no Node.js with npm and corepack on this machine");
        QVERIFY(!NodeDist::install_runtime().isEmpty());
        // A PATH set in .env.local replaces the computed PATH entirely, runtime directories
        // included.
        put("PATH=/only/this\n");
        const QProcessEnvironment env = InstanceEnv::get_runtime_env(instance_, QStringLiteral("demo"));
        QCOMPARE(env.value("PATH"), QStringLiteral("/only/this"));
    }

    void runtime_env_without_instance() {
        if (!NodeDist::available()) QSKIP("no Node.js with npm and corepack on this machine");
        const QString version = NodeDist::install_runtime();
        ScopedEnv path("PATH", "");
        // Without an instance, the environment has no wrapper directory and no instance variables,
        // and nothing is created on disk.
        const QProcessEnvironment env = InstanceEnv::get_runtime_env();
        const QString node_bin = base_->file(QStringLiteral("runtime/node-") + version + QStringLiteral("/bin"));
        QCOMPARE(env.value("PATH"), node_bin + QStringLiteral(":"));  // an empty PATH leaves the separator
        QVERIFY(!env.contains("VINTRELL_RUNTIME_NODE_WRAPPER_BIN"));
        QVERIFY(!env.contains("VINTRELL_HOME"));
        QVERIFY(!QFileInfo::exists(instance_ + QStringLiteral("/.vintrell")));
        // With no wrappers, corepack resolves straight to the Node.js bin directory.
        QCOMPARE(InstanceEnv::resolve_runtime_tool(env, QStringLiteral("corepack")), node_bin + QStringLiteral("/corepack"));
    }

    void tool_lookup_without_runtime() {
        // Unsetting these in the test process keeps them from being inherited, so no runtime
        // directory is known here.
        qunsetenv("VINTRELL_RUNTIME_NODE_BIN");
        qunsetenv("VINTRELL_RUNTIME_NODE_WRAPPER_BIN");
        const QProcessEnvironment env = InstanceEnv::get_runtime_env(instance_, QStringLiteral("demo"));
        QVERIFY(!env.contains("VINTRELL_RUNTIME_NODE_BIN"));
        // No wrapper directory is created when there is no runtime.
        QVERIFY(!QFileInfo::exists(instance_ + QStringLiteral("/.vintrell/runtime-bin")));
        try {
            // A node on the inherited PATH is not used, so the lookup throws ToolNotFoundError
            // with this message.
            InstanceEnv::resolve_runtime_tool(env, QStringLiteral("node"));
            QFAIL("node found without a runtime");
        } catch (const ToolNotFoundError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("node not found in configured runtime Node environment"));
        }

        // The environment file can name a Node.js directory of its own; PATH is never searched.
        const QString own_bin = base_->file(QStringLiteral("own-node/bin"));
        // A file named node is enough for the lookup to find; it is never run.
        write_file(own_bin + QStringLiteral("/node"), "#!/bin/sh\n");
        put("VINTRELL_RUNTIME_NODE_BIN=" + own_bin.toUtf8() + "\n");
        const QProcessEnvironment own = InstanceEnv::get_runtime_env(instance_, QStringLiteral("demo"));
        QCOMPARE(InstanceEnv::resolve_runtime_tool(own, QStringLiteral("node")), own_bin + QStringLiteral("/node"));
        // sh exists on PATH but not in the named directory, so the lookup still fails.
        QVERIFY_THROWS_EXCEPTION(ToolNotFoundError, InstanceEnv::resolve_runtime_tool(own, QStringLiteral("sh")));
    }
};

QTEST_GUILESS_MAIN(TestInstanceEnv)
#include "test_instance_env.moc"
