// API keys of the model switch in a real Secret Service. CTest runs this test through
// tests/support/with-secret-service, which starts a private session bus with an unlocked
// gnome-keyring; the test refuses to run against a desktop's own keyring.
#include "core/instances/instance_config_document.h"
#include "core/settings/config.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/credential_store.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/model_switch_tab.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace vintrell;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

using Outcome = CredentialStore::Outcome;

// Runs one store call and waits for its answer.
CredentialStore::Result wait_for(const std::function<void(CredentialStore::Callback)>& call) {
    // The preset error text marks a call that never answered before the timeout.
    CredentialStore::Result result;
    result.error = QStringLiteral("<no answer>");
    bool done = false;
    call([&](const CredentialStore::Result& r) {
        result = r;
        done = true;
    });
    (void)QTest::qWaitFor([&] { return done; }, 15000);
    return result;
}

QString stored_key(const QString& account) {
    CredentialStore store;
    const auto result = wait_for([&](auto done) { store.read(account, done); });
    if (result.outcome == Outcome::Done) return result.secret;
    return result.outcome == Outcome::NotFound ? QStringLiteral("<none>") : QStringLiteral("<unavailable>");
}

// Writes the default instance document so an apply has a target instance.
void make_instance(const QString& name) {
    json document = json::object();
    InstanceConfigDocument::apply_default_config(document);
    write_file(InstanceConfigDocument::document_path(Config::get_instance_path(name)),
               InstanceConfigDocument::serialize(document));
}

// Puts a key in the plain settings under the older layout, with api_key inside the provider entry,
// and marks that provider as last used so the panel selects it.
void legacy_settings(const QString& provider, const QString& key) {
    json entry = json::object();
    entry["base_url"] = "https://api.deepseek.com/v1";
    entry["api_key"] = to_std(key);
    entry["model_id"] = "deepseek-chat";
    entry["model_name"] = "deepseek-chat";
    entry["use_vision_input"] = false;
    Config::set_setting("model_switch_configs", json{{to_std(provider), entry}});
    Config::set_setting("model_switch_last_provider", to_std(provider));
}

// Applies the form's provider to instance demo and waits for the switch and the key write.
bool apply_and_wait(ModelSwitchTab& panel) {
    // The spy exists before the click so an early answer is not missed.
    QSignalSpy answered(&panel, &ModelSwitchTab::key_store_answered);
    panel.instance_list()->setCurrentIndex(panel.instance_list()->findData("demo"));
    // Queues a yes for the dialog the apply raises.
    Dialogs::push_answer(true);
    panel.apply_button()->click();
    // Done when the worker is gone and exactly one store answer has arrived, within 30 seconds.
    return QTest::qWaitFor([&] { return panel.worker() == nullptr && answered.count() == 1; }, 30000);
}

}  // namespace

class ModelSwitchKeychainTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempBase> base_;

