// The channel configuration panel: reading and merging channel credentials, the plugin
// check that opens the DingTalk and QQ fields, and a save over a running gateway.
#include "core/instances/instance_config_document.h"
#include "core/instances/instance_env.h"
#include "core/platform/file_ops.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "fixtures/node_dist.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/channel_config_panel.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace vintrell;
using vintrell::test::free_port;
using vintrell::test::NodeDist;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

// The fixture release tree that start_gateway copies into an instance directory.
const QString kRelease = QStringLiteral(VINTRELL_FIXTURES_DIR "/release");
// Object names of the eight line edits in form order; form_and_first_state checks row i of the
// form against entry i.
const QStringList kFieldNames = {"discord_token",      "telegram_bot_token",     "feishu_app_id", "feishu_app_secret",
                                 "dingtalk_client_id", "dingtalk_client_secret", "qq_app_id",     "qq_client_secret"};

QString doc_path(const QString& instance) {
    return InstanceConfigDocument::document_path(Config::get_instance_path(instance));
}

void write_doc(const QString& instance, const QByteArray& text) { write_file(doc_path(instance), text); }

// The document as compact JSON text.
QString doc_text(const QString& instance) {
    const auto loaded = InstanceConfigDocument::load_document(doc_path(instance));
    // On a load failure the error is returned in angle brackets, so a comparison with the expected
    // JSON fails and shows why.
    return loaded.loaded() ? QString::fromStdString(loaded.document.dump()) : QStringLiteral("<%1>").arg(loaded.error);
}

// Values in the order of panel.fields(), which the tests compare with lists of eight strings.
QStringList field_values(const ChannelConfigPanel& panel) {
    QStringList out;
    for (const QLineEdit* edit : panel.fields()) out << edit->text();
    return out;
}

void select(ChannelConfigPanel& panel, const QString& instance) {
    const int index = panel.instance_selector()->findData(instance);
    // Index 0 is the "select instance" entry with empty data, so a real instance must be found at
    // an index above 0.
    QVERIFY2(index > 0, qPrintable(instance));
    panel.instance_selector()->setCurrentIndex(index);
}

// An instance of the test release whose gateway runs and has set up its signal handlers;
// with `ignore_sigterm` its stop takes the process manager's whole wait.
bool start_gateway(const QString& name, bool ignore_sigterm) {
    const QString path = Config::get_instance_path(name);
    file_ops::copy_tree(kRelease, path);
    // The port comes from free_port so the gateway can listen without clashing with a port already
    // in use.
    write_file(path + "/.env.local", "VINTRELL_PORT=" + QByteArray::number(free_port()) + "\n");
    // The fixture gateway is switched into ignoring SIGTERM by this file under fixture-switches.
    if (ignore_sigterm) write_file(path + "/fixture-switches/GATEWAY_IGNORE_SIGTERM", "1");
    ProcessManager::start_instance(name, path);
    QElapsedTimer clock;
    clock.start();
    // The log is polled every 20 ms for the listening line, for at most 30 s; false is returned on
    // timeout.
    while (!read_file(Config::get_log_file(name)).contains("[gateway] listening")) {
        if (clock.elapsed() > 30000) return false;
        QTest::qWait(20);
    }
    return true;
}

}  // namespace

class ChannelConfigPanelTest : public QObject {
    Q_OBJECT

private:
    // Recreated in init for every test function, so each test starts with no instances and its own
    // config.
    std::unique_ptr<TempBase> base_;

private Q_SLOTS:
    void initTestCase() { vintrell::test::prepare_gui_test(); }

    // The base is made before the language is set, so the language setting is stored in this
    // test's base.
    void init() {
        base_ = std::make_unique<TempBase>();
        i18n().set_language(QStringLiteral("en"));
        Dialogs::clear();
    }

    // Every instance is stopped before the base is removed, so no gateway started by a test
    // outlives its directory.
    void cleanup() {
        ProcessManager::stop_all_instances();
        base_.reset();
    }

