// The model switch panel without a credential store: this test runs with no session bus,
// so every key read or write finds the store unavailable (the keychain test covers a real
// Secret Service).
#include "core/instances/instance_config_document.h"
#include "core/platform/file_ops.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "fixtures/http_server.h"
#include "fixtures/node_dist.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/credential_store.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/main_window.h"
#include "ui/panels/model_switch_tab.h"
#include "ui/theme_manager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace vintrell;
using vintrell::test::free_port;
using vintrell::test::HttpResponse;
using vintrell::test::HttpServer;
using vintrell::test::NodeDist;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

// Root of the fixture tree; the switch tests read documents from its model_switch folder, and the
// gateway test copies its release folder.
const QString kFixtures = QStringLiteral(VINTRELL_FIXTURES_DIR);

// The provider ids in the exact order the provider list must show them, right after its
// placeholder item at index 0. The combo index of an id is its position here plus one, so deepseek
// at position 2 sits at item 3. initTestCase also checks that both catalogues hold a display name
// for each id.
const QStringList kProviderOrder = {"moonshot", "moonshot_intl", "deepseek", "openai",        "gemini",
                                    "grok",     "glm_intl",      "glm",      "aliyun",        "aliyun_coding",
                                    "doubao",   "doubao_coding", "ollama",   "llamacpp",      "custom"};

// Maps an instance name to its configuration document through the instance directory, so tests can
// compare that file's bytes before and after a switch.
QString document_of(const QString& instance) {
    return InstanceConfigDocument::document_path(Config::get_instance_path(instance));
}

// An instance directory; with `document`, its configuration document holds those bytes.
void make_instance(const QString& name, const QByteArray& document = {}) {
    // A failed QVERIFY here only returns from this helper; the calling test is already marked
    // failed but keeps running.
    QVERIFY(QDir().mkpath(Config::get_instance_path(name)));
    // An empty document writes no file, so the instance has a directory but no configuration; the
    // "no document" row of current_model depends on this.
    if (!document.isEmpty()) write_file(document_of(name), document);
}

// Raw bytes of a file under the model_switch fixtures, used both as input documents and as
// expected output.
QByteArray fixture(const QString& name) { return read_file(kFixtures + "/model_switch/" + name); }

// Parses the whole file, so checks can compare documents by value instead of by their formatting.
json read_json(const QString& path) {
    const QByteArray bytes = read_file(path);
    return json::parse(bytes.constBegin(), bytes.constEnd());
}

// Selects by item data, not by text, because item texts are translated and instance items carry a
// status suffix such as "demo (Stopped)". Changing the index fires the combo's change signals just
// as a user's choice would. A missing id fails with the id in the message.
void select(QComboBox* list, const QString& data) {
    const int index = list->findData(data);
    QVERIFY2(index >= 0, qPrintable(data));
    list->setCurrentIndex(index);
}

// Keeps only the texts of recorded dialogs, so a test can compare the whole sequence the panel
// showed, in order.
QStringList texts(const QList<Dialogs::Record>& records) {
    QStringList out;
    for (const auto& r : records) out << r.text;
    return out;
}

// Builds a models listing of `count` entries with ids model-1, model-2 and so on, except entry
// number `without_id`, which has no id. For example, models_body(25, 3) gives 25 entries whose
// third has no id; api_test then expects only the first 20, with that third one shown as
// "unknown".
QString models_body(int count, int without_id) {
    QStringList entries;
    for (int i = 1; i <= count; ++i)
        entries << (i == without_id ? QStringLiteral("{\"object\": \"model\"}")
                                    : QStringLiteral("{\"id\": \"model-%1\", \"object\": \"model\"}").arg(i));
    return QStringLiteral("{\"object\": \"list\", \"data\": [%1]}").arg(entries.join(", "));
}

}  // namespace

// Each slot starts from a fresh per-test base, English, the light look and an empty dialog record.
// Dialog answers are scripted through Dialogs::push_answer before the click that asks, and every
// dialog shown is read back through Dialogs::records or take_records.
class ModelSwitchPanelTest : public QObject {
    Q_OBJECT

private:
    // Lives for the whole run and holds the runtime directory and the edited catalogues set up in
    // initTestCase.
    QTemporaryDir scratch_;
    // Recreated in init and released in cleanup, only after all instances have been stopped.
    std::unique_ptr<TempBase> base_;

    // Fills the form and presses apply, answering the questions with `answers`.
    static void apply(ModelSwitchTab& panel, const QString& instance, const QString& provider, const QVariantList& answers) {
        // An empty instance or provider leaves the current selection untouched, so refusal tests
        // can keep the placeholder item selected.
        if (!instance.isEmpty()) select(panel.instance_list(), instance);
        if (!provider.isEmpty()) select(panel.provider_list(), provider);
        // Answers are queued before the click because the dialogs shown during the click take them
        // in the order they ask: the no-key question first, then the switch confirmation.
        for (const QVariant& answer : answers) Dialogs::push_answer(answer);
        panel.apply_button()->click();
    }

