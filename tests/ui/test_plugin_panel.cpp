// The plugin panel: the tree of extension directories, installs and uninstalls through the
// test release's command line, their log records, default channel entries, busy states
// and shutdown.
#include "core/instances/instance_config_document.h"
#include "core/instances/instance_env.h"
#include "core/platform/file_ops.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "fixtures/node_dist.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/main_window.h"
#include "ui/panels/channel_config_panel.h"
#include "ui/panels/plugin_panel.h"
#include "ui/panels/plugin_workers.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <cerrno>
#include <csignal>
#include <memory>

using namespace vintrell;
using vintrell::test::free_port;
using vintrell::test::NodeDist;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

// The release tree that make_instance copies into every instance. The "no entry script" row of
// install_refusals creates the instance directory without this copy and expects a Critical
// refusal.
const QString kRelease = QStringLiteral(VINTRELL_FIXTURES_DIR "/release");
// The package whose install is expected to add a "qqbot" entry under "channels" in the instance
// document, with placeholder credentials.
const QString kQQ = QStringLiteral("@morvane/qqbot");
// One of the two recommended packages. Its install adds a "dingtalk-connector" channel entry that
// takes the gatewayToken from the instance's .env.local.
const QString kDingTalk = QStringLiteral("@dingtalk-real-ai/dingtalk-connector");

// Copies the release into the instance directory Config reports for name. It returns that path so
// tests can build expected paths and log lines from it.
QString make_instance(const QString& name) {
    const QString path = Config::get_instance_path(name);
    file_ops::copy_tree(kRelease, path);
    return path;
}

// Creates a file under the instance's fixture-switches directory, which the test release reads to
// pick a behaviour. The default "1" just turns a switch on. Values such as "30" or "1500" give a
// count of output lines or a delay in milliseconds. Removing the file turns the switch off again,
// as the second install in install_with_output_and_default_entry does.
void set_switch(const QString& instance, const QString& name, const QByteArray& value = "1") {
    write_file(Config::get_instance_path(instance) + "/fixture-switches/" + name, value);
}

QString doc_path(const QString& instance) {
    return InstanceConfigDocument::document_path(Config::get_instance_path(instance));
}

// Parses and re-dumps the document, so comparisons check content in compact form, not the bytes on
// disk. Where byte identity matters, the tests use read_file instead. A load error becomes
// "<error>" so a comparison fails and shows the reason.
QString doc_text(const QString& instance) {
    const auto loaded = InstanceConfigDocument::load_document(doc_path(instance));
    return loaded.loaded() ? QString::fromStdString(loaded.document.dump()) : QStringLiteral("<%1>").arg(loaded.error);
}

// Picks the instance in the panel's selector by its item data. Requiring index > 0 means the
// instance must be listed, and never at the first position of the selector.
void select(PluginPanel& panel, const QString& instance) {
    const int index = panel.instance_selector()->findData(instance);
    QVERIFY2(index > 0, qPrintable(instance));
    panel.instance_selector()->setCurrentIndex(index);
}

// The instance's log, one entry per line, the time of each record replaced by "<time>".
QStringList log_lines(const QString& instance) {
    // Only a whole line "time: " followed by a seconds-precision ISO timestamp is masked. Any
    // other time format stays as written and makes the comparison fail.
    static const QRegularExpression time(QStringLiteral("^time: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));
    QStringList lines = QString::fromUtf8(read_file(Config::get_log_file(instance))).split('\n');
    // The log ends with a newline, and split leaves an empty last element. It is dropped so the
    // list compares with log_head and the rest. The blank line before each run's banner stays.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QString& line : lines)
        if (time.match(line).hasMatch()) line = QStringLiteral("time: <time>");
    return lines;
}

// Resolves the node executable from the instance's runtime environment, in the same way the
// expected "command:" line of a run does.
QString node_of(const QString& instance) {
    const QString path = Config::get_instance_path(instance);
    return InstanceEnv::resolve_runtime_tool(InstanceEnv::get_runtime_env(path, instance), QStringLiteral("node"));
}

// The opening records of a run, up to the command line (without it when `with_command` is false).
QStringList log_head(const QString& action, const QString& instance, const QString& plugin, bool with_command = true) {
    const QString what = "Plugin " + action;
    QStringList lines{"", "===== " + what + " started =====", "time: <time>", "instance: " + instance, "plugin: " + plugin};
    if (with_command) {
        const QString path = Config::get_instance_path(instance);
        // with_command is false for runs that stop before a command is built, such as a missing
        // Node runtime or a running instance. Their logs have no cwd or command line.
        lines << "cwd: " + path << "command: " + node_of(instance) + " vintrell.mjs plugins " + action + " " + plugin;
    }
    return lines;
}

// Builds the failure records a run writes after its output. exit_code 0 stands for a run that
// never got an exit code, so only the exception and aborted lines appear.
QStringList log_failure(const QString& action, const QString& message, int exit_code) {
    const QString what = "Plugin " + action;
    QStringList lines;
    if (exit_code != 0) {
        // Example: ("install", "boom", 1) gives "Plugin install failed (exit=1): boom", "=====
        // Plugin install failed =====", "Plugin install exception: boom" and "===== Plugin install
        // aborted =====". A multi-line message is split, so only its first line carries the
        // prefix.
        lines << (what + QStringLiteral(" failed (exit=%1): ").arg(exit_code) + message).split('\n');
        lines << "===== " + what + " failed =====";
    }
    lines << (what + " exception: " + message).split('\n');
    lines << "===== " + what + " aborted =====";
    return lines;
}

// Rows of the tree: "label|path" for a directory, "  name[*]" for a child (* with an Uninstall button).
QStringList tree_rows(const PluginPanel& panel) {
    QStringList out;
    QTreeWidget* tree = panel.plugin_tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        out << top->text(0) + "|" + top->text(1) + (top->isExpanded() ? "" : " (collapsed)");
        for (int j = 0; j < top->childCount(); ++j) {
            QTreeWidgetItem* child = top->child(j);
            auto* button = qobject_cast<QPushButton*>(tree->itemWidget(child, 2));
            // The star is added only when column 2 holds a button whose text is the uninstall
            // label. Placeholder rows such as not-found or empty therefore show no star.
            out << "  " + child->text(1) + (button != nullptr && button->text() == tr_("btn_uninstall") ? "*" : "");
        }
    }
    return out;
}

// Returns the column-2 button of the first child named name, searching every directory in order.
// It gives nullptr when no such row exists or the row has no widget.
QPushButton* uninstall_button(const PluginPanel& panel, const QString& name) {
    QTreeWidget* tree = panel.plugin_tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j) {
            QTreeWidgetItem* child = tree->topLevelItem(i)->child(j);
            if (child->text(1) == name) return qobject_cast<QPushButton*>(tree->itemWidget(child, 2));
        }
    return nullptr;
}

