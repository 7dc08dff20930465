/*
 * Tests the settings store against a fresh temporary base directory, which each test sets up with
 * TempBase before touching Config. The tests check the exact bytes written to the settings file
 * and what reads return when the file cannot be used. They also check that a broken file is set
 * aside and reported to a listener, that member order and foreign number text survive rewrites,
 * how typed reads convert values, where the layout paths point, and that writes from many threads
 * lose nothing. The data-driven tests pair a _data function with a body that reads each row
 * through QFETCH.
 */
#include "core/settings/config.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <vector>

using namespace vintrell;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::write_file;

class ConfigTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void file_format_is_exact_data();
    void file_format_is_exact();
    void unreadable_files_give_defaults_data();
    void unreadable_files_give_defaults();
    void kept_aside_before_a_listener_is_told_later();
    void members_keep_first_written_order();
    void foreign_numbers_keep_their_text();
    void null_value_is_not_the_default();
    void typed_reads();
    void layout_paths();
    void concurrent_writes_lose_nothing();
};

void ConfigTest::file_format_is_exact_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value_json");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("string") << "language" << R"("en")" << QByteArray("{\n    \"language\": \"en\"\n}");
    QTest::newRow("non-ascii name") << "startup_sample_instance" << R"("示例")"
                                    << QByteArray("{\n    \"startup_sample_instance\": \"\\u793a\\u4f8b\"\n}");
    QTest::newRow("astral plane") << "k" << R"("a😀")" << QByteArray("{\n    \"k\": \"a\\ud83d\\ude00\"\n}");
    QTest::newRow("null") << "k" << "null" << QByteArray("{\n    \"k\": null\n}");
    QTest::newRow("empty containers") << "k" << R"({"a": {}, "b": []})"
                                      << QByteArray("{\n    \"k\": {\n        \"a\": {},\n        \"b\": []\n    }\n}");
    QTest::newRow("nested") << "llamacpp_config" << R"({"port": 8989, "gpu_layers": 100, "on": true, "list": [1, "x"]})"
                            << QByteArray("{\n    \"llamacpp_config\": {\n        \"port\": 8989,\n"
                                          "        \"gpu_layers\": 100,\n        \"on\": true,\n"
                                          "        \"list\": [\n            1,\n            \"x\"\n        ]\n    }\n}");
}

void ConfigTest::file_format_is_exact() {
    QFETCH(QString, key);
    QFETCH(QString, value_json);
    QFETCH(QByteArray, expected);
    TempBase base;
    // The value is parsed from JSON text, so the same text also gives the expected result of the
    // read-back below.
    Config::set_setting(key.toStdString(), json::parse(value_json.toStdString()));
#ifdef Q_OS_WIN
    // On Windows the file uses CRLF line endings, so the expectation is converted to match rather
    // than the file.
    expected.replace("\n", "\r\n");
#endif
    QCOMPARE(read_file(Config::CONFIG_FILE()), expected);
    QCOMPARE_JSON(Config::get_setting(key.toStdString()), json::parse(value_json.toStdString()));
}

// The rows cover a missing file, valid JSON that is not an object, truncated JSON, an empty file,
// invalid UTF-8 and extreme nesting.
void ConfigTest::unreadable_files_give_defaults_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("missing") << false << QByteArray();
    QTest::newRow("array") << true << QByteArray("[]");
    QTest::newRow("invalid") << true << QByteArray("{\"language\": ");
    QTest::newRow("empty") << true << QByteArray();
    QTest::newRow("not utf-8") << true << QByteArray("{\"language\": \"\xff\"}");
    // Too deep to read safely: reading and rewriting it must not exhaust the stack.
    QTest::newRow("nested 100,000 levels")
        << true << "{\"language\": \"en\", \"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
}

