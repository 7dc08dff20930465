// The instance configuration document: loading, the written format, and the merge rules.
#include "core/instances/instance_config_document.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace vintrell;
using namespace vintrell::test;

using Doc = InstanceConfigDocument;

#ifndef Q_MOC_RUN  // moc cannot read raw string literals
namespace {

// Shorthand for json::parse, used for fixture inputs and for expected values written as literals.
json parse(const char* text) { return json::parse(text); }

// Turns expected text into what the saver writes on this platform: on Windows each "\n" becomes
// "\r\n", so "{\n}\n" is compared as "{\r\n}\r\n"; elsewhere the bytes pass through unchanged.
QByteArray platform_text(QByteArray text) {
#ifdef Q_OS_WIN
    text.replace("\n", "\r\n");
#endif
    return text;
}

// What the onboarding of the managed application writes.
const char* const ONBOARDED = R"({
    "meta": {"lastTouchedVersion": "2026.3.2"},
    "gateway": {"mode": "local", "port": 18789, "auth": {"mode": "token", "token": "t"}},
    "channels": {"slack": {"enabled": false}},
    "agents": {"list": [{"id": "main"}], "defaults": {"workspace": "/old"}},
    "wizard": {"lastRunCommand": "onboard"}
})";

}  // namespace
#endif

// Each private slot runs as one test function; a slot ending in _data supplies the rows that the
// slot of the same name without the suffix reads with QFETCH, once per row.
class TestConfigDocument : public QObject {
    Q_OBJECT

private slots:
    void document_path();
    void load_data();
    void load();
    void written_format();
    void save_creates_the_directory_and_replaces();
    void edit_never_writes_a_broken_document_data();
    void edit_never_writes_a_broken_document();
    void edit_starts_missing_document_empty();
    void default_config();
    void default_config_on_odd_documents_data();
    void default_config_on_odd_documents();
    void model_switch_data();
    void model_switch();
    void model_switch_replaces_same_provider_and_odd_shapes();
    void channel_merge_data();
    void channel_merge();
    void plugin_defaults_data();
    void plugin_defaults();
};

// moc cannot read raw string literals; it sees only the declarations above.
#ifndef Q_MOC_RUN

void TestConfigDocument::document_path() {
    // The document lives in a hidden .vintrell directory directly under the instance directory
    // passed in.
    QCOMPARE(Doc::document_path("/x/instance/demo"), QStringLiteral("/x/instance/demo/.vintrell/vintrell.json"));
}

// Each row writes a file, no file or a directory at the document path, then gives the expected
// load status and the compact dump of the loaded document; failed and missing loads both give an
// empty object.
void TestConfigDocument::load_data() {
    QTest::addColumn<QByteArray>("content");  // "<none>": no file; "<dir>": a directory in its place
    QTest::addColumn<int>("status");          // 0 missing, 1 loaded, 2 failed
    QTest::addColumn<QString>("document");

    QTest::newRow("missing") << QByteArray("<none>") << 0 << "{}";
    // Keys come back in file order, b before a and z before y, so the document keeps insertion
    // order instead of sorting keys.
    QTest::newRow("object in file order") << QByteArray("{\"b\": 1, \"a\": {\"z\": 1, \"y\": 2}}") << 1
                                          << R"({"b":1,"a":{"z":1,"y":2}})";
    // Valid JSON that is not an object still counts as loaded (status 1), but the document is
    // replaced by an empty object.
    QTest::newRow("top-level array") << QByteArray("[1, 2]") << 1 << "{}";
    QTest::newRow("top-level string") << QByteArray("\"text\"") << 1 << "{}";
    QTest::newRow("trailing comma") << QByteArray("{\"a\": 1,}") << 2 << "{}";
    // An empty file is a parse failure, not a missing document.
    QTest::newRow("empty file") << QByteArray("") << 2 << "{}";
    QTest::newRow("not UTF-8") << QByteArray("{\"a\": \"\xff\"}") << 2 << "{}";
    QTest::newRow("unreadable") << QByteArray("<dir>") << 2 << "{}";
    // Deep nesting fails the load instead of being parsed; the edit rows below expect the error to
    // mention a limit of 512 levels.
    QTest::newRow("nested 100,000 levels") << "{\"a\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}" << 2
                                           << "{}";
}