    // Runs the API test and waits for its answer.
    static Dialogs::Record run_api_test(ModelSwitchTab& panel) {
        // Cleared first, so the wait below only sees the answer to this test request.
        Dialogs::clear();
        panel.test_button()->click();
        // Waits until the worker is gone and a dialog has been recorded. The 20-second limit is
        // well past the panel's 8-second request limit. On timeout a Text record is returned, so
        // the caller's kind check fails showing "<no answer>".
        if (!QTest::qWaitFor([&] { return panel.api_test_worker() == nullptr && !Dialogs::records().isEmpty(); }, 20000))
            return {Dialogs::Kind::Text, QStringLiteral("<no answer>"), {}};
        const auto records = Dialogs::take_records();
        // Exactly one dialog is expected; any other number turns into a marker record that fails
        // the caller's checks.
        return records.size() == 1 ? records.first() : Dialogs::Record{Dialogs::Kind::Text, "<several answers>", {}};
    }

private Q_SLOTS:
    void initTestCase() {
        // No session bus: the credential store is unreachable for this whole test.
        QVERIFY(scratch_.isValid());
        // The runtime directory is created empty inside the scratch folder before XDG_RUNTIME_DIR
        // points to it.
        QVERIFY(QDir().mkpath(scratch_.filePath("run")));
        // Without a bus address, and with an empty runtime directory, every credential store
        // request in this run reports the store as unavailable.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
        qputenv("XDG_RUNTIME_DIR", scratch_.filePath("run").toUtf8());

        vintrell::test::prepare_gui_test();
        // Catalogues without a display name for grok.
        const QString catalogues = scratch_.filePath("i18n");
        QVERIFY(QDir().mkpath(catalogues));
        for (const char* lang : {"en", "zh"}) {
            json catalogue = read_json(QStringLiteral(VINTRELL_SOURCE_DIR "/src/ui/i18n/") + lang + ".json");
            // Each provider must have its display name before one is removed, so grok is the only
            // provider whose name is missing.
            for (const QString& id : kProviderOrder)
                QVERIFY2(catalogue.contains(to_std("model_switch_provider_" + id)), qPrintable(lang + (": " + id)));
            // Dropping grok's name lets lists_presets_and_instances check that a provider without
            // a translation is shown by its id.
            catalogue.erase("model_switch_provider_grok");
            write_file(catalogues + "/" + lang + ".json", QByteArray::fromStdString(catalogue.dump(2)));
        }
        // From here on, every language load reads the edited copies.
        I18nManager::set_default_directory(catalogues);
        // A missing key translates to the key itself, which proves the edited catalogue is the one
        // in use.
        QCOMPARE(i18n().t("model_switch_provider_grok"), QStringLiteral("model_switch_provider_grok"));
    }

    void init() {
        // Each test gets a new base, so instances, settings and documents never carry over between
        // tests.
        base_ = std::make_unique<TempBase>();
        // Some tests switch to the dark look or to Chinese; both are reset so every test starts
        // with English texts and light colors.
        theme_manager().set_mode(ThemeManager::MODE_LIGHT);
        i18n().set_language(QStringLiteral("en"));
        // Clears queued answers and records left by the previous test.
        Dialogs::clear();
    }

    void cleanup() {
        // Instances started by a test, such as the gateway in the running-instance test, are
        // stopped before the base they use is released.
        ProcessManager::stop_all_instances();
        base_.reset();
    }

    void lists_presets_and_instances() {
        {
            // Scoped so this panel, built with no instances, is destroyed before any instances are
            // made.
            ModelSwitchTab panel;
            // With no instances, the list has one item with empty data, so selecting nothing and
            // selecting this item look the same to apply.
            QCOMPARE(panel.instance_list()->count(), 1);
            QCOMPARE(panel.instance_list()->itemText(0), tr_("model_switch_no_instances"));
            QCOMPARE(panel.instance_list()->itemData(0).toString(), QString());
            QCOMPARE(panel.current_model_label()->text(),
                     tr_("model_switch_current_model", {{"model", tr_("model_switch_unknown")}}));
        }

        // Two instances are created, and the list shows them in name order after a placeholder
        // item.
        make_instance("demo");
        make_instance("Alpha");
        ModelSwitchTab panel;
        QStringList providers;
        // Starts at 1 to skip the "select a provider" placeholder.
        for (int i = 1; i < panel.provider_list()->count(); ++i) providers << panel.provider_list()->itemData(i).toString();
        QCOMPARE(providers, kProviderOrder);
        QCOMPARE(panel.provider_list()->itemText(0), tr_("model_switch_select_provider"));
        // Item 3 is deepseek: its position in kProviderOrder is 2, plus one for the placeholder.
        QCOMPARE(panel.provider_list()->itemText(3), tr_("model_switch_provider_deepseek"));
        // grok's catalogue entry was removed in initTestCase, so its display name falls back to
        // the id, both from the static lookup and in the list.
        QCOMPARE(ModelSwitchTab::get_provider_display_name("grok"), QStringLiteral("grok"));
        QCOMPARE(panel.provider_list()->itemText(kProviderOrder.indexOf("grok") + 1), QStringLiteral("grok"));
        QCOMPARE(panel.provider_type_label()->text(), QString());
        QVERIFY(panel.info_label()->text().isEmpty());
        QVERIFY(!panel.vision_check()->isChecked());
        // The key field hides its text until the show button is pressed.
        QCOMPARE(panel.api_key_edit()->echoMode(), QLineEdit::Password);
        // Looked up by object name.
        for (const char* name : {"model_switch_instance_group", "model_switch_provider_group", "model_switch_config_group"})
            QVERIFY2(panel.findChild<QGroupBox*>(name), name);
        for (const char* name : {"btn_refresh", "model_switch_show_key", "model_switch_test_api", "model_switch_apply"})
            QVERIFY2(panel.findChild<QPushButton*>(name), name);
        QVERIFY(panel.findChild<QLabel*>("model_switch_warning"));

        const auto items = [&] {
            QStringList out;
            for (int i = 0; i < panel.instance_list()->count(); ++i) out << panel.instance_list()->itemText(i);
            return out;
        };
        // Once instances exist, the placeholder text changes from "no instances" to "select an
        // instance", and each instance carries its status.
        QCOMPARE(items(), (QStringList{tr_("model_switch_select_instance"), "Alpha (Stopped)", "demo (Stopped)"}));
        select(panel.instance_list(), "demo");

        // A new instance shows after a refresh, and the selection stays.
        make_instance("beta");
        // The list does not watch the directory: a new instance shows up only after the refresh
        // button is pressed.
        QCOMPARE(panel.instance_list()->count(), 3);
        panel.findChild<QPushButton*>("btn_refresh")->click();
        QCOMPARE(items(), (QStringList{tr_("model_switch_select_instance"), "Alpha (Stopped)", "beta (Stopped)",
                                       "demo (Stopped)"}));
        // The refresh rebuilds the items but restores the previously selected instance by its
        // data.
        QCOMPARE(panel.instance_list()->currentData().toString(), QStringLiteral("demo"));

        // The main window hosts the panel under its name.
        Config::set_setting("check_updates", false);
        MainWindow window;
        // The window returns the panel by its name, and it must be a ModelSwitchTab.
        QVERIFY(qobject_cast<ModelSwitchTab*>(window.panel("model_switch")));
    }