// The panel drops both worker pointers when a run ends. Tests poll this to wait for the end of a
// command and to check that a refusal started nothing.
bool idle(const PluginPanel& panel) { return panel.install_worker() == nullptr && panel.uninstall_worker() == nullptr; }

Dialogs::Record only_record() {
    const auto records = Dialogs::take_records();
    if (records.size() != 1) {
        for (const auto& r : records) qWarning() << "record" << int(r.kind) << r.title << r.text;
        return {Dialogs::Kind::Information, QStringLiteral("<%1 records>").arg(records.size()), {}};
    }
    return records.first();
}

// The pid the test release prints in its slow mode.
qint64 pid_in(const QString& output) {
    // Returns 0 when the output holds no "(pid N)". Callers check for a positive value before
    // using it.
    static const QRegularExpression re(QStringLiteral("\\(pid (\\d+)\\)"));
    const auto match = re.match(output);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

}  // namespace

// Each private slot is a test function. init and cleanup run around each one, giving it a fresh
// TempBase, English texts, empty dialog records and an empty list of opened URLs.
class PluginPanelTest : public QObject {
    Q_OBJECT

private:
    // Made in init and dropped in cleanup, after all instances are stopped, so no test sees
    // another test's files.
    std::unique_ptr<TempBase> base_;
    // Collects the URLs passed to the opener that initTestCase registers. The help button and the
    // clean-up dialog are checked through it.
    QList<QUrl> opened_;

    // Tests that run a real command skip unless the fixture Node distribution exists and its
    // runtime install returns a non-empty result.
    bool have_node() { return NodeDist::available() && !NodeDist::install_runtime().isEmpty(); }

private Q_SLOTS:
    void initTestCase() {
        vintrell::test::prepare_gui_test();
        vintrell::test::record_opened_urls(opened_);
    }

    // Clears the opener so nothing is recorded into opened_ after the test object is gone.
    void cleanupTestCase() { DesktopServices::set_opener_for_tests({}); }

    // English is set each time because several tests switch to "zh", and the expected texts are
    // always built in the current language.
    void init() {
        base_ = std::make_unique<TempBase>();
        i18n().set_language(QStringLiteral("en"));
        Dialogs::clear();
        opened_.clear();
    }

    void cleanup() {
        // Stops instances started by a test, such as "gw", before its temporary base is removed.
        ProcessManager::stop_all_instances();
        base_.reset();
    }

    // Both panels must be registered, with "plugins" ahead of "channels" in the window's panel
    // map.
    void registered_in_the_main_window() {
        MainWindow window;
        QVERIFY(qobject_cast<PluginPanel*>(window.panel("plugins")) != nullptr);
        QVERIFY(qobject_cast<ChannelConfigPanel*>(window.panel("channels")) != nullptr);
        QStringList names;
        for (const auto& entry : window.panel_map()) names << entry.first;
        QVERIFY(names.indexOf("plugins") < names.indexOf("channels"));
        window.shutdown();
    }