void TestConfigDocument::load() {
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QString, document);
    QTemporaryDir tmp;
    const QString path = Doc::document_path(tmp.path());
    // A directory at the document path means the path exists but cannot be read as a file, which
    // gives the failed status.
    if (content == "<dir>")
        QDir().mkpath(path);
    else if (content != "<none>")
        write_file(path, content);
    const Doc::LoadResult result = Doc::load_document(path);
    QCOMPARE(static_cast<int>(result.status), status);
    // An error message is present exactly for the failed status, and is empty for missing and
    // loaded documents.
    QCOMPARE(result.error.isEmpty(), status != 2);
    QCOMPARE(QString::fromStdString(result.document.dump()), document);
    // Loading a missing document creates nothing, not even the .vintrell directory.
    if (content == "<none>") QVERIFY(!QFileInfo::exists(tmp.filePath(".vintrell")));
}

void TestConfigDocument::written_format() {
    QTemporaryDir tmp;
    const QString path = Doc::document_path(tmp.path());
    write_file(path, R"({"name":"模型 \u00e9","esc":"q\"b\\n\n\r\t\b\f\u0001","n":[],"o":{},)"
                     R"("big":18446744073709551615,"neg":-9007199254740993,"f":0.1,"e":1e300,"one":1.0,)"
                     R"("huge":123456789012345678901234567890,"two64":18446744073709551616,"zero":-0,"exp":-2.5E-3,)"
                     R"("lit":[true,false,null],"nested":{"a":[1,{"b":[]}]}})");
    const Doc::LoadResult loaded = Doc::load_document(path);
    QVERIFY(loaded.loaded());
    // save_document overwrites the file that was just read.
    Doc::save_document(path, loaded.document);
    const QByteArray expected = platform_text(QByteArray(R"({
  "name": "模型 é",
  "esc": "q\"b\\n\n\r\t\b\f\u0001",
  "n": [],
  "o": {},
  "big": 18446744073709551615,
  "neg": -9007199254740993,
  "f": 0.1,
  "e": 1e300,
  "one": 1.0,
  "huge": 123456789012345678901234567890,
  "two64": 18446744073709551616,
  "zero": -0,
  "exp": -2.5E-3,
  "lit": [
    true,
    false,
    null
  ],
  "nested": {
    "a": [
      1,
      {
        "b": []
      }
    ]
  }
}
)"));
    QCOMPARE(read_file(path), expected);
}

void TestConfigDocument::save_creates_the_directory_and_replaces() {
    QTemporaryDir tmp;
    // The instance directory does not exist yet, so the first save must create it and the
    // .vintrell directory inside it.
    const QString path = Doc::document_path(tmp.filePath("inst"));
    Doc::save_document(path, parse(R"({"a": 1})"));
    Doc::save_document(path, parse(R"({"b": 2})"));
    // The second save replaces the whole content; nothing of {"a": 1} is merged in.
    QCOMPARE(read_file(path), platform_text("{\n  \"b\": 2\n}\n"));
    // Listing with QDir::Hidden finds only the document, so saving leaves no temporary or backup
    // file beside it.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList({"vintrell.json"}));
}

// Each row holds unparseable text and a fragment that the edit error message must contain.
void TestConfigDocument::edit_never_writes_a_broken_document_data() {
    QTest::addColumn<QByteArray>("broken");
    QTest::addColumn<QString>("error");
    QTest::newRow("trailing comma") << QByteArray("{\n    \"models\": {\"x\": 1,},\n}") << "parse error";
    QTest::newRow("nested 100,000 levels") << "{\"models\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
                                           << "JSON nested deeper than 512 levels";
}

