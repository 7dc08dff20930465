/*
 * Tests the translation manager against small JSON catalogues written into a temporary directory.
 * A lookup tries the current language, then English, then returns the key itself, and placeholders
 * in braces are filled from the given fields. Other tests cover which language is picked when the
 * stored one has no catalogue or its catalogue is unreadable, and that set_language only signals
 * and saves on a real change. Each test works inside its own TempBase, so settings written by one
 * test do not reach the next.
 */
#include "support/test_support.h"
#include "ui/i18n.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vintrell;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

// A catalogue directory with the given files (name -> content).
QString make_catalogues(const QTemporaryDir& dir, const QList<QPair<QString, QByteArray>>& files) {
    // Each pair becomes one file in the directory. The returned path is what the manager is given
    // as its catalogue directory.
    for (const auto& [name, content] : files) write_file(dir.filePath(name), content);
    return dir.path();
}

// Holds every key the tests look up, so any entry that zh misses or cannot use shows up here as
// its English text.
const QByteArray kEn = R"({
  "only_en": "English only",
  "greet": "Hello {name}",
  "braces": "{{literal}} and {name}",
  "key_field": "Value: {key}",
  "null_text": "english null fallback",
  "both": "both en"
})";
// A null value and a number value are entries the manager must pass over. "number" has no English
// entry either, so its lookup ends at the key.
const QByteArray kZh = R"({
  "greet": "你好 {name}",
  "null_text": null,
  "number": 5,
  "both": "both zh"
})";

}  // namespace

class I18nTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lookup_data();
    void lookup();
    void format_text_data();
    void format_text();
    void stored_language_without_catalogue();
    void broken_and_missing_catalogues();
    void set_language_only_on_real_change();
};

void I18nTest::lookup_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("expected");
    // Every row runs with zh current, so the text comes from zh when it has a usable string, else
    // from en, else it is the key.
    QTest::newRow("current language") << "greet" << Fields{{"name", "Li"}} << "你好 Li";
    QTest::newRow("english fallback") << "only_en" << Fields{} << "English only";
    QTest::newRow("null value falls back") << "null_text" << Fields{} << "english null fallback";
    QTest::newRow("non-string value falls back to key") << "number" << Fields{} << "number";
    QTest::newRow("missing key") << "nowhere" << Fields{} << "nowhere";
    QTest::newRow("missing key with fields") << "nowhere" << Fields{{"name", "x"}} << "nowhere";
    QTest::newRow("field named key") << "key_field" << Fields{{"key", "v"}} << "Value: v";
    // A placeholder whose field is not supplied stays in the text as written.
    QTest::newRow("unsupplied field leaves text") << "key_field" << Fields{{"name", "v"}} << "Value: {key}";
    QTest::newRow("doubled braces with fields") << "braces" << Fields{{"name", "N"}} << "{literal} and N";
    // With no fields the text comes back untouched, so doubled braces stay doubled and {name}
    // stays.
    QTest::newRow("doubled braces without fields") << "braces" << Fields{} << "{{literal}} and {name}";
    QTest::newRow("number field") << "greet" << Fields{{"name", 42}} << "你好 42";
    // A field called "lang" changes neither the language nor the text, and {name} is left since no
    // name was given.
    QTest::newRow("field called lang") << "greet" << Fields{{"lang", "en"}} << "你好 {name}";
}

void I18nTest::lookup() {
    QFETCH(QString, key);
    QFETCH(Fields, fields);
    QFETCH(QString, expected);
    TempBase base;
    QTemporaryDir dir;
    I18nManager manager(make_catalogues(dir, {{"en.json", kEn}, {"zh.json", kZh}}));
    // No language is stored in this fresh base, so zh is what the manager starts with.
    QCOMPARE(manager.current_lang(), QStringLiteral("zh"));
    QCOMPARE(manager.t(key, fields), expected);
}