    void form_and_first_state() {
        QVERIFY(QDir().mkpath(Config::get_instance_path("zeta")));
        QVERIFY(QDir().mkpath(Config::get_instance_path("Alpha")));
        // A plain file under the instances path must not be listed; the selector ends with the
        // placeholder plus the two directories.
        write_file(Config::get_instance_path("file-not-instance"), "x");
        ChannelConfigPanel panel;
        QComboBox* selector = panel.instance_selector();
        QCOMPARE(selector->count(), 3);
        QCOMPARE(selector->itemText(0), tr_("opt_select_instance"));
        QVERIFY(selector->itemData(0).toString().isEmpty());
        QCOMPARE(selector->itemText(1), QStringLiteral("Alpha"));
        QCOMPARE(selector->itemText(2), QStringLiteral("zeta"));
        // With nothing selected, the status asks for an instance, the fields and save are closed
        // and the busy bar is hidden.
        QCOMPARE(panel.status_label()->text(), tr_("msg_select_instance_required"));
        QVERIFY(!panel.field_container()->isEnabled());
        QVERIFY(!panel.save_button()->isEnabled());
        QVERIFY(panel.busy_bar()->isHidden());
        QVERIFY(Dialogs::records().isEmpty());

        // Fields in form order, with the channel's and the field's texts as labels.
        auto* form = panel.field_container()->findChild<QFormLayout*>();
        QVERIFY(form != nullptr);
        QCOMPARE(form->rowCount(), 8);
        const QStringList labels = {"Discord Bot Token", "Telegram Bot Token", "Feishu App ID", "Feishu App Secret",
                                    "DingTalk App ID",   "DingTalk App Secret", "QQ App ID",   "QQ App Secret"};
        // IDs are shown in plain text; tokens and secrets are masked.
        const QList<bool> passwords = {true, true, false, true, false, true, false, true};
        for (int row = 0; row < 8; ++row) {
            auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
            auto* edit = qobject_cast<QLineEdit*>(form->itemAt(row, QFormLayout::FieldRole)->widget());
            QCOMPARE(label->text(), labels[row]);
            QCOMPARE(edit->objectName(), kFieldNames[row]);
            QCOMPARE(edit->echoMode() == QLineEdit::Password, passwords[row]);
            QVERIFY(!edit->placeholderText().isEmpty());
        }
        // The plugin hints are filled before any instance is chosen, in orange.
        QCOMPARE(panel.dingtalk_hint()->text(), tr_("msg_channel_requires_plugin_dingtalk"));
        QCOMPARE(panel.qq_hint()->text(), tr_("msg_channel_requires_plugin_qq"));
        QCOMPARE(panel.dingtalk_hint()->styleSheet(), QStringLiteral("color: orange;"));

        // A language change gives new texts and keeps the selection.
        select(panel, "zeta");
        // After the language switch, update_ui_texts must redo every text while the selected
        // instance stays current.
        i18n().set_language(QStringLiteral("zh"));
        panel.update_ui_texts();
        QCOMPARE(selector->itemText(0), tr_("opt_select_instance"));
        QCOMPARE(selector->currentText(), QStringLiteral("zeta"));
        // A label is the channel name, a space and the field name, here for the third row (Feishu
        // App ID).
        QCOMPARE(qobject_cast<QLabel*>(form->itemAt(2, QFormLayout::LabelRole)->widget())->text(),
                 tr_("channel_feishu") + " " + tr_("lbl_app_id"));
        QCOMPARE(panel.save_button()->text(), tr_("btn_save"));
        // The status is now status_ready, not the selection prompt, because an instance is
        // selected.
        QCOMPARE(panel.status_label()->text(), tr_("status_ready"));
        QCOMPARE(panel.qq_hint()->text(), tr_("msg_channel_requires_plugin_qq"));
    }