    // One row per kind of preset: two local ones with different info texts, two online ones, and
    // custom, the only one with an empty preset whose base URL can be edited.
    void provider_change_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("base_url");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("info_key");
        QTest::addColumn<bool>("base_editable");
        QTest::newRow("llamacpp") << "llamacpp" << "http://127.0.0.1:8989/v1" << "local-model" << true
                                  << "model_switch_llamacpp_info" << false;
        QTest::newRow("ollama") << "ollama" << "http://127.0.0.1:11434/v1" << "qwen3.5" << true
                                << "model_switch_local_info" << false;
        QTest::newRow("glm_intl") << "glm_intl" << "https://api.z.ai/api/paas" << "glm-4.7" << false
                                  << "model_switch_online_info" << false;
        QTest::newRow("gemini") << "gemini" << "https://generativelanguage.googleapis.com/v1beta/openai"
                                << "gemini-3-flash-preview" << false << "model_switch_online_info" << false;
        QTest::newRow("custom") << "custom" << "" << "" << false << "model_switch_online_info" << true;
    }

    void provider_change() {
        QFETCH(QString, provider);
        QFETCH(QString, base_url);
        QFETCH(QString, model);
        QFETCH(bool, local);
        QFETCH(QString, info_key);
        QFETCH(bool, base_editable);
        ModelSwitchTab panel;
        // Values typed before the provider is chosen: the preset replaces the model id, while the
        // key must survive.
        panel.api_key_edit()->setText("sk-typed");
        panel.model_id_edit()->setText("typed-model");
        select(panel.provider_list(), provider);

        QCOMPARE(panel.base_url_edit()->text(), base_url);
        QCOMPARE(panel.model_id_edit()->text(), model);
        // The model name follows the preset's model id, not a separate preset name.
        QCOMPARE(panel.model_name_edit()->text(), model);
        QCOMPARE(panel.api_key_edit()->text(), QStringLiteral("sk-typed"));
        // Local presets disable the key field and show a "no key needed" placeholder instead of
        // the key hint.
        QCOMPARE(panel.api_key_edit()->isEnabled(), !local);
        QCOMPARE(panel.api_key_edit()->placeholderText(),
                 local ? tr_("model_switch_no_key_needed") : tr_("model_switch_api_key_placeholder"));
        QCOMPARE(panel.provider_type_label()->text(), local ? "🖥️ " + tr_("model_switch_local_model")
                                                            : "☁️ " + tr_("model_switch_online_model"));
        QCOMPARE(panel.info_label()->text(), tr_(info_key));
        // Local presets get green info text and online presets blue, in the light look.
        QCOMPARE(panel.info_label()->styleSheet(), local ? QStringLiteral("color: green;") : QStringLiteral("color: blue;"));
        QCOMPARE(panel.base_url_edit()->isReadOnly(), !base_editable);

        // Plain blue and green are too dark to read on the dark look.
        theme_manager().set_mode(ThemeManager::MODE_DARK);
        // Switching the look restyles the open panel at once, without rebuilding it.
        QCOMPARE(panel.info_label()->styleSheet(), local ? QStringLiteral("color: #66bb6a;") : QStringLiteral("color: #64b5f6;"));
        QCOMPARE(panel.current_model_label()->styleSheet(), QStringLiteral("color: #64b5f6;"));
        theme_manager().set_mode(ThemeManager::MODE_LIGHT);
        QCOMPARE(panel.current_model_label()->styleSheet(), QStringLiteral("color: blue;"));

        // Back to "select a provider": the labels clear, the fields stay.
        panel.provider_list()->setCurrentIndex(0);
        QCOMPARE(panel.provider_type_label()->text(), QString());
        QCOMPARE(panel.info_label()->text(), QString());
        QCOMPARE(panel.base_url_edit()->text(), base_url);
    }

    void show_key_button() {
        ModelSwitchTab panel;
        QPushButton* button = panel.show_key_button();
        // The button is checkable, so its checked state drives both the echo mode and its text.
        QVERIFY(button->isCheckable());
        QCOMPARE(button->text(), tr_("model_switch_show_key"));
        button->click();
        QCOMPARE(panel.api_key_edit()->echoMode(), QLineEdit::Normal);
        QCOMPARE(button->text(), tr_("model_switch_hide_key"));
        // After a language change the button still says "hide", because its text follows the
        // checked state rather than being reset.
        i18n().set_language("zh");
        panel.update_ui_texts();
        QCOMPARE(button->text(), tr_("model_switch_hide_key"));
        button->click();
        QCOMPARE(panel.api_key_edit()->echoMode(), QLineEdit::Password);
        QCOMPARE(button->text(), tr_("model_switch_show_key"));
    }

    void current_model_data() {
        // The second column is either a catalogue key, which the test translates, or a literal
        // provider/model reference.
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("shown");
        // No document file at all gives "not configured".
        QTest::newRow("no document") << QByteArray() << "model_switch_not_configured";
        QTest::newRow("configured") << fixture("instance_config.json") << "llamacpp/local-model";
        // A document without a primary model, a primary that is not text, or a document that fails
        // to parse all give "unknown" rather than an error.
        QTest::newRow("no primary") << QByteArray("{\"agents\": {\"defaults\": {}}}") << "model_switch_unknown";
        QTest::newRow("primary not text") << QByteArray("{\"agents\": {\"defaults\": {\"model\": {\"primary\": 3}}}}")
                                          << "model_switch_unknown";
        QTest::newRow("broken") << QByteArray("{\"agents\": ,}") << "model_switch_unknown";
    }

    void current_model() {
        QFETCH(QByteArray, document);
        QFETCH(QString, shown);
        make_instance("demo", document);
        ModelSwitchTab panel;
        select(panel.instance_list(), "demo");
        // Catalogue keys are recognised by their model_switch_ prefix and translated; literal
        // model references are used as they are.
        const QString model = shown.startsWith("model_switch_") ? tr_(shown) : shown;
        QCOMPARE(panel.current_model_label()->text(), tr_("model_switch_current_model", {{"model", model}}));
    }

    // Each row ends at the first refusal or the first declined question, so only the dialogs in
    // the last column are shown.
    void apply_refusals_data() {
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("base_url");  // "=" keeps the preset's
        QTest::addColumn<QString>("model_id");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantList>("answers");
        QTest::addColumn<QStringList>("asked");  // catalogue keys of the dialogs, in order
        QTest::newRow("no instance") << "" << "deepseek" << "=" << "=" << "sk" << QVariantList{}
                                     << QStringList{"model_switch_select_instance_prompt"};
        QTest::newRow("no provider") << "demo" << "" << "=" << "=" << "sk" << QVariantList{}
                                     << QStringList{"model_switch_select_provider_prompt"};
        // A base URL of spaces counts as empty; only custom has an editable base URL.
        QTest::newRow("empty base url") << "demo" << "custom" << "  " << "m" << "sk" << QVariantList{}
                                        << QStringList{"model_switch_base_url_required"};
        // A model id of one space counts as empty.
        QTest::newRow("empty model id") << "demo" << "deepseek" << "=" << " " << "sk" << QVariantList{}
                                        << QStringList{"model_switch_model_id_required"};
        // A key of only spaces counts as missing: the panel asks whether to go on without one, and
        // the scripted No stops the switch.
        QTest::newRow("no key, declined") << "demo" << "deepseek" << "=" << "=" << "  " << QVariantList{false}
                                          << QStringList{"model_switch_no_key_confirm"};
        // With a key present, only the final switch confirmation is asked, and declining it stops
        // everything.
        QTest::newRow("switch declined") << "demo" << "deepseek" << "=" << "=" << "sk" << QVariantList{false}
                                         << QStringList{"model_switch_confirm"};
    }

    void apply_refusals() {
        QFETCH(QString, instance);
        QFETCH(QString, provider);
        QFETCH(QString, base_url);
        QFETCH(QString, model_id);
        QFETCH(QString, key);
        QFETCH(QVariantList, answers);
        QFETCH(QStringList, asked);
        const QByteArray document = fixture("instance_config.json");
        make_instance("demo", document);
        ModelSwitchTab panel;
        // The provider is chosen before the fields are overridden, because choosing a preset
        // rewrites base URL and model id.
        if (!provider.isEmpty()) select(panel.provider_list(), provider);
        if (base_url != "=") panel.base_url_edit()->setText(base_url);
        if (model_id != "=") panel.model_id_edit()->setText(model_id);
        panel.api_key_edit()->setText(key);
        apply(panel, instance, QString(), answers);

        const auto records = Dialogs::take_records();
        QCOMPARE(records.size(), asked.size());
        for (int i = 0; i < asked.size(); ++i) {
            // The confirmation text also names the provider, so only its start is checked.
            if (asked[i] == "model_switch_confirm") QVERIFY(records[i].text.startsWith("Switch instance \"demo\""));
            else QCOMPARE(records[i].text, tr_(asked[i]));
            // Questions use the confirm title, and every other refusal uses the warning title.
            QCOMPARE(records[i].title, records[i].kind == Dialogs::Kind::Question ? tr_("title_confirm") : tr_("title_warning"));
        }
        // A refusal starts no worker, leaves apply enabled, leaves the document byte for byte
        // unchanged and saves no last provider, so nothing is stored before all checks pass.
        QCOMPARE(panel.worker(), nullptr);
        QVERIFY(panel.apply_button()->isEnabled());
        QCOMPARE(read_file(document_of("demo")), document);
        QCOMPARE_JSON(Config::get_setting("model_switch_last_provider"), json(nullptr));
    }

    // The document is rewritten by the worker; the request is saved without its key.
    void apply_writes_document() {
        make_instance("demo", fixture("instance_config.json"));
        ModelSwitchTab panel;
        select(panel.instance_list(), "demo");
        select(panel.provider_list(), "deepseek");
        // The key is padded with spaces, and its trimmed value must appear nowhere in the settings
        // file.
        panel.api_key_edit()->setText("  sk-deep ");
        // A model name with non-ASCII text checks that it is stored intact in the saved request.
        panel.model_name_edit()->setText(QStringLiteral("DeepSeek 对话"));
        apply(panel, QString(), QString(), {true});

        // While the worker runs, a window-modal progress dialog is shown and apply is disabled, so
        // no second switch can start.
        QVERIFY(panel.progress_dialog() != nullptr);
        QCOMPARE(panel.progress_dialog()->windowTitle(), tr_("model_switch_title"));
        QCOMPARE(panel.progress_dialog()->windowModality(), Qt::WindowModal);
        QVERIFY(!panel.apply_button()->isEnabled());
        // The panel clears its worker pointer when the switch ends, and also closes the progress
        // dialog.
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() == nullptr, 30000);
        QCOMPARE(panel.progress_dialog(), nullptr);
        QVERIFY(panel.apply_button()->isEnabled());

        const auto records = Dialogs::take_records();
        // The confirmation names the provider by its display name from the catalogue.
        QCOMPARE(texts(records), (QStringList{tr_("model_switch_confirm", {{"instance", "demo"}, {"provider", "DeepSeek"}}),
                                              tr_("model_switch_success")}));
        QCOMPARE(records[1].title, tr_("title_success"));
        // Compared as text against the expected fixture, so key order and formatting of the
        // rewritten document are checked too.
        QCOMPARE(QString::fromUtf8(read_file(document_of("demo"))),
                 QString::fromUtf8(fixture("deepseek_switched.json")));
        // After a successful switch, the current model label shows the new provider/model
        // reference without reselecting the instance.
        QCOMPARE(panel.current_model_label()->text(),
                 tr_("model_switch_current_model", {{"model", "deepseek/deepseek-chat"}}));

        // The saved request holds the base URL, model id, model name and vision flag per provider,
        // and no api_key member.
        json saved = json::object();
        saved["base_url"] = "https://api.deepseek.com/v1";
        saved["model_id"] = "deepseek-chat";
        saved["model_name"] = "DeepSeek 对话";
        saved["use_vision_input"] = false;
        QCOMPARE_JSON(Config::get_setting("model_switch_configs"), json({{"deepseek", saved}}));
        QCOMPARE_JSON(Config::get_setting("model_switch_last_provider"), json("deepseek"));
        // The whole settings file is searched, so the key cannot be stored under any other name
        // either.
        QVERIFY(!read_file(Config::CONFIG_FILE()).contains("sk-deep"));
    }

    void apply_variants_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("base_url");  // "=" keeps the preset's
        QTest::addColumn<QString>("model_id");
        QTest::addColumn<QString>("model_name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("vision");
        QTest::addColumn<QVariantList>("answers");
        QTest::addColumn<QString>("api_key");
        QTest::addColumn<QString>("model_ref");
        QTest::addColumn<QString>("image_model");
        // Local presets ask no key question, so one answer is enough; the document gets the key
        // "not-required". With vision on, the image model follows the new model.
        QTest::newRow("llamacpp: no key asked") << "llamacpp" << "=" << "=" << "=" << "" << true << QVariantList{true}
                                                << "not-required" << "llamacpp/local-model" << "llamacpp/local-model";
        // The key field is disabled for local presets, so a typed key is replaced by
        // "not-required". Without vision, the image model keeps the default llamacpp reference.
        QTest::newRow("ollama ignores a typed key") << "ollama" << "=" << "=" << "=" << "sk-x" << false
                                                    << QVariantList{true} << "not-required" << "ollama/qwen3.5"
                                                    << "llamacpp/local-model";
        // Two answers: Yes to going on without a key, then Yes to the switch; the empty key is
        // written as it is.
        QTest::newRow("online, empty key, Yes") << "deepseek" << "=" << "=" << "=" << "" << false
                                                << QVariantList{true, true} << "" << "deepseek/deepseek-chat"
                                                << "llamacpp/local-model";
        // The base URL is given with spaces around it and must be written trimmed. An empty model
        // name results in a name equal to the id.
        QTest::newRow("custom/my-model") << "custom" << " http://10.1.2.3:8000/v1 " << "my-model" << "" << "k" << false
                                         << QVariantList{true} << "k" << "custom/my-model" << "llamacpp/local-model";
        // With vision on, an online model also becomes the image model.
        QTest::newRow("image input") << "openai" << "=" << "=" << "=" << "k" << true << QVariantList{true} << "k"
                                     << "openai/gpt-5.3-codex" << "openai/gpt-5.3-codex";
    }

    void apply_variants() {
        QFETCH(QString, provider);
        QFETCH(QString, base_url);
        QFETCH(QString, model_id);
        QFETCH(QString, model_name);
        QFETCH(QString, key);
        QFETCH(bool, vision);
        QFETCH(QVariantList, answers);
        QFETCH(QString, api_key);
        QFETCH(QString, model_ref);
        QFETCH(QString, image_model);
        // A fresh instance: the default configuration.
        json defaults = json::object();
        InstanceConfigDocument::apply_default_config(defaults);
        make_instance("demo", InstanceConfigDocument::serialize(defaults));
        ModelSwitchTab panel;
        select(panel.provider_list(), provider);
        if (base_url != "=") panel.base_url_edit()->setText(base_url);
        if (model_id != "=") panel.model_id_edit()->setText(model_id);
        if (model_name != "=") panel.model_name_edit()->setText(model_name);
        panel.api_key_edit()->setText(key);
        panel.vision_check()->setChecked(vision);
        apply(panel, "demo", QString(), answers);
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() == nullptr, 30000);
        // One dialog per scripted answer, plus the final success dialog.
        QCOMPARE(Dialogs::take_records().size(), answers.size() + 1);

        const json document = read_json(document_of("demo"));
        // The model id is the part after the slash, for example "my-model" from "custom/my-model".
        const QString id = model_ref.section('/', 1);
        const json& entry = document["models"]["providers"][to_std(provider)];
        // The switched provider must be the first entry of the providers object, while the default
        // llamacpp entry stays in it.
        QCOMPARE(QString::fromStdString(document["models"]["providers"].begin().key()), provider);
        QCOMPARE(QString::fromStdString(entry["apiKey"].get<std::string>()), api_key);
        QCOMPARE(QString::fromStdString(entry["baseUrl"].get<std::string>()), panel.base_url_edit()->text().trimmed());
        QCOMPARE(QString::fromStdString(entry["models"][0]["id"].get<std::string>()), id);
        QCOMPARE(QString::fromStdString(entry["models"][0]["name"].get<std::string>()), id);
        // Vision adds a second input kind to the model entry; without it there is only one.
        QCOMPARE(entry["models"][0]["input"].size(), size_t(vision ? 2 : 1));
        const json& agent = document["agents"]["defaults"];
        QCOMPARE(QString::fromStdString(agent["model"]["primary"].get<std::string>()), model_ref);
        QCOMPARE(QString::fromStdString(agent["imageModel"]["primary"].get<std::string>()), image_model);
        // The agent's model map is replaced by a single entry for the new reference.
        QCOMPARE_JSON(agent["models"], json({{to_std(model_ref), json::object()}}));
        QVERIFY(document["models"]["providers"].contains("llamacpp"));
        QCOMPARE_JSON(document["agents"]["defaults"]["subagents"]["maxConcurrent"], json(8));
    }

    void failed_switch_keeps_document_and_saved_request() {
        // The trailing comma makes this document fail to parse, so the worker fails after the
        // request was accepted.
        const QByteArray broken = "{\"models\": {},}";
        make_instance("demo", broken);
        ModelSwitchTab panel;
        panel.api_key_edit()->setText("sk");
        apply(panel, "demo", "moonshot", {true});
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() == nullptr, 30000);
        const auto records = Dialogs::take_records();
        // Two dialogs: the switch confirmation and then the critical error.
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].kind, Dialogs::Kind::Critical);
        QCOMPARE(records[1].title, tr_("title_error"));
        // The error text is the catalogue template followed by a parse message from the worker.
        QVERIFY2(records[1].text.startsWith(tr_("model_switch_error", {{"error", ""}})), qPrintable(records[1].text));
        QVERIFY2(records[1].text.contains("parse"), qPrintable(records[1].text));
        // A failed switch must leave the broken document untouched.
        QCOMPARE(read_file(document_of("demo")), broken);
        // The request and last provider are saved even though the switch failed, so they are
        // stored before the worker runs.
        QVERIFY(Config::get_setting("model_switch_configs").contains("moonshot"));
        QCOMPARE_JSON(Config::get_setting("model_switch_last_provider"), json("moonshot"));
        QVERIFY(panel.apply_button()->isEnabled());
    }

    void running_instance_is_stopped_and_left_stopped() {
        // Skipped when no Node.js runtime can be installed for the test.
        if (!NodeDist::available() || NodeDist::install_runtime().isEmpty()) QSKIP("no Node.js on this machine");
        const QString path = Config::get_instance_path("gw");
        file_ops::copy_tree(kFixtures + "/release", path);
        // A free port keeps this gateway from colliding with anything already listening on this
        // machine.
        write_file(path + "/.env.local", "VINTRELL_PORT=" + QByteArray::number(free_port()) + "\n");
        ProcessManager::start_instance("gw", path);
        QCOMPARE(ProcessManager::get_status("gw"), ProcessManager::STATUS_RUNNING);

        ModelSwitchTab panel;
        // A running instance is listed with the Running suffix.
        QCOMPARE(panel.instance_list()->itemText(panel.instance_list()->findData("gw")), QStringLiteral("gw (Running)"));
        QStringList labels;
        apply(panel, "gw", "llamacpp", {true});
        QVERIFY(panel.worker() != nullptr);
        // Connected right after apply: the click creates the worker at once, and its progress
        // texts are collected from then on.
        connect(panel.worker(), &ModelSwitchWorker::progress, this, [&](const QString& text) { labels << text; });
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() == nullptr, 60000);
        QCOMPARE(Dialogs::take_records().last().text, tr_("model_switch_success"));
        // Updating the configuration is the last progress step, so the instance is stopped before
        // the document is written.
        QVERIFY(labels.endsWith(tr_("model_switch_updating_config")));
        QCOMPARE_JSON(read_json(document_of("gw"))["agents"]["defaults"]["model"]["primary"], json("llamacpp/local-model"));
        // A short wait gives the stopped process time to be seen as no longer running; the switch
        // does not restart it.
        QTest::qWait(300);
        QVERIFY(ProcessManager::get_status("gw") != ProcessManager::STATUS_RUNNING);
        // The list shows the new state only after a refresh.
        QCOMPARE(panel.instance_list()->currentText(), QStringLiteral("gw (Running)"));
        panel.refresh_instance_list();
        QCOMPARE(panel.instance_list()->currentText(), QStringLiteral("gw (Stopped)"));
    }

    // Without a credential store the key is not kept anywhere, and the panel says so once.
    void no_store_keeps_the_key_in_the_field_only() {
        make_instance("demo", fixture("instance_config.json"));
        // An older settings file with the key in clear.
        json legacy = json::object();
        legacy["base_url"] = "https://api.deepseek.com/v1";
        legacy["api_key"] = "sk-legacy";
        legacy["model_id"] = "deepseek-reasoner";
        Config::set_setting("model_switch_configs", json{{"deepseek", legacy}});
        Config::set_setting("model_switch_last_provider", "deepseek");

        ModelSwitchTab panel;
        // The store answers asynchronously, so the test waits for its signal before checking.
        QSignalSpy answered(&panel, &ModelSwitchTab::key_store_answered);
        QVERIFY(answered.count() > 0 || answered.wait(10000));
        QVERIFY(panel.key_store_unavailable());
        // With the store unavailable, the clear-text key from the older settings fills the key
        // field.
        QCOMPARE(panel.api_key_edit()->text(), QStringLiteral("sk-legacy"));
        QCOMPARE(panel.model_id_edit()->text(), QStringLiteral("deepseek-reasoner"));
        const QString notice = tr_("model_switch_key_not_stored");
        // The notice is appended to the provider's info text after a blank line.
        QCOMPARE(panel.info_label()->text(), tr_("model_switch_online_info") + "\n\n" + notice);

        panel.api_key_edit()->setText("sk-new");
        answered.clear();
        apply(panel, "demo", QString(), {true});
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() == nullptr, 30000);
        // Apply asks the store again, and that answer must come back before the notice is counted.
        QVERIFY(answered.count() > 0 || answered.wait(10000));
        // The notice appears once, not again for the second unavailable answer.
        QCOMPARE(panel.info_label()->text().count(notice), 1);
        QCOMPARE(panel.api_key_edit()->text(), QStringLiteral("sk-new"));
        // The new key never reaches the settings; the old one stays where the user had it.
        const QByteArray settings = read_file(Config::CONFIG_FILE());
        QVERIFY(!settings.contains("sk-new"));
        // The older clear-text entry is neither removed nor replaced.
        QCOMPARE_JSON(Config::get_setting("model_switch_configs")["deepseek"]["api_key"], json("sk-legacy"));

        // The notice outlives provider changes.
        select(panel.provider_list(), "llamacpp");
        // The notice is kept when the provider's info text changes.
        QCOMPARE(panel.info_label()->text(), tr_("model_switch_llamacpp_info") + "\n\n" + notice);

        // A direct read confirms this run really has no credential store: the outcome is
        // Unavailable with an error message.
        CredentialStore store;
        CredentialStore::Result result;
        bool done = false;
        store.read("deepseek", [&](const CredentialStore::Result& r) {
            result = r;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QCOMPARE(int(result.outcome), int(CredentialStore::Outcome::Unavailable));
        QVERIFY(!result.error.isEmpty());
    }

    void load_saved_config_data() {
        QTest::addColumn<QByteArray>("configs");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("base_url");
        QTest::addColumn<QString>("model_id");
        QTest::addColumn<QString>("model_name");
        QTest::addColumn<bool>("vision");
        // The saved custom entry has no model name, so that field stays empty, and its vision flag
        // is restored.
        QTest::newRow("saved custom") << QByteArray("{\"custom\": {\"base_url\": \"http://10.0.0.2/v1\", \"model_id\": \"m\", "
                                                   "\"use_vision_input\": true}}")
                                      << "custom" << "custom" << "http://10.0.0.2/v1" << "m" << "" << true;
        // The last provider has no saved entry, so its preset values are used.
        QTest::newRow("no entry") << QByteArray(R"({"openai": {"base_url": "x"}})") << "glm" << "glm"
                                  << "https://open.bigmodel.cn/api/paas/v4" << "glm-4.7" << "glm-4.7" << false;
        // Saved requests that are not an object are ignored, and presets fill the form.
        QTest::newRow("configs not an object") << QByteArray("[1]") << "glm" << "glm"
                                               << "https://open.bigmodel.cn/api/paas/v4" << "glm-4.7" << "glm-4.7" << false;
        // An unknown last provider leaves the placeholder selected and every field empty.
        QTest::newRow("unknown provider") << QByteArray("{}") << "nobody" << "" << "" << "" << "" << false;
    }

    void load_saved_config() {
        QFETCH(QByteArray, configs);
        QFETCH(QString, last);
        QFETCH(QString, provider);
        QFETCH(QString, base_url);
        QFETCH(QString, model_id);
        QFETCH(QString, model_name);
        QFETCH(bool, vision);
        Config::set_setting("model_switch_configs", json::parse(configs.constBegin(), configs.constEnd()));
        Config::set_setting("model_switch_last_provider", to_std(last));
        ModelSwitchTab panel;
        QCOMPARE(panel.provider_list()->currentData().toString(), provider);
        QCOMPARE(panel.base_url_edit()->text(), base_url);
        QCOMPARE(panel.model_id_edit()->text(), model_id);
        QCOMPARE(panel.model_name_edit()->text(), model_name);
        QCOMPARE(panel.vision_check()->isChecked(), vision);
        // Entries of other providers do not fill the form.
        select(panel.provider_list(), "openai");
        QCOMPARE(panel.base_url_edit()->text(), QStringLiteral("https://api.openai.com/v1"));
    }

    void language_change_resets_the_model_and_keeps_the_key() {
        make_instance("demo");
        ModelSwitchTab panel;
        select(panel.instance_list(), "demo");
        select(panel.provider_list(), "moonshot_intl");
        panel.model_id_edit()->setText("kimi-typed");
        panel.api_key_edit()->setText("sk-keep");
        // After a language change, update_ui_texts reloads the selected preset, so a typed model
        // id is replaced by the preset's, while the key and both selections stay.
        i18n().set_language("zh");
        panel.update_ui_texts();
        QCOMPARE(panel.model_id_edit()->text(), QStringLiteral("kimi-k2.5"));
        QCOMPARE(panel.api_key_edit()->text(), QStringLiteral("sk-keep"));
        QCOMPARE(panel.provider_list()->currentData().toString(), QStringLiteral("moonshot_intl"));
        QCOMPARE(panel.provider_list()->currentText(), tr_("model_switch_provider_moonshot_intl"));
        QCOMPARE(panel.instance_list()->currentData().toString(), QStringLiteral("demo"));
        QCOMPARE(panel.apply_button()->text(), tr_("model_switch_apply"));
        QCOMPARE(panel.info_label()->text(), tr_("model_switch_online_info"));
        // "demo" has no document, so its model shows as not configured, in the new language.
        QCOMPARE(panel.current_model_label()->text(),
                 tr_("model_switch_current_model", {{"model", tr_("model_switch_not_configured")}}));
    }

    void api_test_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("path");  // of the base address on the fixture server
        QTest::addColumn<int>("kind");      // Dialogs::Kind of the answer
        QTest::addColumn<QString>("text");  // catalogue key of the answer, or the models listed
        QTest::addColumn<bool>("key_sent");
        // Expected listing for a 25-model reply: only the first 20 entries, each indented, with
        // the id-less third entry shown as unknown.
        QStringList first20;
        for (int i = 1; i <= 20; ++i) first20 << (i == 3 ? "  - unknown" : QStringLiteral("  - model-%1").arg(i));
        const int info = int(Dialogs::Kind::Information);
        const int warning = int(Dialogs::Kind::Warning);
        // A base URL ending in a slash must still give a single slash before "models".
        QTest::newRow("25 models, trailing slash") << "custom" << "/ok/v1/" << info << first20.join('\n') << true;
        // A local preset sends no key headers even though a key is typed into its disabled field.
        QTest::newRow("local preset sends no key") << "ollama" << "/ok/v1" << info << first20.join('\n') << false;
        QTest::newRow("empty list") << "custom" << "/empty/v1" << info << "model_switch_test_no_models" << true;
        // A reply without a data member counts as an empty list, not as a failure.
        QTest::newRow("no data member") << "custom" << "/nodata/v1" << info << "model_switch_test_no_models" << true;
        // HTTP errors, non-JSON bodies, a top-level array and a non-object entry are all reported
        // as failed tests.
        QTest::newRow("401") << "custom" << "/denied/v1" << warning << "model_switch_test_failed" << true;
        QTest::newRow("not json") << "custom" << "/html/v1" << warning << "model_switch_test_failed" << true;
        QTest::newRow("not an object") << "custom" << "/array/v1" << warning << "model_switch_test_failed" << true;
        QTest::newRow("entry not an object") << "custom" << "/bad/v1" << warning << "model_switch_test_failed" << true;
    }

    void api_test() {
        QFETCH(QString, provider);
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(bool, key_sent);
        HttpServer server;
        // Each base path on the fixture server serves one kind of reply at its models address.
        server.serve_bytes("/ok/v1/models", models_body(25, 3).toUtf8());
        server.serve_bytes("/empty/v1/models", R"({"data": []})");
        server.serve_bytes("/nodata/v1/models", R"({"object": "list"})");
        server.set_response("/denied/v1/models", HttpResponse::error(401, R"({"error": "invalid key"})"));
        server.serve_bytes("/html/v1/models", "<html>not json</html>");
        server.serve_bytes("/array/v1/models", R"([{"id": "a"}])");
        server.serve_bytes("/bad/v1/models", R"({"data": [{"id": "a"}, 7]})");

        ModelSwitchTab panel;
        select(panel.provider_list(), provider);
        panel.base_url_edit()->setText(server.url(path));
        // The key is padded with spaces; the headers below must carry it trimmed.
        panel.api_key_edit()->setText(" sk-test ");
        const Dialogs::Record answer = run_api_test(panel);
        QCOMPARE(int(answer.kind), kind);
        if (kind == int(Dialogs::Kind::Information)) {
            QCOMPARE(answer.title, tr_("title_success"));
            QCOMPARE(answer.text, text.startsWith("model_switch_") ? tr_(text)
                                                                  : tr_("model_switch_test_success", {{"models", text}}));
        } else {
            QCOMPARE(answer.title, tr_("title_warning"));
            // The warning is the catalogue template with the error detail appended; the length
            // check proves the detail is not empty.
            QVERIFY2(answer.text.startsWith(tr_(text, {{"error", ""}})), qPrintable(answer.text));
            QVERIFY(answer.text.size() > tr_(text, {{"error", ""}}).size());
        }

        const auto requests = server.requests();
        // Exactly one request per test, with no retries.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].path, path.endsWith('/') ? path + "models" : path + "/models");
        QCOMPARE(requests[0].headers.value("accept"), QByteArray("application/json"));
        // A key is sent both as a Bearer authorization header and as an api-key header, or neither
        // is sent.
        QCOMPARE(requests[0].headers.value("authorization"), key_sent ? QByteArray("Bearer sk-test") : QByteArray());
        QCOMPARE(requests[0].headers.value("api-key"), key_sent ? QByteArray("sk-test") : QByteArray());
        // When the test ends, the button is enabled again and shows its normal text.
        QVERIFY(panel.test_button()->isEnabled());
        QCOMPARE(panel.test_button()->text(), tr_("model_switch_test_api"));
    }

    void api_test_refusals() {
        ModelSwitchTab panel;
        // With no provider selected, the test button only shows a prompt.
        panel.test_button()->click();
        QCOMPARE(texts(Dialogs::take_records()), QStringList{tr_("model_switch_select_provider_prompt")});
        select(panel.provider_list(), "custom");
        panel.base_url_edit()->setText("  ");
        panel.test_button()->click();
        QCOMPARE(texts(Dialogs::take_records()), QStringList{tr_("model_switch_base_url_required")});

        // A key over plain http to another computer: asked first, and No sends nothing.
        panel.base_url_edit()->setText("http://192.0.2.10:8000/v1");
        panel.api_key_edit()->setText("sk-secret");
        Dialogs::push_answer(false);
        panel.test_button()->click();
        const auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].kind, Dialogs::Kind::Question);
        QCOMPARE(records[0].text, tr_("model_switch_plain_http_confirm", {{"host", "192.0.2.10"}}));
        QCOMPARE(panel.api_test_worker(), nullptr);
        QVERIFY(panel.test_button()->isEnabled());
    }

    void api_test_never_follows_the_key_elsewhere() {
        HttpServer server;
        HttpServer elsewhere;
        elsewhere.serve_bytes("/v1/models", R"({"data": []})");
        // The first server answers with a redirect to the second; the panel must refuse it, so the
        // second server never sees the key.
        server.redirect("/v1/models", elsewhere.url("/v1/models"));
        ModelSwitchTab panel;
        select(panel.provider_list(), "custom");
        panel.base_url_edit()->setText(server.url("/v1"));
        panel.api_key_edit()->setText("sk-secret");
        const Dialogs::Record answer = run_api_test(panel);
        QCOMPARE(answer.kind, Dialogs::Kind::Warning);
        QVERIFY2(answer.text.contains("Redirect to another address refused"), qPrintable(answer.text));
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    // A provider that never answers: the window keeps working until the 8-second limit.
    void api_test_keeps_the_window_responsive() {
        HttpServer server;
        // The reply starts a body and then never finishes, so only the panel's own time limit ends
        // the request.
        server.set_response("/v1/models", HttpResponse::stalled("{\"data\": [", 0));
        ModelSwitchTab panel;
        select(panel.provider_list(), "custom");
        panel.base_url_edit()->setText(server.url("/v1"));

        // The ticker counts turns of the event loop while the request is pending.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(50);
        QElapsedTimer clock;
        clock.start();
        panel.test_button()->click();
        // The click must return at once: the request runs without blocking the caller.
        QVERIFY(clock.elapsed() < 1000);
        QVERIFY(!panel.test_button()->isEnabled());
        QCOMPARE(panel.test_button()->text(), tr_("model_switch_testing"));
        // This click on the disabled button must not start another request; the server count at
        // the end checks this.
        panel.test_button()->click();  // disabled: no second request
        QTRY_VERIFY_WITH_TIMEOUT(!Dialogs::records().isEmpty(), 20000);
        const qint64 waited = clock.elapsed();
        // 7500 ms is a lower bound just under the 8-second limit, allowing for timer rounding.
        QVERIFY2(waited >= 7500, qPrintable(QString::number(waited)));
        // The event loop turned all along (one tick per 50 ms, with slack for a loaded machine).
        QVERIFY2(ticks > waited / 50 / 4, qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(waited)));
        const auto answer = Dialogs::take_records();
        QCOMPARE(answer.size(), 1);
        QVERIFY2(answer[0].text.contains("timed out after 8 seconds"), qPrintable(answer[0].text));
        // Counted per path on the server, so a retry would show here.
        QCOMPARE(server.request_count("/v1/models"), 1);
        QVERIFY(panel.test_button()->isEnabled());
    }

    void shutdown_waits_for_the_switch() {
        make_instance("demo", fixture("instance_config.json"));
        // Held by a unique_ptr so the panel can be destroyed while the test is still running.
        auto panel = std::make_unique<ModelSwitchTab>();
        apply(*panel, "demo", "llamacpp", {true});
        QVERIFY(panel->worker() != nullptr);
        // shutdown returns only after the running switch has finished, so the document is already
        // rewritten and the progress dialog gone when it returns.
        panel->shutdown();
        QCOMPARE(panel->progress_dialog(), nullptr);
        QCOMPARE_JSON(read_json(document_of("demo"))["agents"]["defaults"]["model"]["primary"], json("llamacpp/local-model"));
        // The llamacpp entry is first in the providers object, just as after a normal switch.
        QCOMPARE_JSON(read_json(document_of("demo"))["models"]["providers"].begin().key(), std::string("llamacpp"));
        // Destroying the panel and then turning the event loop for 50 ms lets any queued result
        // surface before dialogs are counted.
        panel.reset();
        QTest::qWait(50);
        // Only the confirmation: the ended panel shows nothing afterwards.
        QCOMPARE(Dialogs::records().size(), 1);
    }
};

// Creates the application object and runs every private slot; the moc include is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ModelSwitchPanelTest)
#include "test_model_switch_panel.moc"
