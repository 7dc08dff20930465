// Reading and writing the JSON files the launcher rewrites: number texts survive, deep
// nesting is refused.
#include "core/settings/config.h"
#include "core/settings/json_text.h"

#include <QTest>

#include <algorithm>
#include <string>

using namespace vintrell;

// Each slot with a _data partner runs once per row added there.
class JsonTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void numbers_keep_their_text_data();
    void numbers_keep_their_text();
    void layouts_match_the_library();
    void nesting_is_limited_data();
    void nesting_is_limited();
    void deep_values_are_not_written();
};

namespace {

// Builds the given number of opening brackets followed by the same number of closing ones, so
// nested_arrays(3) is "[[[]]]".
std::string nested_arrays(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

}  // namespace

// plain true means the parsed value is an ordinary library number. false means it is kept with its
// raw text. Example: 18446744073709551615 fits an unsigned 64-bit integer and is plain, while
// 18446744073709551616 is one more and is not. truthy is false only for the zero rows, "0e5" and
// "-0" among them.
void JsonTextTest::numbers_keep_their_text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("plain");  // held as an ordinary number (its text is the library's own)
    QTest::addColumn<bool>("truthy");

    QTest::newRow("beyond 64 bits") << "123456789012345678901234567890" << false << true;
    QTest::newRow("negative beyond 64 bits") << "-123456789012345678901234567890" << false << true;
    QTest::newRow("2^64") << "18446744073709551616" << false << true;
    QTest::newRow("2^64 - 1") << "18446744073709551615" << true << true;
    QTest::newRow("-2^63") << "-9223372036854775808" << true << true;
    QTest::newRow("-2^63 - 1") << "-9223372036854775809" << false << true;
    QTest::newRow("negative") << "-42" << true << true;
    QTest::newRow("zero") << "0" << true << false;
    QTest::newRow("-0") << "-0" << false << false;
    QTest::newRow("-0.0") << "-0.0" << true << false;
    QTest::newRow("1.0") << "1.0" << true << true;
    QTest::newRow("0.1") << "0.1" << true << true;
    QTest::newRow("trailing zero") << "1.50" << false << true;
    QTest::newRow("exponent") << "1e300" << false << true;
    QTest::newRow("exponent with sign and capital") << "2.5E+3" << false << true;
    QTest::newRow("zero with exponent") << "0e5" << false << false;
    QTest::newRow("below double") << "-1e-400" << false << true;
    QTest::newRow("many digits") << "3.14159265358979323846264338327950288" << false << true;
}

// Parsed inside a document and written in both layouts: every number comes back as it was.
void JsonTextTest::numbers_keep_their_text() {
    QFETCH(QString, text);
    QFETCH(bool, plain);
    QFETCH(bool, truthy);
    const std::string number = text.toStdString();
    // The number is placed both as an object member and inside an array, so both positions are
    // checked in the written output.
    const std::optional<json> doc = json_text::parse("{\"n\": " + number + ", \"list\": [" + number + "]}");
    QVERIFY(doc.has_value());
    const json& value = (*doc)["n"];
    // A value is either an ordinary number or carries raw text, never both: the two checks expect
    // opposite answers.
    QCOMPARE(value.is_number(), plain);
    QCOMPARE(json_text::raw_number_text(value).has_value(), !plain);
    QCOMPARE(json_truthy(value), truthy);

    // The expected layouts are written out by hand for indent 2 without ASCII escaping and indent
    // 4 with it. The number's text must appear unchanged in both places.
    QCOMPARE(QString::fromStdString(json_text::dump(*doc, 2, false)),
             QString::fromStdString("{\n  \"n\": " + number + ",\n  \"list\": [\n    " + number + "\n  ]\n}"));
    QCOMPARE(QString::fromStdString(json_text::dump(*doc, 4, true)),
             QString::fromStdString("{\n    \"n\": " + number + ",\n    \"list\": [\n        " + number + "\n    ]\n}"));
    // A copy into another document, as the editors make, carries the text along.
    json other = json::object();
    // Assigning the value into a separate document must keep its raw text, as the following dump
    // shows.
    other["copy"] = value;
    QCOMPARE(QString::fromStdString(json_text::dump(other, 2, false)), QString::fromStdString("{\n  \"copy\": " + number + "\n}"));
}