void ConfigTest::unreadable_files_give_defaults() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    TempBase base;
    QStringList heard;
    // The handler is set before any read, so the check further down shows that reads alone never
    // set the file aside or notify anyone.
    Config::set_kept_aside_handler([&](const QString& path) { heard.append(path); });
    if (exists) write_file(Config::CONFIG_FILE(), content);
    QCOMPARE_JSON(Config::get_setting("language", "zh"), json("zh"));
    // With no default given, a key that cannot be read comes back as null.
    QCOMPARE_JSON(Config::get_setting("language"), json(nullptr));
    QCOMPARE(Config::get_language(), QStringLiteral("zh"));
    QVERIFY(heard.isEmpty());
    // The next write replaces the broken file with one holding only the written key...
    Config::set_setting("theme_mode", "dark");
    Config::set_setting("language", "en");
    QCOMPARE_JSON(Config::get_setting("theme_mode"), json("dark"));
    // Three newlines means only the two braces' lines plus two members, theme_mode and language.
    // Nothing from the broken file is carried over. CRLF endings still count three.
    QCOMPARE(read_file(Config::CONFIG_FILE()).count('\n'), 3);
    // ...and keeps the broken one beside it, unchanged, telling once where it went. An
    // empty file holds nothing worth keeping.
    const QStringList kept = QDir(base.path()).entryList({QStringLiteral("config.json.broken-*")}, QDir::Files);
    // The handler is cleared before the asserts, so an early return does not leave it capturing
    // the local list by reference.
    Config::set_kept_aside_handler({});
    // A missing or empty file leaves nothing set aside and triggers no notification.
    if (!exists || content.isEmpty()) {
        QVERIFY2(kept.isEmpty(), qPrintable(kept.join(QLatin1Char(' '))));
        QVERIFY(heard.isEmpty());
        return;
    }
    QCOMPARE(kept.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^config\\.json\\.broken-\\d{8}_\\d{6}$")).match(kept.first()).hasMatch(),
             qPrintable(kept.first()));
    QCOMPARE(read_file(base.file(kept.first())), content);
    // The listener hears the full path of the kept file exactly once.
    QCOMPARE(heard, QStringList{base.file(kept.first())});
}

// A settings file moved aside before anyone listens is told to the first listener.
void ConfigTest::kept_aside_before_a_listener_is_told_later() {
    // The trailing comma makes the file invalid. The write sets it aside while no handler is
    // registered. Registering a handler afterwards delivers that pending path at once, before it
    // is cleared again.
    TempBase base;
    write_file(Config::CONFIG_FILE(), "{\"language\": \"en\",}");
    Config::set_setting("theme_mode", "dark");
    QStringList heard;
    Config::set_kept_aside_handler([&](const QString& path) { heard.append(path); });
    Config::set_kept_aside_handler({});
    QCOMPARE(heard.size(), 1);
    QVERIFY(heard.first().startsWith(Config::CONFIG_FILE() + QStringLiteral(".broken-")));
    QCOMPARE(read_file(heard.first()), QByteArray("{\"language\": \"en\",}"));
}

void ConfigTest::members_keep_first_written_order() {
    TempBase base;
    // Members that already exist keep their positions even when overwritten with a value of
    // another type. New members are appended in the order they were first written.
    write_file(Config::CONFIG_FILE(), R"({"zeta": 1, "alpha": 2})");
    Config::set_setting("alpha", 3);
    Config::set_setting("middle", "m");
    Config::set_setting("zeta", false);
    const QByteArray expected("{\n    \"zeta\": false,\n    \"alpha\": 3,\n    \"middle\": \"m\"\n}");
    QByteArray actual = read_file(Config::CONFIG_FILE());
    // Line endings are normalized here instead of converting the expectation per platform.
    actual.replace("\r\n", "\n");
    QCOMPARE(actual, expected);
}

