// The advanced settings panel: what the first start stores, the sample instance list,
// storing on every change and its failures, auto-start with a refusing system, the
// download sources, and the three clean-ups on their worker thread.
#include "core/platform/autostart_manager.h"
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
#include "ui/panels/advanced_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

using namespace vintrell;
using vintrell::test::chattr;
using vintrell::test::free_port;
using vintrell::test::NodeDist;
using vintrell::test::only_record;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

using Target = CleanupWorker::Target;

// Display texts in item order, not the item data.
QStringList combo_names(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// Runs a clean-up answering its question with Yes and waits for the worker to end.
void run_cleanup(AdvancedPanel& panel, Target target) {
    // The queued answer goes to the next question the panel asks; the worker pointer returns to
    // null only when the worker has ended, polled with events running.
    Dialogs::push_answer(true);
    panel.cleanup_button(target)->click();
    QTRY_VERIFY_WITH_TIMEOUT(panel.cleanup_worker() == nullptr, 20000);
}

}  // namespace

// Each test gets a fresh base directory, recorded dialogs instead of shown ones, recorded desktop
// openings and an autostart directory of its own, with the system name forced to Linux.
class AdvancedPanelTest : public QObject {
    Q_OBJECT

private:
    // Held by pointer so init can make a new base and cleanup can drop it after the instances are
    // stopped.
    std::unique_ptr<TempBase> base_;
    QList<QUrl> opened_;  // what the panel asked the desktop to open
    QTemporaryDir xdg_;

private Q_SLOTS:
    void initTestCase() {
        vintrell::test::prepare_gui_test();
        // The opener keeps a reference to opened_; cleanupTestCase removes it while the member
        // still exists.
        vintrell::test::record_opened_urls(opened_);
        // The autostart entry goes to a directory of the test's own, never the user's.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg_.path()));
        AutoStartManager::_override_system_name(QStringLiteral("Linux"));
        // The scratch base exists only during set-up and is removed when this function returns,
        // before init makes a test's own base.
        TempBase scratch;
        i18n().set_language(QStringLiteral("en"));
    }

    void cleanupTestCase() { DesktopServices::set_opener_for_tests({}); }

    // The system name and XDG_CONFIG_HOME are set again because auto_start_refused_reverts changes
    // both.
    void init() {
        base_ = std::make_unique<TempBase>();
        Dialogs::clear();
        opened_.clear();
        QFile::remove(AutoStartManager::linux_desktop_entry_path());
        AutoStartManager::_override_system_name(QStringLiteral("Linux"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg_.path()));
    }

    void cleanup() {
        // Gateways are stopped while their base directory still exists.
        ProcessManager::stop_all_instances();
        base_.reset();
    }

    void first_start_stores_the_shown_defaults() {
        QVERIFY(!QFileInfo::exists(Config::CONFIG_FILE()));
        {
            // The window is destroyed at the end of this block, before the stored file is read
            // back.
            MainWindow window;  // the update check would only start once events run
            auto* panel = qobject_cast<AdvancedPanel*>(window.panel("advanced"));
            QVERIFY(panel != nullptr);
            QCOMPARE(window.panel_map().last().first, QStringLiteral("advanced"));
            QVERIFY(panel->check_updates_box()->isChecked());
            QVERIFY(panel->windows_patch_box()->isChecked());
            QVERIFY(!panel->minimize_tray_box()->isChecked());
            QVERIFY(!panel->sample_combo()->isEnabled());
            // With no instances the list holds only a placeholder and is disabled.
            QCOMPARE(combo_names(panel->sample_combo()), QStringList{tr_("opt_no_samples")});
            QCOMPARE(panel->auto_start_status()->text(), tr_("auto_start_status_disabled"));
            // The public sources fill the fields but are not stored.
            for (const AdvancedPanel::SourceSpec& spec : AdvancedPanel::source_specs()) {
                QCOMPARE(panel->source_edit(spec.key)->text(), QString::fromLatin1(spec.prefilled));
                QVERIFY(AdvancedPanel::is_acceptable_source(panel->source_edit(spec.key)->text()));
            }
        }
        // The JSON objects compare by their whole text, with keys in sorted order, so any extra
        // stored key, such as a download source, fails the check.
        const json stored = json::parse(read_file(Config::CONFIG_FILE()).toStdString());
        // The list of instances is filled, and its choice stored, before the boxes are set.
        json expected = json::object();
        expected["startup_sample_instance"] = "";
        expected["check_updates"] = true;
        expected["windows_a2ui_patch"] = true;
        expected["auto_start"] = false;
        QCOMPARE_JSON(stored, expected);
    }