private Q_SLOTS:
    void initTestCase() {
        // Skipped unless a session bus exists and XDG_DATA_HOME lies under the temporary
        // directory.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
            !qEnvironmentVariable("XDG_DATA_HOME").startsWith(QDir::tempPath()))
            QSKIP("needs the private Secret Service of tests/support/with-secret-service");
        vintrell::test::prepare_gui_test();
    }

    void init() {
        // A fresh base per test, dropped again in cleanup.
        base_ = std::make_unique<TempBase>();
        i18n().set_language(QStringLiteral("en"));
        Dialogs::clear();
        CredentialStore store;
        // Both accounts are removed so every test starts with an empty store; removing an absent
        // entry also gives Done.
        for (const char* account : {"deepseek", "openai"})
            QCOMPARE(int(wait_for([&](auto done) { store.remove(account, done); }).outcome), int(Outcome::Done));
    }

    void cleanup() { base_.reset(); }

    void store_round_trip() {
        CredentialStore store;
        QVERIFY(CredentialStore::built_in());
        QCOMPARE(int(wait_for([&](auto done) { store.read("nobody", done); }).outcome), int(Outcome::NotFound));

        // The second secret carries non-ASCII text to check that it round-trips unchanged.
        for (const QString& secret : {QStringLiteral("sk-1"), QStringLiteral("sk-2 密钥 é")}) {
            QCOMPARE(int(wait_for([&](auto done) { store.write("openai", secret, done); }).outcome), int(Outcome::Done));
            QCOMPARE(stored_key("openai"), secret);
        }
        // Another service name is another set of entries.
        CredentialStore other(nullptr, QStringLiteral("Some Other Program"));
        QCOMPARE(int(wait_for([&](auto done) { other.read("openai", done); }).outcome), int(Outcome::NotFound));

        // An empty secret removes the entry; removing nothing is fine.
        QCOMPARE(int(wait_for([&](auto done) { store.write("openai", QString(), done); }).outcome), int(Outcome::Done));
        QCOMPARE(stored_key("openai"), QStringLiteral("<none>"));
        QCOMPARE(int(wait_for([&](auto done) { store.remove("nobody", done); }).outcome), int(Outcome::Done));
    }

    void applied_key_lives_in_the_store_only() {
        make_instance("demo");
        {
            ModelSwitchTab panel;
            panel.provider_list()->setCurrentIndex(panel.provider_list()->findData("deepseek"));
            panel.api_key_edit()->setText("sk-store-1");
            QVERIFY(apply_and_wait(panel));
            // The last dialog record is the success message.
            QCOMPARE(Dialogs::take_records().last().text, tr_("model_switch_success"));
            QVERIFY(!panel.key_store_unavailable());
            QCOMPARE(panel.info_label()->text(), tr_("model_switch_online_info"));
        }
        QCOMPARE(stored_key("deepseek"), QStringLiteral("sk-store-1"));
        const QByteArray settings = read_file(Config::CONFIG_FILE());
        // Neither the key nor the api_key field name may appear in the settings file.
        QVERIFY2(!settings.contains("sk-store-1") && !settings.contains("api_key"), settings.constData());
        // The instance's own document needs the key (the managed application reads it there).
        QVERIFY(read_file(InstanceConfigDocument::document_path(Config::get_instance_path("demo"))).contains("sk-store-1"));

        // The next start of the panel fills the key from the store.
        ModelSwitchTab panel;
        QCOMPARE(panel.provider_list()->currentData().toString(), QStringLiteral("deepseek"));
        // The store answers asynchronously, so the field is polled until it fills.
        QTRY_COMPARE_WITH_TIMEOUT(panel.api_key_edit()->text(), QStringLiteral("sk-store-1"), vintrell::test::kWaitMs);
        QVERIFY(!panel.key_store_unavailable());
    }

    void old_settings_key_moves_into_the_store() {
        make_instance("demo");
        legacy_settings("deepseek", "sk-legacy");
        ModelSwitchTab panel;
        QTRY_COMPARE_WITH_TIMEOUT(panel.api_key_edit()->text(), QStringLiteral("sk-legacy"), vintrell::test::kWaitMs);
        QVERIFY(apply_and_wait(panel));
        QCOMPARE(stored_key("deepseek"), QStringLiteral("sk-legacy"));
        const QByteArray settings = read_file(Config::CONFIG_FILE());
        QVERIFY2(!settings.contains("sk-legacy") && !settings.contains("api_key"), settings.constData());
        // The entry's other fields stay in the settings; only the key left.
        QCOMPARE_JSON(Config::get_setting("model_switch_configs")["deepseek"]["model_id"], json("deepseek-chat"));
    }

    void stored_key_wins_and_typing_wins_over_both() {
        CredentialStore store;
        QCOMPARE(int(wait_for([&](auto done) { store.write("deepseek", "sk-store", done); }).outcome), int(Outcome::Done));
        // With both present, the key from the store is what fills the field.
        legacy_settings("deepseek", "sk-legacy");
        {
            ModelSwitchTab panel;
            QTRY_COMPARE_WITH_TIMEOUT(panel.api_key_edit()->text(), QStringLiteral("sk-store"), vintrell::test::kWaitMs);
        }
        // What the user types before the store answers is not overwritten.
        ModelSwitchTab panel;
        QSignalSpy answered(&panel, &ModelSwitchTab::key_store_answered);
        // Text typed before the store answers; the wait below ensures the answer came and left it
        // in place.
        QTest::keyClicks(panel.api_key_edit(), "typed");
        QVERIFY(answered.wait(15000));
        QCOMPARE(panel.api_key_edit()->text(), QStringLiteral("typed"));
    }
};

QTEST_MAIN(ModelSwitchKeychainTest)
#include "test_model_switch_keychain.moc"