    // A panel with no instance selected has an empty tree and disabled install controls. Its name
    // field stays editable.
    void tree_and_recommended_plugins() {
        PluginPanel empty;
        QCOMPARE(empty.plugin_tree()->topLevelItemCount(), 0);
        QCOMPARE(empty.plugin_tree()->headerItem()->text(0), tr_("col_plugin_source"));
        QCOMPARE(empty.plugin_tree()->headerItem()->text(2), tr_("col_plugin_action"));
        QVERIFY(empty.plugin_tree()->rootIsDecorated());
        QCOMPARE(empty.status_label()->text(), tr_("msg_select_instance_required"));
        QVERIFY(!empty.install_button()->isEnabled());
        QVERIFY(empty.name_input()->isEnabled());
        QVERIFY(!empty.recommended_install_button(kDingTalk)->isEnabled());
        QVERIFY(empty.install_progress()->isHidden());
        QVERIFY(empty.uninstall_progress()->isHidden());
        QVERIFY(!empty.install_progress()->isTextVisible());
        QCOMPARE(empty.findChild<QLabel*>("uninstall_progress_stage")->text(), tr_("progress_delete_running"));
        QCOMPARE(empty.recommended_group()->title(), tr_("section_recommended_plugins"));
        QStringList recommended;
        for (QLabel* label : empty.recommended_group()->findChildren<QLabel*>()) recommended << label->text();
        // The recommended labels are expected in this order. Index 1 of the help buttons below
        // therefore belongs to the second package.
        QCOMPARE(recommended, (QStringList{kDingTalk, "@tencent-connect/vintrell-qqbot"}));

        const QString path = Config::get_instance_path("inst");
        // The expected rows sort "@scope/A" before "@scope/b" and show a scoped package as one
        // "@scope/name" row. The plain file notes.txt is not listed.
        for (const char* dir : {".vintrell/extensions/@scope/b", ".vintrell/extensions/@scope/A",
                                ".vintrell/extensions/weather", ".vintrell/extensions/dingtalk-connector"})
            QVERIFY(QDir().mkpath(path + "/" + dir));
        write_file(path + "/.vintrell/extensions/notes.txt", "a file");
        PluginPanel panel;
        select(panel, "inst");
        const QString ext = QDir::toNativeSeparators(path + "/.vintrell/extensions");
        const QString top = QDir::toNativeSeparators(path + "/extensions");
        // ".vintrell/extensions" comes first with four starred children. The missing "extensions/"
        // directory still gets a row and an unstarred not-found placeholder. Both are expanded.
        QCOMPARE(tree_rows(panel), (QStringList{".vintrell/extensions|" + ext, "  @scope/A*", "  @scope/b*",
                                                "  dingtalk-connector*", "  weather*", "extensions/|" + top,
                                                "  " + tr_("status_not_found")}));
        QCOMPARE(panel.status_label()->text(), tr_("status_ready"));
        QVERIFY(panel.install_button()->isEnabled());
        // The short name does not count as the recommended package here.
        QVERIFY(panel.recommended_install_button(kDingTalk)->isEnabled());

        // Only the full scoped name under extensions disables the recommended button. mid(5) skips
        // the first directory's five rows, so an extra row for "@scope/b/inner" would shift the
        // list and fail the check.
        QVERIFY(QDir().mkpath(path + "/extensions/" + kDingTalk));
        QVERIFY(QDir().mkpath(path + "/.vintrell/extensions/@scope/b/inner"));
        panel.refresh_button()->click();
        QVERIFY(!panel.recommended_install_button(kDingTalk)->isEnabled());
        QVERIFY(panel.recommended_install_button("@tencent-connect/vintrell-qqbot")->isEnabled());
        QCOMPARE(tree_rows(panel).mid(5), (QStringList{"extensions/|" + top, "  " + kDingTalk + "*"}));

        // An existing but empty directory shows the empty placeholder instead of not-found.
        // refresh_plugins is called directly here rather than through the button.
        QVERIFY(QDir(path + "/extensions").removeRecursively());
        QVERIFY(QDir().mkpath(path + "/extensions"));
        panel.refresh_plugins();
        QCOMPARE(tree_rows(panel).mid(5), (QStringList{"extensions/|" + top, "  " + tr_("status_empty")}));

        // Help opens the project page in the browser.
        const auto help = panel.recommended_group()->findChildren<QPushButton*>("btn_help");
        // There is one help button per recommended package. The second one's URL is the only one
        // opened.
        QCOMPARE(help.size(), 2);
        help[1]->click();
        QCOMPARE(opened_, (QList<QUrl>{QUrl("https://github.com/tencent-connect/vintrell-qqbot")}));

        // New texts after a language change, the selection kept.
        i18n().set_language(QStringLiteral("zh"));
        // After update_ui_texts, labels, headers and the placeholder row all follow the new
        // language, while the selected instance stays. No dialog may appear anywhere in this test.
        panel.update_ui_texts();
        QCOMPARE(panel.instance_selector()->currentText(), QStringLiteral("inst"));
        QCOMPARE(panel.install_button()->text(), tr_("btn_install_plugin"));
        QCOMPARE(panel.recommended_install_button(kDingTalk)->text(), tr_("btn_install"));
        QCOMPARE(panel.plugin_tree()->headerItem()->text(1), tr_("col_plugin_name"));
        QCOMPARE(tree_rows(panel).last(), "  " + tr_("status_empty"));
        QVERIFY(Dialogs::records().isEmpty());
    }

    // Each row is refused before any worker starts and before the log file exists. The rows cover
    // option-like names and control or line-separator characters, which could split a command line
    // or a log record.
    void install_refusals_data() {
        QTest::addColumn<bool>("instance");
        QTest::addColumn<bool>("entry_script");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text_key");
        const int warning = int(Dialogs::Kind::Warning);
        QTest::newRow("no instance selected") << false << true << "x" << warning << "msg_select_instance_required";
        QTest::newRow("blank name") << true << true << "   " << warning << "msg_plugin_name_required";
        QTest::newRow("an option") << true << true << "-rf" << warning << "msg_plugin_name_invalid";
        QTest::newRow("an option with a value") << true << true << "--registry=http://127.0.0.1:9/" << warning
                                                << "msg_plugin_name_invalid";
        QTest::newRow("line break") << true << true << "good\n--evil" << warning << "msg_plugin_name_invalid";
        QTest::newRow("carriage return") << true << true << "a\rb" << warning << "msg_plugin_name_invalid";
        QTest::newRow("tab") << true << true << "a\tb" << warning << "msg_plugin_name_invalid";
        QTest::newRow("delete") << true << true << "a\x7f" << warning << "msg_plugin_name_invalid";
        QTest::newRow("line separator") << true << true << QStringLiteral("a\u2028b") << warning
                                        << "msg_plugin_name_invalid";
        // The instance directory exists but the release is not copied into it. This is refused as
        // Critical rather than as a Warning.
        QTest::newRow("no entry script") << true << false << "x" << int(Dialogs::Kind::Critical)
                                         << "msg_vintrell_home_not_found";
    }