    // Items are sorted without regard to case ("one" comes before "Two" in
    // sample_list_follows_the_instances, though 'T' comes first in ASCII).
    void sample_list_data() {
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<QString>("stored");  // "<absent>" for no setting
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("stored_after");
        QTest::newRow("missing name picks the first") << QStringList{"b", "A"} << "ghost" << QStringList{"A", "b"} << "A" << "A";
        QTest::newRow("stored name kept") << QStringList{"b", "A"} << "b" << QStringList{"A", "b"} << "b" << "b";
        // The trimmed name matches "b", and the stored " b " is not rewritten.
        QTest::newRow("blanks around the stored name") << QStringList{"b", "A"} << " b " << QStringList{"A", "b"} << "b" << " b ";
        // With no setting, "vintrell" is chosen and nothing is stored.
        QTest::newRow("default name") << QStringList{"zed", "vintrell"} << "<absent>" << QStringList{"vintrell", "zed"}
                                      << "vintrell" << "<absent>";
        // The placeholder has empty data, and the stored name becomes an empty string.
        QTest::newRow("no instances") << QStringList{} << "b" << QStringList{"(no instances)"} << "" << "";
    }

    void sample_list() {
        QFETCH(QStringList, dirs);
        QFETCH(QString, stored);
        QFETCH(QStringList, items);
        QFETCH(QString, selected);
        QFETCH(QString, stored_after);
        for (const QString& dir : dirs) QVERIFY(QDir().mkpath(Config::get_instance_path(dir)));
        // A plain file in the instances directory must not be listed.
        write_file(Config::INSTANCES_DIR() + "/a_file", "not an instance");
        if (stored != "<absent>") Config::set_setting("startup_sample_instance", to_std(stored));
        AdvancedPanel panel;
        // The row cannot hold the translated placeholder, so it is set here.
        if (dirs.isEmpty()) items = QStringList{tr_("opt_no_samples")};
        QCOMPARE(combo_names(panel.sample_combo()), items);
        QCOMPARE(panel.sample_combo()->currentData().toString(), selected);
        const json after = Config::get_setting("startup_sample_instance");
        // Null means the key was never written.
        if (stored_after == "<absent>") QVERIFY(after.is_null());
        else QCOMPARE_JSON(after, to_std(stored_after));

        // The list follows the launch box, and only holds instances it can start.
        QVERIFY(!panel.sample_combo()->isEnabled());
        panel.launch_sample_box()->setChecked(true);
        QCOMPARE_JSON(Config::get_setting("launch_sample_on_startup"), true);
        // Checking the box enables the list only when there are instances to choose.
        QCOMPARE(panel.sample_combo()->isEnabled(), !dirs.isEmpty());
    }

    void sample_list_follows_the_instances() {
        QVERIFY(QDir().mkpath(Config::get_instance_path("one")));
        Config::set_setting("launch_sample_on_startup", true);
        MainWindow window;
        auto* panel = qobject_cast<AdvancedPanel*>(window.panel("advanced"));
        QVERIFY(panel->sample_combo()->isEnabled());
        QVERIFY(QDir().mkpath(Config::get_instance_path("Two")));
        // Showing the panel again rebuilds the list, picking up "Two", made after the window.
        window.switch_to_panel("advanced");
        QCOMPARE(combo_names(panel->sample_combo()), (QStringList{"one", "Two"}));
        panel->sample_combo()->setCurrentIndex(1);
        QCOMPARE_JSON(Config::get_setting("startup_sample_instance"), "Two");
        // Gone from disk: the next showing picks what is there and stores it.
        QVERIFY(QDir(Config::get_instance_path("Two")).removeRecursively());
        window.switch_to_panel("advanced");
        QCOMPARE(combo_names(panel->sample_combo()), QStringList{"one"});
        QCOMPARE_JSON(Config::get_setting("startup_sample_instance"), "one");
    }