void TestConfigDocument::edit_never_writes_a_broken_document() {
    QFETCH(QByteArray, broken);
    QFETCH(QString, error);
    QTemporaryDir tmp;
    const QString path = Doc::document_path(tmp.path());
    write_file(path, broken);
    bool changed = false;
    try {
        // The callback sets changed; a broken document must raise before the callback runs, so
        // changed stays false.
        Doc::edit(path, [&](json&) { changed = true; });
        QFAIL("a broken document was edited");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
    }
    QVERIFY(!changed);
    // The broken file stays byte for byte as written; it is not replaced by an empty or repaired
    // document.
    QCOMPARE(read_file(path), broken);
}

// A missing document is edited as {} and then saved, which creates the directories; non-ASCII text
// is written as raw UTF-8, not escaped.
void TestConfigDocument::edit_starts_missing_document_empty() {
    QTemporaryDir tmp;
    const QString path = Doc::document_path(tmp.filePath("inst"));
    Doc::edit(path, [](json& doc) {
        QCOMPARE(QString::fromStdString(doc.dump()), QStringLiteral("{}"));
        doc["x"] = "中文";
    });
    QCOMPARE(read_file(path), platform_text("{\n  \"x\": \"中文\"\n}\n"));
}

// Rule 1 on what the onboarding wrote: its members stay in place, channels keeps only feishu.
void TestConfigDocument::default_config() {
    // The members meta, gateway and wizard come through unchanged, and agents.list stays.
    // agents.defaults.workspace changes from "/old" to an empty string, and the old channel entry
    // is dropped. tools, browser, commands and models are added, with the default local provider.
    json doc = parse(ONBOARDED);
    Doc::apply_default_config(doc);
    const json expected = parse(R"({
  "meta": {"lastTouchedVersion": "2026.3.2"},
  "gateway": {"mode": "local", "port": 18789, "auth": {"mode": "token", "token": "t"}},
  "channels": {"feishu": {"appId": "__VINTRELL_REDACTED__", "appSecret": "__VINTRELL_REDACTED__", "enabled": true,
  "renderMode": "card", "topicSessionMode": "disabled", "groupPolicy": "open", "chunkMode": "length",
  "connectionMode": "websocket", "dmPolicy": "open", "allowFrom": ["*"]}},
  "agents": {"list": [{"id": "main"}], "defaults": {"workspace": "", "model": {"primary": "llamacpp/local-model"},
  "imageModel": {"primary": "llamacpp/local-model"}, "models": {"llamacpp/local-model": {}},
  "compaction": {"mode": "safeguard"}, "maxConcurrent": 4, "subagents": {"maxConcurrent": 8}}},
  "wizard": {"lastRunCommand": "onboard"},
  "tools": {"profile": "full", "exec": {"security": "full", "ask": "off"}},
  "browser": {"defaultProfile": "vintrell"},
  "commands": {"useAccessGroups": false},
  "models": {"providers": {"llamacpp": {"baseUrl": "http://127.0.0.1:8989/v1", "apiKey": "not-required",
  "auth": "api-key", "api": "openai-completions", "models": [{"id": "local-model", "name": "local-model",
  "api": "openai-completions", "reasoning": false, "input": ["text", "image"],
  "cost": {"input": 0, "output": 0, "cacheRead": 0, "cacheWrite": 0}, "contextWindow": 200000, "maxTokens": 8192}]}}}
})");
    QCOMPARE_JSON(doc, expected);
}