    void install_refusals() {
        QFETCH(bool, instance);
        QFETCH(bool, entry_script);
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(QString, text_key);
        if (instance) {
            if (entry_script) make_instance("inst");
            else QVERIFY(QDir().mkpath(Config::get_instance_path("inst")));
        }
        PluginPanel panel;
        if (instance) select(panel, "inst");
        // Blank names go through the name field and the install button. All other names go
        // straight to start_install.
        if (name.trimmed().isEmpty()) {
            panel.name_input()->setText(name);
            panel.install_button()->click();
        } else {
            panel.start_install(name);
        }
        const Dialogs::Record shown = only_record();
        QCOMPARE(int(shown.kind), kind);
        QCOMPARE(shown.text, tr_(text_key));
        QVERIFY(idle(panel));
        // No log file exists after a refusal, so every check here runs before a run's banner is
        // written.
        QVERIFY(!QFileInfo::exists(Config::get_log_file("inst")));
    }

    // Covers one install run from click to dialog, output view, tree, log and default channel
    // entry, then the later installs that merge into the same document.
    void install_with_output_and_default_entry() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        const QString path = make_instance("inst");
        // Makes the command print 30 numbered lines between its first and last lines.
        set_switch("inst", "PLUGINS_OUTPUT_LINES", "30");
        PluginPanel panel;
        select(panel, "inst");
        // The padded input is trimmed. The status, log and document all use kQQ without spaces.
        panel.name_input()->setText("  " + kQQ + " ");
        panel.install_button()->click();
        QVERIFY(panel.install_worker() != nullptr);
        // The status changes as soon as the worker is created, before the command prints anything.
        QCOMPARE(panel.status_label()->text(), tr_("msg_plugin_installing", {{"name", kQQ}}));
        QTRY_VERIFY_WITH_TIMEOUT(idle(panel), 60000);

        const QString installed = "Installed plugin " + kQQ + " to " + path + "/.vintrell/extensions/" + kQQ;
        QStringList output{"Installing plugin " + kQQ + "..."};
        for (int i = 1; i <= 30; ++i) output << QStringLiteral("output line %1").arg(i);
        output << installed;
        const Dialogs::Record shown = only_record();
        QCOMPARE(shown.kind, Dialogs::Kind::Information);
        QCOMPARE(shown.title, tr_("title_success"));
        QCOMPARE(shown.text, tr_("msg_plugin_install_output", {{"name", kQQ}, {"output", output.mid(22).join('\n')}}));
        QCOMPARE(panel.status_label()->text(), tr_("msg_plugin_install_success", {{"name", kQQ}}));
        QCOMPARE(panel.output_view()->toPlainText(), output.join('\n'));
        QVERIFY(tree_rows(panel).contains("  " + kQQ + "*"));
        // The log holds the run's head, every output line, and one completed banner.
        QCOMPARE(log_lines("inst"), log_head("install", "inst", kQQ) + output + QStringList{"===== Plugin install completed ====="});
        // The default entry is enabled and carries placeholder credentials.
        QCOMPARE(doc_text("inst"),
                 QStringLiteral(R"({"channels":{"qqbot":{"enabled":true,"appId":"Your AppID","clientSecret":"Your AppSecret"}}})"));

        // Credentials entered since survive a second install.
        write_file(doc_path("inst"), R"({"channels": {"qqbot": {"appId": "real", "clientSecret": "s", "enabled": false}}})");
        // Without the switch, the second run prints the release's default output.
        QFile::remove(path + "/fixture-switches/PLUGINS_OUTPUT_LINES");
        panel.start_install(kQQ);
        QTRY_VERIFY_WITH_TIMEOUT(idle(panel), 60000);
        QCOMPARE(only_record().kind, Dialogs::Kind::Information);
        QCOMPARE(doc_text("inst"), QStringLiteral(R"({"channels":{"qqbot":{"appId":"real","clientSecret":"s","enabled":true}}})"));
        // Each run appends to the same log, so two completed banners are present.
        QCOMPARE(log_lines("inst").count("===== Plugin install completed ====="), 2);