// Without raw numbers the writer gives exactly what the library's own writer gives.
void JsonTextTest::layouts_match_the_library() {
    // The input covers non-ASCII text, escapes, a control character, empty containers, literals,
    // nesting and a duplicate key. It has no raw numbers, so json_text::dump must match the
    // library's dump for every indent and ASCII setting.
    const std::optional<json> doc = json_text::parse(
        R"({"s": "é 模型 😀 \"q\" \\ \n\t\u0001", "empty": {}, "none": [], "lit": [true, false, null],)"
        R"( "deep": {"a": [1, {"b": [2.5, -3]}]}, "dup": 1, "dup": 2})");
    QVERIFY(doc.has_value());
    for (const int indent : {0, 2, 4})
        for (const bool ascii : {false, true})
            QCOMPARE(QString::fromStdString(json_text::dump(*doc, indent, ascii)),
                     QString::fromStdString(doc->dump(indent, ' ', ascii)));
    // Duplicate keys: the last value, in the place of the first.
    QVERIFY(QString::fromStdString(doc->dump()).endsWith(QStringLiteral("\"deep\":{\"a\":[1,{\"b\":[2.5,-3]}]},\"dup\":2}")));
    // An empty object stays "{}" even with indentation, and a bare string is accepted as a whole
    // document.
    QCOMPARE(QString::fromStdString(json_text::dump(json::object(), 4, true)), QStringLiteral("{}"));
    QCOMPARE(QString::fromStdString(json_text::dump("top", 4, true)), QStringLiteral("\"top\""));
}

// One row at MAX_DEPTH must parse, one level more must not, and 100,000 levels checks refusal far
// beyond the limit.
void JsonTextTest::nesting_is_limited_data() {
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("readable");
    QTest::newRow("at the limit") << json_text::MAX_DEPTH << true;
    QTest::newRow("one beyond") << json_text::MAX_DEPTH + 1 << false;
    QTest::newRow("100,000 levels") << 100000 << false;
}

// Each depth is tried as pure arrays and as an object holding one array fewer, so both shapes
// reach the same total depth. For depth 3 these are "[[[]]]" and {"a": [[]]}. Readable text is
// written again and must keep its bracket count. Refused text must give the exact error message.
void JsonTextTest::nesting_is_limited() {
    QFETCH(int, depth);
    QFETCH(bool, readable);
    for (const bool in_object : {false, true}) {
        std::string text = nested_arrays(depth);
        if (in_object) text = "{\"a\": " + nested_arrays(depth - 1) + "}";
        std::string error;
        const std::optional<json> doc = json_text::parse(text, &error);
        QCOMPARE(doc.has_value(), readable);
        if (readable) {
            const std::string written = json_text::dump(*doc, 0, true);
            QCOMPARE(std::count(written.begin(), written.end(), '['), std::count(text.begin(), text.end(), '['));
        } else {
            QCOMPARE(QString::fromStdString(error), QStringLiteral("JSON nested deeper than 512 levels"));
        }
    }
}

// A value built in memory deeper than the limit is refused by the writer instead of
// exhausting the stack.
void JsonTextTest::deep_values_are_not_written() {
    // The loop wraps the previous value 100,000 times. dump must then throw a runtime_error for
    // this value, far past the limit.
    json deep = json::array();
    for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep)});
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, json_text::dump(deep, 4, true));
    json at_limit = json::array();
    // Starting from one array, the loop adds MAX_DEPTH - 1 levels, so the value is exactly
    // MAX_DEPTH deep. With MAX_DEPTH 3 it goes [] → [[]] → [[[]]]. The writer must accept it.
    for (int i = 1; i < json_text::MAX_DEPTH; ++i) at_limit = json::array({std::move(at_limit)});
    QVERIFY(!json_text::dump(at_limit, 0, false).empty());
}

// No widgets are needed, so the GUI-less main is enough.
QTEST_GUILESS_MAIN(JsonTextTest)
#include "test_json_text.moc"