    void loads_values_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("status_key");
        // Eight empty strings, one for each field.
        const QStringList empty(8, QString());
        // A null byte array means loads_values writes no document at all; malformed shapes below
        // still load as empty without a warning.
        QTest::newRow("no document") << QByteArray() << empty << "status_ready";
        QTest::newRow("top level is an array") << QByteArray("[1, 2]") << empty << "status_ready";
        QTest::newRow("channels not an object") << QByteArray(R"({"channels": "x"})") << empty << "status_ready";
        // The first member wins when it is a non-empty string: discord token over botToken,
        // dingtalk clientId and clientSecret over appId and appSecret, qqbot clientSecret over
        // appSecret. The redacted marker is shown as it is.
        QTest::newRow("first members")
            << QByteArray(R"({"channels": {"discord": {"token": "d1", "botToken": "old"}, "telegram": {"botToken": "t1"},
                 "feishu": {"appId": "__VINTRELL_REDACTED__", "appSecret": "fs"},
                 "dingtalk-connector": {"clientId": "dc", "clientSecret": "ds", "appId": "x", "appSecret": "y"},
                 "qqbot": {"appId": "qa", "clientSecret": "qs", "appSecret": "z"}}})")
            << QStringList{"d1", "t1", "__VINTRELL_REDACTED__", "fs", "dc", "ds", "qa", "qs"} << "status_ready";
        // An empty or absent first member falls back to the second: discord "" gives botToken
        // "bt", dingtalk reads appId and appSecret, qqbot reads appSecret.
        QTest::newRow("second members when the first are absent or empty")
            << QByteArray(R"({"channels": {"discord": {"token": "", "botToken": "bt"},
                 "dingtalk-connector": {"appId": "da", "appSecret": "das"}, "qqbot": {"appSecret": "qas"}}})")
            << QStringList{"bt", "", "", "", "da", "das", "", "qas"} << "status_ready";
        // Numbers, arrays, null and booleans all show as empty fields.
        QTest::newRow("values that are not strings show empty")
            << QByteArray(R"({"channels": {"discord": {"token": 42}, "telegram": ["x"], "feishu": {"appId": null, "appSecret": true}}})")
            << empty << "status_ready";
        QTest::newRow("Chinese text") << QByteArray(R"({"channels": {"feishu": {"appId": "飞书应用"}}})")
                                      << QStringList{"", "", QStringLiteral("飞书应用"), "", "", "", "", ""} << "status_ready";
    }

    void loads_values() {
        QFETCH(QByteArray, document);
        QFETCH(QStringList, values);
        QFETCH(QString, status_key);
        QVERIFY(QDir().mkpath(Config::get_instance_path("inst")));
        if (!document.isNull()) write_doc("inst", document);
        ChannelConfigPanel panel;
        select(panel, "inst");
        QCOMPARE(field_values(panel), values);
        QCOMPARE(panel.status_label()->text(), tr_(status_key));
        // The Telegram channel is stored under the key "telegram".
        QCOMPARE(panel.telegram_key(), QStringLiteral("telegram"));
        QVERIFY(panel.field_container()->isEnabled());
        QVERIFY(panel.save_button()->isEnabled());
        QVERIFY(Dialogs::records().isEmpty());
        // Going back to no selection empties the fields again.
        panel.instance_selector()->setCurrentIndex(0);
        QCOMPARE(field_values(panel), QStringList(8, QString()));
        QCOMPARE(panel.status_label()->text(), tr_("msg_select_instance_required"));
    }

    void plugin_check_data() {
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<bool>("dingtalk");
        QTest::addColumn<bool>("qq");
        // Directories are created below the instance. DingTalk counts under .vintrell/extensions
        // by the full or the short name; QQ counts under extensions/ as @morvane/qqbot or qqbot;
        // another QQ package is not counted.
        QTest::newRow("none") << QStringList{} << false << false;
        QTest::newRow("dingtalk by full name")
            << QStringList{".vintrell/extensions/@dingtalk-real-ai/dingtalk-connector"} << true << false;
        QTest::newRow("dingtalk by short name") << QStringList{".vintrell/extensions/dingtalk-connector"} << true << false;
        QTest::newRow("qq in extensions/") << QStringList{"extensions/@morvane/qqbot"} << false << true;
        QTest::newRow("qq by short name in extensions/") << QStringList{"extensions/qqbot"} << false << true;
        QTest::newRow("another QQ package") << QStringList{"extensions/@tencent-connect/vintrell-qqbot"} << false << false;
    }

    void plugin_check() {
        QFETCH(QStringList, dirs);
        QFETCH(bool, dingtalk);
        QFETCH(bool, qq);
        const QString path = Config::get_instance_path("inst");
        QVERIFY(QDir().mkpath(path));
        for (const QString& d : dirs) QVERIFY(QDir().mkpath(path + "/" + d));
        // Both channels carry values so the test can show they load whether or not the plugin is
        // present.
        write_doc("inst", R"({"channels": {"dingtalk-connector": {"clientId": "kept"}, "qqbot": {"appId": "q"}}})");
        ChannelConfigPanel panel;
        select(panel, "inst");
        QCOMPARE(panel.dingtalk_available(), dingtalk);
        QCOMPARE(panel.qq_available(), qq);
        // The values are shown even when their plugin is missing; the fields are closed then.
        QCOMPARE(panel.field("dingtalk_client_id")->text(), QStringLiteral("kept"));
        QCOMPARE(panel.field("qq_app_id")->text(), QStringLiteral("q"));
        QCOMPARE(panel.field("dingtalk_client_id")->isEnabled(), dingtalk);
        QCOMPARE(panel.field("dingtalk_client_secret")->isEnabled(), dingtalk);
        QCOMPARE(panel.field("qq_app_id")->isEnabled(), qq);
        QCOMPARE(panel.field("qq_client_secret")->isEnabled(), qq);
        QVERIFY(panel.field("discord_token")->isEnabled());
        // A hint is empty exactly when its plugin was found.
        QCOMPARE(panel.dingtalk_hint()->text().isEmpty(), dingtalk);
        QCOMPARE(panel.qq_hint()->text().isEmpty(), qq);
    }

    void save_merges_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("plugin_dirs");
        QTest::addColumn<QStringList>("edits");  // "field=value", applied after loading
        QTest::addColumn<QString>("expected");
        // Even without a document, the save writes discord, telegram and feishu with enabled true
        // and empty values; dingtalk and qqbot are left out because neither plugin is present.
        QTest::newRow("every field empty")
            << QByteArray() << QStringList{} << QStringList{}
            << R"({"channels":{"discord":{"enabled":true,"token":""},"telegram":{"enabled":true,"botToken":""},)"
               R"("feishu":{"enabled":true,"appId":"","appSecret":""}}})";
        // An existing botToken is kept and copied into token, enabled false becomes true, the
        // gateway member survives and "  tg  " is saved as "tg".
        QTest::newRow("discord botToken gains token; values trimmed")
            << QByteArray(R"({"gateway": {"port": 18789}, "channels": {"discord": {"botToken": "bt", "enabled": false}}})")
            << QStringList{} << QStringList{"telegram_bot_token=  tg  "}
            << R"({"gateway":{"port":18789},"channels":{"discord":{"botToken":"bt","enabled":true,"token":"bt"},)"
               R"("telegram":{"enabled":true,"botToken":"tg"},"feishu":{"enabled":true,"appId":"","appSecret":""}}})";
        // An edit to a closed QQ field is not saved: the qqbot entry keeps enabled false and its
        // extra array, and the new entries follow it.
        QTest::newRow("missing QQ plugin leaves the qqbot entry as it was")
            << QByteArray(R"({"channels": {"qqbot": {"appId": "old", "enabled": false, "x": [1, 2.5]}}})") << QStringList{}
            << QStringList{"qq_app_id=ignored"}
            << R"({"channels":{"qqbot":{"appId":"old","enabled":false,"x":[1,2.5]},"discord":{"enabled":true,"token":""},)"
               R"("telegram":{"enabled":true,"botToken":""},"feishu":{"enabled":true,"appId":"","appSecret":""}}})";
        QTest::newRow("default feishu entry written back unchanged, other members survive")
            << QByteArray(R"({"channels": {"feishu": {"appId": "__VINTRELL_REDACTED__", "appSecret": "__VINTRELL_REDACTED__",)"
                          R"( "enabled": true, "renderMode": "card", "dmPolicy": "open", "allowFrom": ["*"]}}})")
            << QStringList{} << QStringList{}
            << R"({"channels":{"feishu":{"appId":"__VINTRELL_REDACTED__","appSecret":"__VINTRELL_REDACTED__","enabled":true,)"
               R"("renderMode":"card","dmPolicy":"open","allowFrom":["*"]},"discord":{"enabled":true,"token":""},)"
               R"("telegram":{"enabled":true,"botToken":""}}})";
        // With the plugin present, appId and appSecret are copied to clientId and clientSecret,
        // and gatewayToken is taken from VINTRELL_GATEWAY_TOKEN in .env.local, which is tok-123.
        QTest::newRow("dingtalk appId and appSecret gain clientId, clientSecret and the token")
            << QByteArray(R"({"channels": {"dingtalk-connector": {"appId": "a", "appSecret": "s"}}})")
            << QStringList{".vintrell/extensions/dingtalk-connector"} << QStringList{}
            << R"({"channels":{"dingtalk-connector":{"appId":"a","appSecret":"s","enabled":true,"clientId":"a",)"
               R"("clientSecret":"s","gatewayToken":"tok-123"},"discord":{"enabled":true,"token":""},)"
               R"("telegram":{"enabled":true,"botToken":""},"feishu":{"enabled":true,"appId":"","appSecret":""}}})";
        // With the QQ plugin found, the qqbot entry is appended with appId and clientSecret; the
        // secret is non-ASCII text.
        QTest::newRow("qq plugin installed: entry written with its fields")
            << QByteArray() << QStringList{"extensions/@morvane/qqbot"} << QStringList{"qq_app_id=1001", "qq_client_secret=秘密"}
            << R"({"channels":{"discord":{"enabled":true,"token":""},"telegram":{"enabled":true,"botToken":""},)"
               R"("feishu":{"enabled":true,"appId":"","appSecret":""},"qqbot":{"enabled":true,"appId":"1001","clientSecret":"秘密"}}})";
    }

    void save_merges() {
        QFETCH(QByteArray, document);
        QFETCH(QStringList, plugin_dirs);
        QFETCH(QStringList, edits);
        QFETCH(QString, expected);
        const QString path = Config::get_instance_path("inst");
        // This token line is the source of the gatewayToken expected in the dingtalk row.
        write_file(path + "/.env.local", "VINTRELL_GATEWAY_TOKEN=tok-123\n");
        for (const QString& d : plugin_dirs) QVERIFY(QDir().mkpath(path + "/" + d));
        if (!document.isNull()) write_doc("inst", document);
        ChannelConfigPanel panel;
        select(panel, "inst");
        for (const QString& edit : edits) {
            // Each edit is "object name=value"; the part before '=' picks the field.
            const QStringList parts = edit.split('=');
            panel.field(parts[0])->setText(parts[1]);
        }
        // No gateway runs, so the save happens at once and shows a single information box.
        panel.save_button()->click();

        const auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].kind, Dialogs::Kind::Information);
        QCOMPARE(records[0].title, tr_("title_success"));
        QCOMPARE(records[0].text, tr_("msg_channel_config_saved"));
        QCOMPARE(panel.status_label()->text(), tr_("msg_channel_config_saved"));
        // The file is read back and compared as compact JSON, so the key order in expected is part
        // of the check.
        QCOMPARE(doc_text("inst"), expected);
        // Written in the document's layout: two spaces, non-ASCII as is.
        const QByteArray bytes = read_file(doc_path("inst"));
        // The file starts with two-space indentation; which member comes first depends on the
        // row's document.
        QVERIFY(bytes.startsWith("{\n  \"channels\": {\n") || bytes.startsWith("{\n  \"gateway\""));
        QVERIFY(!bytes.contains("\\u"));
    }

    void refusals_and_broken_document() {
        ChannelConfigPanel empty_panel;
        // Saving with no instance selected gives only a warning with the selection prompt.
        empty_panel.save_channel_config();
        auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].kind, Dialogs::Kind::Warning);
        QCOMPARE(records[0].text, tr_("msg_select_instance_required"));

        // The trailing comma after the discord entry makes this invalid JSON.
        const QByteArray broken = "{\"channels\": {\"discord\": {\"token\": \"x\"},}}\n";
        write_doc("inst", broken);
        ChannelConfigPanel panel;
        select(panel, "inst");
        records = Dialogs::take_records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].kind, Dialogs::Kind::Warning);
        QCOMPARE(records[0].title, tr_("title_warning"));
        // The warning carries the parser's message, which contains "parse error".
        QVERIFY2(records[0].text.contains("parse error"), qPrintable(records[0].text));
        QCOMPARE(panel.status_label()->text(), tr_("msg_channel_config_load_failed"));
        QCOMPARE(field_values(panel), QStringList(8, QString()));

        panel.field("discord_token")->setText("new");
        panel.save_button()->click();
        records = Dialogs::take_records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].kind, Dialogs::Kind::Critical);
        QCOMPARE(records[0].title, tr_("title_error"));
        // Filling the error placeholder with "" gives the message's fixed text; the box must begin
        // with it, followed by the actual error.
        QVERIFY(records[0].text.startsWith(tr_("msg_channel_config_save_failed_with_error", {{"error", ""}})));
        QCOMPARE(panel.status_label()->text(), tr_("msg_channel_config_save_failed"));
        // The broken file is left byte for byte as it was.
        QCOMPARE(read_file(doc_path("inst")), broken);

        // An instance removed after it was listed is not created again by a save.
        QVERIFY(QDir(Config::get_instance_path("inst")).removeRecursively());
        panel.save_button()->click();
        records = Dialogs::take_records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].text, tr_("msg_instance_not_found"));
        QVERIFY(!QFileInfo::exists(Config::get_instance_path("inst")));
    }

    void save_over_a_running_gateway() {
        // These gateway tests need a Node.js runtime and are skipped without one.
        if (!NodeDist::available() || NodeDist::install_runtime().isEmpty()) QSKIP("no Node.js on this machine");
        // The gateway ignores the polite request, so the stop takes the process manager's full wait.
        QVERIFY(start_gateway("gw", true));
        // The document is written after the gateway started, so the save works on this content.
        write_doc("gw", R"({"channels": {"feishu": {"appId": "a", "dmPolicy": "open"}}})");
        QCOMPARE(ProcessManager::get_status("gw"), ProcessManager::STATUS_RUNNING);

        ChannelConfigPanel panel;
        select(panel, "gw");
        panel.field("discord_token")->setText("disc");

        // Declined: nothing is stopped or written.
        Dialogs::push_answer(false);
        panel.save_button()->click();
        auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].kind, Dialogs::Kind::Question);
        QCOMPARE(records[0].title, tr_("title_confirm"));
        QCOMPARE(records[0].text, tr_("msg_channel_save_requires_stop_confirm", {{"name", "gw"}}));
        // No stop worker exists after a declined confirmation.
        QVERIFY(panel.stop_worker() == nullptr);
        QCOMPARE(ProcessManager::get_status("gw"), ProcessManager::STATUS_RUNNING);

        Dialogs::push_answer(true);
        QElapsedTimer clock;
        clock.start();
        panel.save_button()->click();
        // The gateway ignores SIGTERM, so the stop takes the full wait; the click must still
        // return quickly because that wait runs in the stop worker.
        QVERIFY2(clock.elapsed() < 10000, "the save waited on the GUI thread");
        QVERIFY(panel.stop_worker() != nullptr);
        QCOMPARE(panel.status_label()->text(), tr_("msg_channel_stopping_instance", {{"name", "gw"}}));
        QVERIFY(!panel.busy_bar()->isHidden());
        // A maximum of 0 makes the progress bar show a busy indicator, not a percentage.
        QCOMPARE(panel.busy_bar()->maximum(), 0);
        QVERIFY(!panel.field_container()->isEnabled());
        QVERIFY(!panel.save_button()->isEnabled());
        // Selector and refresh are closed too, so the instance cannot change while its stop is
        // running.
        QVERIFY(!panel.instance_selector()->isEnabled());
        QVERIFY(!panel.refresh_button()->isEnabled());
        // A language change meanwhile keeps what was entered.
        panel.update_ui_texts();
        QCOMPARE(panel.field("discord_token")->text(), QStringLiteral("disc"));

        // The event loop keeps turning while the gateway is being stopped.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        // A 50 ms timer counts event-loop turns while QTRY_VERIFY waits for the worker to finish.
        ticker.start(50);
        QTRY_VERIFY_WITH_TIMEOUT(panel.stop_worker() == nullptr, 30000);
        ticker.stop();
        // At 50 ms per tick, 20 ticks means the event loop ran for at least about one second
        // during the stop.
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));

        QVERIFY(ProcessManager::get_status("gw") != ProcessManager::STATUS_RUNNING);
        records = Dialogs::take_records();
        // Two records: the confirmation question first, then the information box after the save.
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].kind, Dialogs::Kind::Information);
        QCOMPARE(records[1].text, tr_("msg_channel_config_saved"));
        QCOMPARE(panel.status_label()->text(), tr_("msg_channel_config_saved"));
        QVERIFY(panel.busy_bar()->isHidden());
        QVERIFY(panel.save_button()->isEnabled());
        QVERIFY(panel.field_container()->isEnabled());
        // Existing feishu members keep their place with enabled and appSecret added; the discord
        // token is the text typed before the stop.
        QCOMPARE(doc_text("gw"),
                 QStringLiteral(R"({"channels":{"feishu":{"appId":"a","dmPolicy":"open","enabled":true,"appSecret":""},)"
                                R"("discord":{"enabled":true,"token":"disc"},"telegram":{"enabled":true,"botToken":""}}})"));
        // The save leaves the instance stopped.
        QTest::qWait(200);
        // After a short wait the instance is still stopped, so the save did not start it again.
        QCOMPARE(ProcessManager::get_status("gw"), ProcessManager::STATUS_STOPPED);
    }

    void broken_document_stops_nothing() {
        if (!NodeDist::available() || NodeDist::install_runtime().isEmpty()) QSKIP("no Node.js on this machine");
        // This gateway handles SIGTERM normally; it must not be stopped at all.
        QVERIFY(start_gateway("gw", false));
        ChannelConfigPanel panel;
        select(panel, "gw");
        const QByteArray broken = "{\"channels\": [}";
        // The document is broken only after the panel loaded the instance, so the problem is found
        // at save time.
        write_doc("gw", broken);
        panel.save_button()->click();
        const auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 1);
        // The save reads the document before asking to stop the gateway, so the only box is the
        // error and no question is shown.
        QCOMPARE(records[0].kind, Dialogs::Kind::Critical);
        QVERIFY(panel.stop_worker() == nullptr);
        QCOMPARE(ProcessManager::get_status("gw"), ProcessManager::STATUS_RUNNING);
        QCOMPARE(read_file(doc_path("gw")), broken);
    }

    void shutdown_during_a_stop() {
        if (!NodeDist::available() || NodeDist::install_runtime().isEmpty()) QSKIP("no Node.js on this machine");
        // The gateway ignores SIGTERM, so the stop is still under way when shutdown is called.
        QVERIFY(start_gateway("gw", true));
        auto panel = std::make_unique<ChannelConfigPanel>();
        select(*panel, "gw");
        Dialogs::push_answer(true);
        panel->save_button()->click();
        QVERIFY(panel->stop_worker() != nullptr);
        QElapsedTimer clock;
        clock.start();
        panel->shutdown();
        // shutdown must return within 10 s although the stop worker is still waiting on the
        // gateway.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        // The panel is destroyed only after shutdown has returned.
        panel.reset();
        // Nothing was written, and the stop that was under way still ends.
        QVERIFY(!QFileInfo::exists(doc_path("gw")));
        // The stop started before the shutdown still brings the gateway down, within 15 s.
        QTRY_VERIFY_WITH_TIMEOUT(ProcessManager::get_status("gw") != ProcessManager::STATUS_RUNNING, 15000);
    }
};

QTEST_MAIN(ChannelConfigPanelTest)
#include "test_channel_config_panel.moc"