void I18nTest::format_text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "no placeholders" << "no placeholders";
    QTest::newRow("two fields") << "{a}-{b}" << "1-2";
    QTest::newRow("repeated field") << "{a}{a}" << "11";
    // Unpaired braces, empty names, a brace inside a name and unknown fields are all left as they
    // stand. Only well-formed known names are replaced.
    QTest::newRow("unpaired opening") << "x { y {a}" << "x { y {a}";
    QTest::newRow("unpaired closing") << "x } {a}" << "x } {a}";
    QTest::newRow("empty name") << "{} {a}" << "{} {a}";
    QTest::newRow("brace inside name") << "{a{b}" << "{a{b}";
    QTest::newRow("unknown field") << "{a} {c}" << "{a} {c}";
    // Doubled braces collapse to single ones even on either side of a real placeholder: "}} {a}
    // {{" becomes "} 1 {".
    QTest::newRow("doubled closing") << "}} {a} {{" << "} 1 {";
}

void I18nTest::format_text() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(I18nManager::format_text(text, {{"a", "1"}, {"b", "2"}}), expected);
}

void I18nTest::stored_language_without_catalogue() {
    TempBase base;
    // "fr" has no catalogue, so the manager falls back to zh but leaves the stored setting as it
    // was.
    Config::set_setting("language", "fr");
    QTemporaryDir dir;
    I18nManager manager(make_catalogues(dir, {{"en.json", kEn}, {"zh.json", kZh}}));
    QCOMPARE(manager.current_lang(), QStringLiteral("zh"));
    QCOMPARE_JSON(Config::get_setting("language"), "fr");

    // A second base holding only an English catalogue: there the same stored "fr" falls back to
    // en.
    TempBase only_english;
    Config::set_setting("language", "fr");
    QTemporaryDir dir2;
    I18nManager english(make_catalogues(dir2, {{"en.json", kEn}}));
    QCOMPARE(english.current_lang(), QStringLiteral("en"));
}

void I18nTest::broken_and_missing_catalogues() {
    TempBase base;
    QTemporaryDir dir;
    // zh is not valid JSON and de is an array, so both are dropped. notes.txt is not a .json file,
    // while an empty object still counts as a language. With zh unusable, en becomes current.
    I18nManager manager(make_catalogues(
        dir, {{"en.json", kEn}, {"zh.json", "{broken"}, {"de.json", "[1, 2]"}, {"notes.txt", "{}"}, {"ja.json", "{}"}}));
    QStringList available = manager.available_languages();
    available.sort();
    QCOMPARE(available, QStringList({"en", "ja"}));
    QCOMPARE(manager.current_lang(), QStringLiteral("en"));
    QCOMPARE(manager.t("both"), QStringLiteral("both en"));

    // A directory that does not exist gives no languages. The current language stays zh and
    // lookups return the bare key, even when fields are supplied.
    I18nManager none(dir.filePath("missing"));
    QVERIFY(none.available_languages().isEmpty());
    QCOMPARE(none.current_lang(), QStringLiteral("zh"));
    QCOMPARE(none.t("greet", {{"name", "x"}}), QStringLiteral("greet"));
}

void I18nTest::set_language_only_on_real_change() {
    TempBase base;
    QTemporaryDir dir;
    I18nManager manager(make_catalogues(dir, {{"en.json", kEn}, {"zh.json", kZh}}));
    QSignalSpy spy(&manager, &I18nManager::language_changed);

    // zh is already current and fr has no catalogue, so neither call emits or writes the config
    // file.
    manager.set_language("zh");
    manager.set_language("fr");
    QCOMPARE(spy.count(), 0);
    QVERIFY(!QFile::exists(Config::CONFIG_FILE()));

    // A real change emits once with the new code, switches lookups and stores the setting.
    manager.set_language("en");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("en"));
    QCOMPARE(manager.t("both"), QStringLiteral("both en"));
    QCOMPARE_JSON(Config::get_setting("language"), "en");
}

QTEST_GUILESS_MAIN(I18nTest)
#include "test_i18n.moc"