    void boxes_store_every_change_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("key");
        QTest::newRow("close action") << "minimize_to_tray" << "minimize_to_tray";
        QTest::newRow("update check") << "check_updates" << "check_updates";
        QTest::newRow("windows patch") << "windows_a2ui_patch" << "windows_a2ui_patch";
        QTest::newRow("start minimised") << "start_minimized" << "start_minimized";
    }

    void boxes_store_every_change() {
        QFETCH(QString, box);
        QFETCH(QString, key);
        AdvancedPanel panel;
        auto* check = panel.findChild<QCheckBox*>(box);
        QVERIFY(check != nullptr);
        // Sets the opposite state and then the original one, so both values are stored whatever
        // the default.
        for (const bool state : {!check->isChecked(), check->isChecked()}) {
            check->setChecked(state);
            QCOMPARE_JSON(Config::get_setting(to_std(key)), state);
        }
        QVERIFY(Dialogs::records().isEmpty());
    }

    void failing_saves_warn_and_revert() {
        // A directory where config.json should be: every write fails, every read gives defaults.
        QVERIFY(QDir().mkpath(Config::CONFIG_FILE()));
        QVERIFY(QDir().mkpath(Config::get_instance_path("one")));
        AdvancedPanel panel;
        // The failures while loading are told once, after the window is up.
        QVERIFY(Dialogs::records().isEmpty());
        // The load warning is recorded only once events run, hence the poll.
        QTRY_COMPARE_WITH_TIMEOUT(Dialogs::records().size(), 1, vintrell::test::kWaitMs);
        QCOMPARE(only_record().kind, Dialogs::Kind::Warning);

        panel.minimize_tray_box()->setChecked(true);
        Dialogs::Record warning = only_record();
        QCOMPARE(warning.kind, Dialogs::Kind::Warning);
        QCOMPARE(warning.title, tr_("title_warning"));
        // Only the text before the first placeholder is compared, since the rest holds the error.
        QVERIFY2(warning.text.startsWith(tr_("msg_save_setting_failed").section('{', 0, 0)), qPrintable(warning.text));
        QVERIFY(warning.text.contains("minimize_to_tray"));
        QVERIFY(!panel.minimize_tray_box()->isChecked());

        panel.check_updates_box()->setChecked(false);
        QCOMPARE(only_record().kind, Dialogs::Kind::Warning);
        // The failed save reverts the box to the value read back, the default true.
        QVERIFY(panel.check_updates_box()->isChecked());  // the default it reads back

        panel.launch_sample_box()->setChecked(true);
        QCOMPARE(only_record().kind, Dialogs::Kind::Warning);
        QVERIFY(!panel.launch_sample_box()->isChecked());
        // The list stays disabled because the launch box was reverted.
        QVERIFY(!panel.sample_combo()->isEnabled());

        // A source that cannot be stored keeps its text for another try, and no success is shown.
        panel.source_edit("npm_registry")->setText("https://registry.example.test");
        panel.source_save_button("npm_registry")->click();
        QCOMPARE(only_record().kind, Dialogs::Kind::Warning);
        QCOMPARE(panel.source_edit("npm_registry")->text(), QStringLiteral("https://registry.example.test"));
    }

    void auto_start_toggle() {
        AdvancedPanel panel;
        QVERIFY(!panel.auto_start_box()->isChecked());
        panel.auto_start_box()->setChecked(true);
        QVERIFY(QFileInfo::exists(AutoStartManager::linux_desktop_entry_path()));
        QCOMPARE_JSON(Config::get_setting("auto_start"), true);
        QCOMPARE(panel.auto_start_status()->text(), tr_("auto_start_status_enabled"));

        // The system's record wins over the stored state at the next load.
        Config::set_setting("auto_start", false);
        AdvancedPanel reloaded;
        // The reloaded panel follows the entry and stores true again.
        QVERIFY(reloaded.auto_start_box()->isChecked());
        QCOMPARE_JSON(Config::get_setting("auto_start"), true);

        // The first panel, still alive, turns it off.
        panel.auto_start_box()->setChecked(false);
        QVERIFY(!QFileInfo::exists(AutoStartManager::linux_desktop_entry_path()));
        QCOMPARE_JSON(Config::get_setting("auto_start"), false);
        QVERIFY(Dialogs::records().isEmpty());
    }

    void auto_start_refused_reverts_data() {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("status_key");
        QTest::newRow("autostart directory cannot be made") << "Linux" << "auto_start_status_disabled";
        // An unknown system name gives the "unknown" status.
        QTest::newRow("unsupported system") << "Plan9" << "auto_start_status_unknown";
    }

    void auto_start_refused_reverts() {
        QFETCH(QString, system);
        QFETCH(QString, status_key);
        // A file where the configuration directory should be: the entry cannot be written.
        const QString blocker = base_->file("not-a-dir");
        write_file(blocker, "x");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker));
        AutoStartManager::_override_system_name(system);
        Config::set_setting("auto_start", false);
        AdvancedPanel panel;
        QCOMPARE(panel.auto_start_status()->text(), tr_(status_key));

        panel.auto_start_box()->setChecked(true);
        QVERIFY(!panel.auto_start_box()->isChecked());
        QCOMPARE_JSON(Config::get_setting("auto_start"), false);
        QCOMPARE(panel.auto_start_status()->text(), tr_(status_key));
        const Dialogs::Record error = only_record();
        QCOMPARE(error.kind, Dialogs::Kind::Critical);
        QCOMPARE(error.title, tr_("title_error"));
        // The same call is made directly under the same conditions; it must throw, and the panel's
        // message must carry exactly its text.
        QString expected_error;
        try {
            AutoStartManager::set_enabled(true);
        } catch (const std::exception& e) {
            expected_error = QString::fromUtf8(e.what());
        }
        QVERIFY(!expected_error.isEmpty());
        QCOMPARE(error.text, tr_("msg_auto_start_failed", {{"error", expected_error}}));
    }

    // Accepted: http or https with a host, and empty or blank text; rejected: no scheme, ftp,
    // javascript, file and https with no host.
    void source_rows_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("proxy as typed, blanks kept") << "github_proxy" << " https://proxy.example.test/https://github.com "
                                                     << true;
        QTest::newRow("empty: no mirror") << "node_mirror" << "" << true;
        QTest::newRow("blanks only") << "pypi_mirror" << "   " << true;
        QTest::newRow("plain http") << "npm_registry" << "http://127.0.0.1:4873" << true;
        QTest::newRow("no scheme") << "npm_registry" << "registry.example.test" << false;
        QTest::newRow("ftp") << "node_mirror" << "ftp://mirror.example.test/node" << false;
        QTest::newRow("script") << "github_proxy" << "javascript:alert(1)" << false;
        QTest::newRow("no host") << "pypi_mirror" << "https:///simple" << false;
        QTest::newRow("file") << "node_mirror" << "file:///etc" << false;
    }

    void source_rows() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        AdvancedPanel panel;
        panel.source_edit(to_std(key))->setText(text);
        panel.source_save_button(to_std(key))->click();
        // Each save shows exactly one dialog.
        const Dialogs::Record shown = only_record();
        if (accepted) {
            QCOMPARE(shown.kind, Dialogs::Kind::Information);
            QCOMPARE(shown.title, tr_("title_success"));
            QCOMPARE(shown.text, tr_("msg_saved_setting", {{"key", key}}));
            // The stored text is exactly what was typed, blanks included.
            QCOMPARE_JSON(Config::get_setting(to_std(key)), to_std(text));
            // Saved once, shown as saved from then on.
            AdvancedPanel reloaded;
            QCOMPARE(reloaded.source_edit(to_std(key))->text(), text);
        } else {
            QCOMPARE(shown.kind, Dialogs::Kind::Warning);
            QCOMPARE(shown.text, tr_("msg_invalid_source_url", {{"key", key}, {"value", text}}));
            // A rejected source leaves its key unset.
            QVERIFY(Config::get_setting(to_std(key)).is_null());
        }
    }

    void cleanups_data() {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("question_key");
        QTest::addColumn<QString>("success_key");
        QTest::newRow("dependencies") << int(Target::Dependencies) << "runtime" << true << "msg_confirm_clear_dependencies"
                                      << "msg_clear_dependencies_success";
        QTest::newRow("instances") << int(Target::Instances) << "instance" << true << "msg_confirm_clear_instances"
                                   << "msg_clear_instances_success";
        QTest::newRow("backups") << int(Target::Backups) << "backups" << true << "msg_confirm_clear_backups"
                                 << "msg_clear_backups_success";
        // The backups directory is absent beforehand; clearing still succeeds and makes it.
        QTest::newRow("backups never made") << int(Target::Backups) << "backups" << false << "msg_confirm_clear_backups"
                                            << "msg_clear_backups_success";
    }

    void cleanups() {
        QFETCH(int, target);
        QFETCH(QString, dir);
        QFETCH(bool, present);
        QFETCH(QString, question_key);
        QFETCH(QString, success_key);
        // The target travels as an int through the data table and is cast back here.
        const Target which = Target(target);
        const QString path = base_->file(dir);
        if (present) {
            write_file(path + "/one/deep/file.bin", "data");
            write_file(path + "/.hidden", "data");
            // The tree holds a nested file, a hidden one, and a file made read-only for its owner.
            QVERIFY(QFile::setPermissions(path + "/one/deep/file.bin", QFile::ReadOwner));
        }
        // These siblings lie outside the target and must survive.
        write_file(base_->file("logs/keep.log"), "log");
        write_file(base_->file("llama/keep.gguf"), "model");
        write_file(base_->file(".pnpm-store/keep"), "package");
        AdvancedPanel panel;

        // Only Yes goes on.
        Dialogs::push_answer(false);
        panel.cleanup_button(which)->click();
        const Dialogs::Record asked = only_record();
        QCOMPARE(asked.kind, Dialogs::Kind::Question);
        QCOMPARE(asked.title, tr_("title_confirm"));
        QCOMPARE(asked.text, tr_(question_key));
        QVERIFY(panel.cleanup_worker() == nullptr);
        QCOMPARE(QFileInfo::exists(path + "/one/deep/file.bin"), present);

        // While it runs the panel's buttons rest and a busy bar shows.
        Dialogs::push_answer(true);
        panel.cleanup_button(which)->click();
        // Right after the click the worker exists; it ends only once events run.
        QVERIFY(panel.cleanup_worker() != nullptr);
        QVERIFY(!panel.cleanup_progress()->isHidden());
        // Every button of the panel is disabled, not only this row's.
        for (QPushButton* button : panel.findChildren<QPushButton*>()) QVERIFY(!button->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(panel.cleanup_worker() == nullptr, 20000);
        const auto records = Dialogs::take_records();
        // The question and the success message.
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].kind, Dialogs::Kind::Information);
        QCOMPARE(records[1].title, tr_("title_success"));
        QCOMPARE(records[1].text, tr_(success_key));
        QVERIFY(panel.cleanup_progress()->isHidden());
        for (QPushButton* button : panel.findChildren<QPushButton*>()) QVERIFY(button->isEnabled());

        // Emptied and made again; nothing else touched.
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        for (const char* kept : {"logs/keep.log", "llama/keep.gguf", ".pnpm-store/keep"})
            QVERIFY(QFileInfo::exists(base_->file(kept)));
    }

    void clearing_instances_stops_their_gateways() {
        if (!NodeDist::available() || NodeDist::install_runtime().isEmpty()) QSKIP("no Node.js on this machine");
        const QString path = Config::get_instance_path("gw");
        file_ops::copy_tree(QStringLiteral(VINTRELL_FIXTURES_DIR "/release"), path);
        // The port is taken from a listening server and released before the gateway starts.
        QTcpServer probe;
        probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
        const quint16 port = probe.serverPort();
        probe.close();
        write_file(path + "/.env.local", "VINTRELL_PORT=" + QByteArray::number(port) + "\n");
        ProcessManager::start_instance("gw", path);
        // The gateway is already running when start_instance returns.
        QCOMPARE(ProcessManager::get_status("gw"), ProcessManager::STATUS_RUNNING);

        AdvancedPanel panel;
        run_cleanup(panel, Target::Instances);
        QCOMPARE(Dialogs::take_records().last().text, tr_("msg_clear_instances_success"));
        // Clearing the instances stops the running gateway before removing its directory.
        QVERIFY(!ProcessManager::has_running_instances());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QDir(Config::INSTANCES_DIR()).isEmpty());
    }

    void leftovers_are_named() {
        const QString pinned = Config::get_instance_path("stuck") + "/data/pinned.db";
        write_file(pinned, "in use");
        write_file(Config::get_instance_path("gone") + "/x", "x");
        // An immutable file cannot be removed, even by root.
        if (!chattr("+i", pinned)) QSKIP("cannot pin a file here (chattr +i)");
        AdvancedPanel panel;
        // Two Yes answers are queued: this one and the one run_cleanup pushes.
        Dialogs::push_answer(true);  // open the folder from the warning
        run_cleanup(panel, Target::Instances);
        // The pin is lifted at once so the base directory can be removed later.
        chattr("-i", pinned);
        const auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].kind, Dialogs::Kind::Warning);
        // The count is 1: only the pinned file is named, not the directories holding it (see
        // leftover_list_is_bounded).
        QCOMPARE(records[1].text, tr_("msg_clear_leftovers", {{"path", QDir::toNativeSeparators(Config::INSTANCES_DIR())},
                                                              {"count", 1},
                                                              {"paths", QDir::toNativeSeparators(pinned)}}));
        // exchange both reads and empties opened_.
        QCOMPARE(std::exchange(opened_, {}), QList<QUrl>{QUrl::fromLocalFile(Config::INSTANCES_DIR())});
        QVERIFY(!QFileInfo::exists(Config::get_instance_path("gone")));
    }

    void leftover_list_is_bounded() {
        const QString root = base_->file("many");
        for (int i = 0; i < 8; ++i) write_file(root + QStringLiteral("/d%1/f").arg(i), "x");
        QVERIFY(QDir().mkpath(root + "/empty"));
        int total = 0;
        const QStringList named = CleanupWorker::leftovers(root, 5, &total);
        // Eight files plus the empty directory make 9, while only 5 are named.
        QCOMPARE(total, 9);  // eight files and the empty directory, not the directories holding files
        QCOMPARE(named.size(), 5);
    }

    void failed_cleanup_is_reported() {
        // A pinned file where the backups directory belongs: it stays, and no directory can be made.
        const QString path = base_->file("backups");
        write_file(path, "not a directory");
        if (!chattr("+i", path)) QSKIP("cannot pin a file here (chattr +i)");
        AdvancedPanel panel;
        run_cleanup(panel, Target::Backups);
        chattr("-i", path);
        const Dialogs::Record failed = Dialogs::take_records().last();
        QCOMPARE(failed.kind, Dialogs::Kind::Critical);
        QCOMPARE(failed.title, tr_("title_error"));
        // The prefix before the error placeholder is compared, as the error text varies.
        QVERIFY2(failed.text.startsWith(tr_("msg_operation_failed").section('{', 0, 0)), qPrintable(failed.text));
    }
};

// QTEST_MAIN creates the QApplication the widgets need.
QTEST_MAIN(AdvancedPanelTest)
#include "test_advanced_panel.moc"