        // The recommended DingTalk plugin brings its entry with the instance's gateway token.
        write_file(path + "/.env.local", "VINTRELL_GATEWAY_TOKEN=tok-42\n");
        panel.recommended_install_button(kDingTalk)->click();
        QTRY_VERIFY_WITH_TIMEOUT(idle(panel), 60000);
        QCOMPARE(only_record().kind, Dialogs::Kind::Information);
        // The new entry is added after the existing qqbot entry, and gatewayToken comes from
        // .env.local.
        QCOMPARE(doc_text("inst"),
                 QStringLiteral(R"({"channels":{"qqbot":{"appId":"real","clientSecret":"s","enabled":true},)"
                                R"("dingtalk-connector":{"enabled":true,"clientId":"Your client id","clientSecret":"your secret",)"
                                R"("gatewayToken":"tok-42"}}})"));
        // Once its package is installed, the recommended button stays disabled while the free-form
        // install button is enabled again.
        QVERIFY(!panel.recommended_install_button(kDingTalk)->isEnabled());
        QVERIFY(panel.install_button()->isEnabled());
    }

    void other_plugin_leaves_the_document_alone() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        make_instance("inst");
        // The odd spacing and "1.50" would change under a parse and dump. The byte comparison
        // below therefore shows the file was not rewritten for a package without a default entry.
        const QByteArray document = "{\"channels\":{\"qqbot\":{\"appId\":\"x\"}},  \"n\": 1.50}\n";
        write_file(doc_path("inst"), document);
        PluginPanel panel;
        select(panel, "inst");
        panel.start_install("@scope/vintrell-qqbot");
        QTRY_VERIFY_WITH_TIMEOUT(idle(panel), 60000);
        QCOMPARE(only_record().kind, Dialogs::Kind::Information);
        QCOMPARE(read_file(doc_path("inst")), document);
    }

    void default_entry_on_a_broken_document() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        make_instance("inst");
        // The trailing comma makes the document fail to load, so the default entry cannot be
        // merged.
        const QByteArray broken = "{\"channels\": {\"qqbot\": {},}}";
        write_file(doc_path("inst"), broken);
        i18n().set_language(QStringLiteral("zh"));
        PluginPanel panel;
        select(panel, "inst");
        panel.start_install(kQQ);
        QTRY_VERIFY_WITH_TIMEOUT(idle(panel), 60000);
        const auto records = Dialogs::take_records();
        // Two dialogs come: a Warning joining the success text with the default-channel failure
        // and its error, then the Information dialog.
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].kind, Dialogs::Kind::Warning);
        QCOMPARE(records[0].title, tr_("title_warning"));
        const QString prefix = tr_("msg_plugin_install_success", {{"name", kQQ}}) + QStringLiteral("\n\n写入默认 channels 配置失败：");
        QVERIFY2(records[0].text.startsWith(prefix), qPrintable(records[0].text));
        QVERIFY(records[0].text.size() > prefix.size());
        QCOMPARE(records[1].kind, Dialogs::Kind::Information);
        QCOMPARE(panel.status_label()->text(), tr_("msg_plugin_install_success", {{"name", kQQ}}));
        // The broken file is left byte for byte as it was.
        QCOMPARE(read_file(doc_path("inst")), broken);
        // The English text says the same in English.
        i18n().set_language(QStringLiteral("en"));
        QVERIFY(!tr_("msg_plugin_default_channel_failed", {{"error", "e"}}).contains(QStringLiteral("写入")));
    }

    // error holds either the literal output of the command or a message key, turned into text in
    // the test. exit_code 0 marks a run that never started a process.
    void install_failures_data() {
        QTest::addColumn<QString>("switch_name");
        QTest::addColumn<bool>("node");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("failure with output")
            << "FAIL_PLUGINS" << true
            << "Installing plugin weather...\nPlugin install failed for weather: FAIL_PLUGINS switch is on" << 1;
        QTest::newRow("failure without output") << "PLUGINS_FAIL_SILENT" << true << "msg_plugin_install_failed_unknown" << 1;
        // This row runs without have_node, so no Node runtime is installed for the instance.
        // log_head omits cwd and command for it.
        QTest::newRow("no Node.js runtime") << "" << false << "msg_plugin_node_not_found" << 0;
    }

    void install_failures() {
        QFETCH(QString, switch_name);
        QFETCH(bool, node);
        QFETCH(QString, error);
        QFETCH(int, exit_code);
        if (error.startsWith("msg_")) error = tr_(error);
        if (node && !have_node()) QSKIP("no Node.js on this machine");
        make_instance("inst");
        if (!switch_name.isEmpty()) set_switch("inst", switch_name);
        PluginPanel panel;
        select(panel, "inst");
        panel.start_install("weather");
        QTRY_VERIFY_WITH_TIMEOUT(idle(panel), 60000);
        const Dialogs::Record shown = only_record();
        QCOMPARE(shown.kind, Dialogs::Kind::Critical);
        QCOMPARE(shown.title, tr_("title_error"));
        // The failure message is shown in a Critical dialog, and the status line gives a short
        // version.
        QCOMPARE(shown.text, tr_("msg_plugin_install_failed", {{"name", "weather"}, {"error", error}}));
        QCOMPARE(panel.status_label()->text(), tr_("msg_plugin_install_failed_short", {{"name", "weather"}}));
        QVERIFY(panel.install_button()->isEnabled());
        QVERIFY(panel.install_progress()->isHidden());

        QStringList expected = log_head("install", "inst", "weather", node);
        // With FAIL_PLUGINS the printed lines reach the log before the failure records. The silent
        // failure prints nothing, so only the failure records with the unknown text follow the
        // head.
        if (exit_code != 0 && switch_name == "FAIL_PLUGINS") expected << error.split('\n');
        expected << log_failure("install", error, exit_code);
        QCOMPARE(log_lines("inst"), expected);
    }

    // dialog names the clean-up warning expected after the confirmation: "detected" when the
    // command succeeded but the directory stayed, "hint" or "hint-unknown" when it failed. Empty
    // means no clean-up warning.
    void uninstall_results_data() {
        QTest::addColumn<QString>("switch_name");
        QTest::addColumn<bool>("open_folder");
        QTest::addColumn<QString>("status_key");
        QTest::addColumn<QString>("dialog");  // which clean-up dialog comes, if any
        QTest::newRow("removed") << "" << false << "msg_uninstall_success" << "";
        QTest::newRow("exit 0, directory left") << "PLUGINS_UNINSTALL_KEEP" << true << "title_warning" << "detected";
        QTest::newRow("failure, directory left") << "FAIL_PLUGINS" << false << "title_warning" << "hint";
        QTest::newRow("silent failure") << "PLUGINS_FAIL_SILENT" << false << "title_warning" << "hint-unknown";
    }

    void uninstall_results() {
        QFETCH(QString, switch_name);
        QFETCH(bool, open_folder);
        QFETCH(QString, status_key);
        QFETCH(QString, dialog);
        if (!have_node()) QSKIP("no Node.js on this machine");
        const QString name = QStringLiteral("@acme/tool");
        const QString path = make_instance("inst");
        // The plugin sits in the top-level extensions directory, which is the path the clean-up
        // dialog and the opener refer to.
        const QString plugin_dir = path + "/extensions/" + name;
        QVERIFY(QDir().mkpath(plugin_dir));
        if (!switch_name.isEmpty()) set_switch("inst", switch_name);
        PluginPanel panel;
        select(panel, "inst");
        // Answers are consumed in order. The second is only used when a clean-up dialog appears,
        // and only the "exit 0, directory left" row answers yes to opening the folder.
        Dialogs::push_answer(true);         // the confirmation
        Dialogs::push_answer(open_folder);  // the clean-up dialog, when it comes
        uninstall_button(panel, name)->click();
        // The click arrives queued; the question and the start of the worker come together.
        QTRY_VERIFY_WITH_TIMEOUT(!Dialogs::records().isEmpty(), vintrell::test::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(idle(panel), 60000);

        auto records = Dialogs::take_records();
        QVERIFY(!records.isEmpty());
        QCOMPARE(records[0].kind, Dialogs::Kind::Warning);
        QCOMPARE(records[0].title, tr_("title_confirm"));
        QCOMPARE(records[0].text, tr_("msg_confirm_uninstall", {{"name", name}}));
        const QString native = QDir::toNativeSeparators(plugin_dir);
        const QString output_error = "Uninstalling plugin " + name + "...\nPlugin uninstall failed for " + name +
                                     ": FAIL_PLUGINS switch is on";
        // The silent failure prints nothing, so the error text inside the clean-up hint is the
        // uninstall-failed message with "unknown".
        const QString unknown = tr_("msg_uninstall_failed", {{"name", name}, {"error", "unknown"}});
        QString expected_dialog;
        if (dialog == "detected")
            expected_dialog = tr_("msg_uninstall_manual_cleanup_detected", {{"name", name}, {"path", native}});
        else if (dialog == "hint")
            expected_dialog = tr_("msg_uninstall_manual_cleanup_hint", {{"name", name}, {"path", native}, {"error", output_error}});
        else if (dialog == "hint-unknown")
            expected_dialog = tr_("msg_uninstall_manual_cleanup_hint", {{"name", name}, {"path", native}, {"error", unknown}});
        // Only the confirmation is recorded when the directory was removed.
        QCOMPARE(records.size(), expected_dialog.isEmpty() ? 1 : 2);
        if (!expected_dialog.isEmpty()) {
            QCOMPARE(records[1].kind, Dialogs::Kind::Warning);
            QCOMPARE(records[1].title, tr_("title_warning"));
            QCOMPARE(records[1].text, expected_dialog);
        }
        QCOMPARE(opened_, open_folder ? QList<QUrl>{QUrl::fromLocalFile(plugin_dir)} : QList<QUrl>{});
        // A successful run names the plugin in the status. Every other row leaves the warning
        // title there.
        QCOMPARE(panel.status_label()->text(),
                 status_key == "msg_uninstall_success" ? tr_(status_key, {{"name", name}}) : tr_(status_key));
        // The directory and its row remain exactly when a switch kept the command from deleting
        // it. The tree has been refreshed by then.
        QCOMPARE(QFileInfo::exists(plugin_dir), !switch_name.isEmpty());
        QCOMPARE(uninstall_button(panel, name) != nullptr, !switch_name.isEmpty());

        QStringList expected = log_head("uninstall", "inst", name);
        if (switch_name == "PLUGINS_FAIL_SILENT") {
            expected << log_failure("uninstall", unknown, 1);
        } else if (switch_name == "FAIL_PLUGINS") {
            expected << output_error.split('\n') << log_failure("uninstall", output_error, 1);
        } else {
            expected << "Uninstalling plugin " + name + "..." << "Uninstalled plugin " + name
                     << "===== Plugin uninstall completed =====";
        }
        QCOMPARE(log_lines("inst"), expected);
    }

    // None of these cases reaches the command, so no Node runtime is needed.
    void uninstall_refusals() {
        const QString path = make_instance("inst");
        for (const char* dir : {"extensions/keep", "extensions/gone", "extensions/-rf"}) QVERIFY(QDir().mkpath(path + "/" + dir));
        PluginPanel panel;
        select(panel, "inst");

        // Answering no ends the uninstall at the confirmation, and no worker starts.
        Dialogs::push_answer(false);
        panel.uninstall_plugin("keep", path + "/extensions/keep");
        QCOMPARE(only_record().text, tr_("msg_confirm_uninstall", {{"name", "keep"}}));
        QVERIFY(idle(panel));

        // The row was built while the directory existed. The click finds it gone, reports it
        // without asking for confirmation, and rebuilds the tree.
        QVERIFY(QDir(path + "/extensions/gone").removeRecursively());
        uninstall_button(panel, "gone")->click();
        QTRY_COMPARE_WITH_TIMEOUT(Dialogs::records().size(), 1, vintrell::test::kWaitMs);
        QCOMPARE(only_record().text, tr_("msg_uninstall_missing"));
        QVERIFY(uninstall_button(panel, "gone") == nullptr);  // the tree was rebuilt

        // A directory named like an option is listed with a button. The click is refused before
        // confirmation, leaves the directory and writes no log.
        uninstall_button(panel, "-rf")->click();
        QTRY_COMPARE_WITH_TIMEOUT(Dialogs::records().size(), 1, vintrell::test::kWaitMs);
        QCOMPARE(only_record().text, tr_("msg_plugin_name_invalid"));
        QVERIFY(idle(panel));
        QVERIFY(QFileInfo::exists(path + "/extensions/-rf"));
        QVERIFY(!QFileInfo::exists(Config::get_log_file("inst")));
    }

    void uninstall_failure_after_the_directory_went() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        const QString path = make_instance("inst");
        const QString plugin_dir = path + "/.vintrell/extensions/tool";
        QVERIFY(QDir().mkpath(plugin_dir));
        set_switch("inst", "FAIL_PLUGINS");
        // The delay keeps the command running long enough for the directory to be removed while it
        // works.
        set_switch("inst", "PLUGINS_DELAY_MS", "1500");
        PluginPanel panel;
        select(panel, "inst");
        Dialogs::push_answer(true);
        panel.uninstall_plugin("tool", plugin_dir);
        // "working for" shows that the command has started its delay, so the removal below happens
        // mid-run.
        QTRY_VERIFY_WITH_TIMEOUT(panel.output_view()->toPlainText().contains("working for"), 30000);
        QVERIFY(QDir(plugin_dir).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(idle(panel), 60000);
        const auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].kind, Dialogs::Kind::Critical);
        QCOMPARE(records[1].title, tr_("title_error"));
        // With the directory already gone there is no clean-up hint. A Critical error with the
        // printed output follows the confirmation, and the status is the warning title.
        QVERIFY(records[1].text.startsWith(tr_("msg_uninstall_failed", {{"name", "tool"}, {"error", "Uninstalling plugin tool..."}})));
        QCOMPARE(panel.status_label()->text(), tr_("title_warning"));
    }

    void busy_states_and_streamed_output() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        const QString path = make_instance("inst");
        QVERIFY(QDir().mkpath(path + "/extensions/old"));
        // The 2500 ms delay keeps both the install and the later uninstall running while their
        // busy states are checked.
        set_switch("inst", "PLUGINS_DELAY_MS", "2500");
        PluginPanel panel;
        select(panel, "inst");
        panel.start_install("slow");
        QVERIFY(panel.install_worker() != nullptr);
        QVERIFY(!panel.install_progress()->isHidden());
        // A range of 0 to 0 makes the progress bar show a busy indicator instead of a value.
        QCOMPARE(panel.install_progress()->maximum(), 0);
        for (QWidget* w : std::initializer_list<QWidget*>{panel.install_button(), panel.refresh_button(), panel.instance_selector(),
                                                          panel.plugin_tree(), panel.recommended_install_button(kDingTalk)})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        // During an install only the name field stays enabled.
        QVERIFY(panel.name_input()->isEnabled());

        // The lines show while the command still runs.
        QTRY_VERIFY_WITH_TIMEOUT(panel.output_view()->toPlainText().contains("working for 2500 ms"), 30000);
        QVERIFY(panel.install_worker() != nullptr);
        QVERIFY(!panel.output_view()->isHidden());

        // While an install runs, both a second install and an uninstall are refused with the
        // install-busy message, without asking for confirmation.
        panel.start_install("other");
        QCOMPARE(only_record().text, tr_("msg_plugin_install_busy"));
        panel.uninstall_plugin("old", path + "/extensions/old");
        QCOMPARE(only_record().text, tr_("msg_plugin_install_busy"));

        QTRY_VERIFY_WITH_TIMEOUT(idle(panel), 60000);
        QCOMPARE(only_record().kind, Dialogs::Kind::Information);
        QVERIFY(panel.install_progress()->isHidden());
        // After the run, the bar is reset to range 0 to 1 with value 0.
        QCOMPARE(panel.install_progress()->maximum(), 1);
        QCOMPARE(panel.install_progress()->value(), 0);
        for (QWidget* w : std::initializer_list<QWidget*>{panel.install_button(), panel.refresh_button(), panel.instance_selector(),
                                                          panel.plugin_tree(), panel.recommended_install_button(kDingTalk)})
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));

        Dialogs::push_answer(true);
        panel.uninstall_plugin("old", path + "/extensions/old");
        QVERIFY(panel.uninstall_worker() != nullptr);
        QVERIFY(!panel.uninstall_progress()->isHidden());
        QCOMPARE(panel.uninstall_progress()->maximum(), 0);
        QVERIFY(!panel.findChild<QLabel*>("uninstall_progress_stage")->isHidden());
        QCOMPARE(panel.findChild<QLabel*>("uninstall_progress_stage")->text(), tr_("progress_delete_running"));
        QCOMPARE(panel.status_label()->text(), tr_("msg_plugin_uninstalling", {{"name", "old"}}));
        // An uninstall also disables the name field and the install button, unlike an install.
        QVERIFY(!panel.name_input()->isEnabled());
        QVERIFY(!panel.install_button()->isEnabled());
        // Drops the confirmation record so only_record sees the busy refusal alone.
        Dialogs::take_records();
        panel.uninstall_plugin("old", path + "/extensions/old");
        QCOMPARE(only_record().text, tr_("msg_plugin_uninstall_busy"));
        panel.start_install("other");
        QCOMPARE(only_record().text, tr_("msg_plugin_uninstall_busy"));
        QTRY_VERIFY_WITH_TIMEOUT(idle(panel), 60000);
        QVERIFY(panel.name_input()->isEnabled());
        QVERIFY(panel.uninstall_progress()->isHidden());
        QCOMPARE(panel.status_label()->text(), tr_("msg_uninstall_success", {{"name", "old"}}));
    }

    void running_instance_is_refused_by_panel_and_worker() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        const QString path = make_instance("gw");
        // A free port is given to the instance so it can start here.
        write_file(path + "/.env.local", "VINTRELL_PORT=" + QByteArray::number(free_port()) + "\n");
        QVERIFY(QDir().mkpath(path + "/extensions/tool"));
        PluginPanel panel;
        select(panel, "gw");
        ProcessManager::start_instance("gw", path);

        // The panel refuses both actions while the instance runs. The uninstall still asks for
        // confirmation first, so its refusal is the second record.
        panel.start_install("x");
        QCOMPARE(only_record().text, tr_("msg_plugin_install_requires_stopped_instance"));
        Dialogs::push_answer(true);
        panel.uninstall_plugin("tool", path + "/extensions/tool");
        const auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].text, tr_("msg_plugin_install_requires_stopped_instance"));
        QVERIFY(idle(panel));

        // The worker looks again, for an instance started after the panel's check.
        PluginInstallWorker worker(path, "x", "gw");
        QSignalSpy errors(&worker, &PluginInstallWorker::error);
        worker.start();
        QVERIFY(worker.wait_for_end(test::kWaitMs));
        QCOMPARE(errors.size(), 1);
        const QString refused = tr_("msg_plugin_install_requires_stopped_instance");
        QCOMPARE(errors[0][0].toString(), refused);
        // lastIndexOf finds the last run's banner, and the -1 includes the blank line before it.
        // The run has no command line and exit code 0.
        QCOMPARE(log_lines("gw").mid(log_lines("gw").lastIndexOf("===== Plugin install started =====") - 1),
                 log_head("install", "gw", "x", false) + log_failure("install", refused, 0));

        // And refuses a name that would be read as an option.
        ProcessManager::stop_instance("gw");
        // The stopped instance rules out the running check, so the refusal comes from the
        // option-like name alone. The message is the second signal argument.
        PluginUninstallWorker option_worker(path, "gw", "--force", path + "/extensions/tool");
        QSignalSpy uninstall_errors(&option_worker, &PluginUninstallWorker::error);
        option_worker.start();
        QVERIFY(option_worker.wait_for_end(test::kWaitMs));
        QCOMPARE(uninstall_errors.size(), 1);
        QCOMPARE(uninstall_errors[0][1].toString(), tr_("msg_plugin_name_invalid"));
        QVERIFY(QFileInfo::exists(path + "/extensions/tool"));
    }

    void ending_the_command() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        make_instance("inst");
        // The delay keeps the command running until it is ended from outside.
        set_switch("inst", "PLUGINS_DELAY_MS", "60000");

        // Ended from outside, the run fails with what the command printed.
        PluginPanel panel;
        select(panel, "inst");
        panel.start_install("slow");
        QTRY_VERIFY_WITH_TIMEOUT(panel.output_view()->toPlainText().contains("working for"), 30000);
        const QString printed = panel.output_view()->toPlainText();
        // The run fails, and the error shown is exactly what the command printed before it ended.
        panel.install_worker()->end_process();
        QTRY_VERIFY_WITH_TIMEOUT(idle(panel), 10000);
        const Dialogs::Record shown = only_record();
        QCOMPARE(shown.text, tr_("msg_plugin_install_failed", {{"name", "slow"}, {"error", printed}}));
        QVERIFY(log_lines("inst").contains(QStringLiteral("Plugin install failed (exit=137): Installing plugin slow...")));

        // Shutdown ends a command that is still running, within its waits.
        auto second = std::make_unique<PluginPanel>();
        select(*second, "inst");
        second->start_install("slow");
        QTRY_VERIFY_WITH_TIMEOUT(second->output_view()->toPlainText().contains("working for"), 30000);
        const qint64 pid = pid_in(second->output_view()->toPlainText());
        QVERIFY(pid > 0);
        QElapsedTimer clock;
        clock.start();
        // shutdown must end the still-running command and drop the worker within ten seconds.
        second->shutdown();
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(second->install_worker() == nullptr);
        second.reset();
        // errno is cleared so ESRCH can only come from this kill, whose signal 0 just checks
        // whether the process still exists.
        errno = 0;
        QVERIFY(::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH);
        // A cancelled run ends with the exception and aborted records and shows no dialog.
        QCOMPARE(log_lines("inst").mid(log_lines("inst").size() - 2),
                 (QStringList{"Plugin install exception: Cancelled", "===== Plugin install aborted ====="}));
        QVERIFY(Dialogs::records().isEmpty());
    }
};

// Creates the application and runs every private slot, wrapping each in init and cleanup.
QTEST_MAIN(PluginPanelTest)
#include "test_plugin_panel.moc"