// A member the launcher does not own keeps every number's text through a rewrite.
void ConfigTest::foreign_numbers_keep_their_text() {
    // These numbers include values beyond 64-bit range, exponent forms, negative zero and decimals
    // with trailing zeros. A round trip through native integers or doubles could alter their text,
    // yet the rewrite must reproduce them byte for byte.
    TempBase base;
    const QList<QByteArray> numbers = {"123456789012345678901234567890", "-123456789012345678901234567890",
                                       "18446744073709551616", "-9223372036854775809", "1e300", "2.5E+3", "-0",
                                       "1.0", "0.1", "42"};
    write_file(Config::CONFIG_FILE(), "{\"plugin_state\": {\"counts\": [" + numbers.join(", ") + "]}}");
    Config::set_setting("language", "en");
    QByteArray expected = "{\n    \"plugin_state\": {\n        \"counts\": [\n            " +
                          numbers.join(",\n            ") + "\n        ]\n    },\n    \"language\": \"en\"\n}";
#ifdef Q_OS_WIN
    expected.replace("\n", "\r\n");
#endif
    QCOMPARE(read_file(Config::CONFIG_FILE()), expected);
}

void ConfigTest::null_value_is_not_the_default() {
    TempBase base;
    // A stored null counts as a present value, so the default passed to get_setting is not used.
    Config::set_setting("check_updates", nullptr);
    QCOMPARE_JSON(Config::get_setting("check_updates", true), json(nullptr));
    // get_bool turns a stored null into false rather than falling back to the default.
    QCOMPARE(Config::get_bool("check_updates", true), false);
    QCOMPARE(Config::get_bool("absent", true), true);
}

void ConfigTest::typed_reads() {
    TempBase base;
    Config::set_setting("github_proxy", 42);
    Config::set_setting("node_mirror", "https://mirror.example/");
    Config::set_setting("minimize_to_tray", "yes");
    Config::set_setting("start_minimized", 0);
    Config::set_setting("check_updates", json::array());
    // get_string returns the default when the stored value is not a string. get_bool converts
    // values that are not booleans instead of using the default: a non-empty string gives true,
    // while zero and an empty array give false.
    QCOMPARE(Config::get_string("github_proxy", "d"), QStringLiteral("d"));
    QCOMPARE(Config::get_string("node_mirror"), QStringLiteral("https://mirror.example/"));
    QCOMPARE(Config::get_bool("minimize_to_tray", false), true);
    QCOMPARE(Config::get_bool("start_minimized", true), false);
    QCOMPARE(Config::get_bool("check_updates", true), false);
}

void ConfigTest::layout_paths() {
    TempBase base;
    // Paths are derived from the base directory without creating anything. The directories appear
    // only after ensure_dirs, and a second call is harmless.
    QCOMPARE(Config::get_instance_path("my.bot"), base.path() + "/instance/my.bot");
    QCOMPARE(Config::get_log_file("my.bot"), base.path() + "/logs/my.bot.log");
    QVERIFY(!QFile::exists(Config::INSTANCES_DIR()));
    Config::ensure_dirs();
    Config::ensure_dirs();
    QVERIFY(QFileInfo(Config::INSTANCES_DIR()).isDir());
    QVERIFY(QFileInfo(Config::LOGS_DIR()).isDir());
}

void ConfigTest::concurrent_writes_lose_nothing() {
    TempBase base;
    // Eight threads times 25 writes makes 200 distinct keys. Each write is followed by a read, so
    // reads and writes contend for the file, and every key is checked after all threads finish.
    constexpr int kThreads = 8;
    constexpr int kWrites = 25;
    std::vector<QThread*> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(test::create_thread([t] {
            for (int i = 0; i < kWrites; ++i) {
                Config::set_setting("key_" + std::to_string(t) + "_" + std::to_string(i), i);
                (void)Config::get_setting("key_0_0");
            }
        }));
    }
    for (QThread* thread : threads) thread->start();
    for (QThread* thread : threads) {
        // Each thread is given up to 60 seconds to finish.
        QVERIFY(test::join_thread(thread, 60000));
        delete thread;
    }
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kWrites; ++i)
            QCOMPARE_JSON(Config::get_setting("key_" + std::to_string(t) + "_" + std::to_string(i)), json(i));
}

QTEST_GUILESS_MAIN(ConfigTest)
#include "test_config.moc"