void TestConfigDocument::default_config_on_odd_documents_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("top_keys");
    // For an empty object or a non-object top level, the result is a fresh object with the added
    // keys in this fixed order.
    QTest::newRow("empty") << "{}" << "tools,browser,commands,channels,models,agents";
    QTest::newRow("array top level") << "[1]" << "tools,browser,commands,channels,models,agents";
    // A non-object agents keeps its first position but is replaced by an object; x is kept and the
    // added keys follow it.
    QTest::newRow("agents not an object, kept in place") << R"({"agents": 3, "x": 1})"
                                                         << "agents,x,tools,browser,commands,channels,models";
}

void TestConfigDocument::default_config_on_odd_documents() {
    QFETCH(QString, before);
    QFETCH(QString, top_keys);
    json doc = json::parse(before.toStdString());
    Doc::apply_default_config(doc);
    QStringList keys;
    // Iteration follows the document's stored order, so the joined list checks positions as well
    // as presence.
    for (auto it = doc.begin(); it != doc.end(); ++it) keys << QString::fromStdString(it.key());
    QCOMPARE(keys.join(','), top_keys);
    QStringList agent_keys;
    for (auto it = doc["agents"].begin(); it != doc["agents"].end(); ++it)
        agent_keys << QString::fromStdString(it.key());
    // In every row agents ends up holding only defaults; no list is added.
    QCOMPARE(agent_keys.join(','), QStringLiteral("defaults"));
}

// Rule 2 after the default configuration: the new provider first, image model kept.
void TestConfigDocument::model_switch_data() {
    // Each row gives whether the new model accepts images and the imageModel primary expected
    // afterwards.
    QTest::addColumn<bool>("image_input");
    QTest::addColumn<QString>("image_model");
    // A text-only model leaves imageModel on the default local model set by apply_default_config.
    QTest::newRow("text model keeps imageModel") << false << "llamacpp/local-model";
    QTest::newRow("image model sets imageModel") << true << "deepseek/deepseek-chat";
}

void TestConfigDocument::model_switch() {
    QFETCH(bool, image_input);
    QFETCH(QString, image_model);
    json doc = parse(ONBOARDED);
    Doc::apply_default_config(doc);
    doc["models"]["mode"] = "merge";  // any other member of models is dropped
    // The arguments are the base URL, the API key, the model id, a display name and the image
    // input flag; the result is compared below with what lands in providers.
    const json provider = Doc::make_provider_entry("https://api.deepseek.com/v1", "sk-1", "deepseek-chat",
                                                   "深度求索", image_input);
    // The model reference passed here is the provider name, a slash and the model id.
    Doc::apply_model_switch(doc, "deepseek", provider, "deepseek/deepseek-chat", image_input);

    QStringList providers;
    for (auto it = doc["models"]["providers"].begin(); it != doc["models"]["providers"].end(); ++it)
        providers << QString::fromStdString(it.key());
    // The new provider is inserted first, and the existing default provider stays after it.
    QCOMPARE(providers, QStringList({"deepseek", "llamacpp"}));
    // Only providers remains in models; the mode member set above is gone.
    QCOMPARE(doc["models"].size(), size_t(1));
    QCOMPARE_JSON(doc["models"]["providers"]["deepseek"], provider);
    const json& defaults = doc["agents"]["defaults"];
    QStringList keys;
    for (auto it = defaults.begin(); it != defaults.end(); ++it) keys << QString::fromStdString(it.key());
    // Existing defaults keys keep their positions; model, imageModel and models are updated in
    // place.
    QCOMPARE(keys.join(','), QStringLiteral("workspace,model,imageModel,models,compaction,maxConcurrent,subagents"));
    QCOMPARE_JSON(defaults["model"], parse(R"({"primary": "deepseek/deepseek-chat"})"));
    // The models map is replaced, not extended: the default local model's key is gone.
    QCOMPARE_JSON(defaults["models"], parse(R"({"deepseek/deepseek-chat": {}})"));
    QCOMPARE(QString::fromStdString(defaults["imageModel"]["primary"].get<std::string>()), image_model);
    QCOMPARE_JSON(doc["agents"]["list"], parse(R"([{"id": "main"}])"));
    // serialize writes non-ASCII text raw, with ": " between each key and its value.
    QVERIFY(Doc::serialize(doc).contains("\"name\": \"深度求索\""));
}

void TestConfigDocument::model_switch_replaces_same_provider_and_odd_shapes() {
    // An existing provider of the same name is moved to the front and replaced wholesale, so "old"
    // disappears. A non-object defaults becomes an object holding only model and models; with the
    // image flag false, no imageModel is added.
    json doc = parse(R"({"models": {"providers": {"a": 1, "x": {"old": true}, "b": 2}}, "agents": {"defaults": 5}})");
    Doc::apply_model_switch(doc, "x", parse(R"({"new": true})"), "x/m", false);
    QCOMPARE_JSON(doc, parse(R"({"models": {"providers": {"x": {"new": true}, "a": 1, "b": 2}},
                                 "agents": {"defaults": {"model": {"primary": "x/m"}, "models": {"x/m": {}}}}})"));
}

void TestConfigDocument::channel_merge_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("members");
    QTest::addColumn<QString>("after");
    // With no channels member, both channels and the entry are created, and enabled true is
    // appended after the given members.
    QTest::newRow("no channels") << "{}" << R"({"token": "t"})" << R"({"channels":{"discord":{"token":"t","enabled":true}}})";
    // An entry that is not an object is replaced by the given members plus enabled.
    QTest::newRow("entry not an object") << R"({"channels": {"discord": "x"}})" << R"({"token": "t"})"
                                         << R"({"channels":{"discord":{"token":"t","enabled":true}}})";
    // Members of an existing entry keep their order. enabled flips to true in place, token is
    // overwritten, dmPolicy stays, and the new botToken is appended. The sibling entry a is left
    // alone.
    QTest::newRow("others carried, enabled set in place")
        << R"({"channels": {"a": 1, "discord": {"enabled": false, "dmPolicy": "open", "token": "old"}}})"
        << R"({"token": "新", "botToken": "b"})"
        << R"({"channels":{"a":1,"discord":{"enabled":true,"dmPolicy":"open","token":"新","botToken":"b"}}})";
}

void TestConfigDocument::channel_merge() {
    QFETCH(QString, before);
    QFETCH(QString, members);
    QFETCH(QString, after);
    json doc = json::parse(before.toStdString());
    Doc::merge_channel_entry(doc, "discord", json::parse(members.toStdString()));
    // The compact dump checks key order as well as values.
    QCOMPARE(QString::fromStdString(doc.dump()), after);
}

void TestConfigDocument::plugin_defaults_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    const QString defaults = R"({"enabled": true, "clientId": "", "clientSecret": "", "dmPolicy": "open"})";
    // An absent entry is created from the defaults, in their given order.
    QTest::newRow("absent entry") << "{}"
                                  << R"({"channels":{"qqbot":{"enabled":true,"clientId":"","clientSecret":"","dmPolicy":"open"}}})";
    // Only missing members are filled: clientId keeps "mine" and x stays, but enabled is set to
    // true although the entry had false. clientSecret and dmPolicy are appended.
    QTest::newRow("existing values stay")
        << R"({"channels": {"qqbot": {"clientId": "mine", "enabled": false, "x": 1}}})"
        << R"({"channels":{"qqbot":{"clientId":"mine","enabled":true,"x":1,"clientSecret":"","dmPolicy":"open"}}})";
}

void TestConfigDocument::plugin_defaults() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    json doc = json::parse(before.toStdString());
    Doc::apply_channel_defaults(doc, "qqbot",
                                parse(R"({"enabled": true, "clientId": "", "clientSecret": "", "dmPolicy": "open"})"));
    QCOMPARE(QString::fromStdString(doc.dump()), after);
}

#endif  // Q_MOC_RUN

QTEST_GUILESS_MAIN(TestConfigDocument)
#include "test_config_document.moc"
