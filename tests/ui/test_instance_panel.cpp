/*
 * Drives the instance panel in a GUI test. It covers listing instance directories, making rows
 * lazily as they scroll into view, and the create, update, delete and backup flows. Every question
 * the panel asks goes through Dialogs: answers are pushed before the call that asks, and the kind,
 * title and text of what was shown are read back afterwards. Opened URLs are caught by a recording
 * desktop opener, and sibling panels come from a FakeWindow lookup. init gives each test a fresh
 * TempBase, English texts and empty dialog and opener state, and cleanup stops every instance
 * before the base is removed. Long tasks are awaited with the QTRY macros, which keep the event
 * loop running.
 */
#include "core/archive/backup_archive.h"
#include "core/platform/file_ops.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "fixtures/node_dist.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/focus_order.h"
#include "ui/i18n.h"
#include "ui/panel.h"
#include "ui/panels/backup_workers.h"
#include "ui/panels/instance_panel.h"
#include "ui/panels/instance_row.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace vintrell;
using vintrell::test::chattr;
using vintrell::test::free_port;
using vintrell::test::NodeDist;
using vintrell::test::only_record;
using vintrell::test::make_release_instance;
using vintrell::test::read_file;
using vintrell::test::set_fixture_switch;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

// The fixture release tree. install_release copies it into the runtime directory as an installed
// release.
const QString kRelease = QStringLiteral(VINTRELL_FIXTURES_DIR "/release");

// Stands in for the desktop: records what the panel asks it to open, and opens or fails as told.
struct FakeDesktop {
    // Filled by the opener hook that initTestCase installs. works decides whether the hook reports
    // that it opened the URL. init resets both fields in place with desktop_ = {}, so the members
    // handed over in initTestCase keep their addresses.
    QList<QUrl> urls;
    bool works = true;
};

// A log panel as the window may have one: it shows the log of the instance it is given.
class StubLogPanel : public Panel {
    Q_OBJECT
public:
    // The instance name the panel last asked this log panel to show, through the select_instance
    // slot.
    QString selected;
public Q_SLOTS:
    void select_instance(const QString& name) { selected = name; }
};

// The window's side of a panel: its siblings by name and the panel shown.
struct FakeWindow {
    // Looked up by name through set_panel_lookup. QMap::value gives nullptr for a name not
    // inserted, which is how a window without that panel is modelled.
    QMap<QString, Panel*> panels;
    // The last panel name passed to navigate_to_panel. It stays empty if the panel never
    // navigates.
    QString shown;
    void attach(Panel& panel) {
        panel.set_panel_lookup([this](const QString& name) { return panels.value(name); });
        QObject::connect(&panel, &Panel::navigate_to_panel, [this](const QString& name) { shown = name; });
    }
};

// The instances the list shows, in its order; their rows are made only as they come into view.
QStringList row_names(const InstancePanel& panel) {
    QStringList out;
    // Reads names from the list items rather than from rows, so items whose row is not made yet
    // still count.
    for (int i = 0; i < panel.instance_list()->count(); ++i) out << InstancePanel::name_of(panel.instance_list()->item(i));
    return out;
}

// panel.row makes a row on demand for an item out of view, as the lazy-row test shows. It gives
// nullptr for a name the list does not hold.
InstanceRow* row_of(const InstancePanel& panel, const QString& name) { return panel.row(name); }

void make_executable(const QString& path, const QByteArray& content) {
    write_file(path, content);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The enabled row actions of a row, e.g. {"btn_open_folder", "btn_cli_launcher"}.
QStringList enabled_actions(const InstanceRow* row) {
    QStringList out;
    // Follows the order of button_keys, so lists compared against this result must use that order.
    for (const QString& key : InstanceRow::button_keys())
        if (row->button(key)->isEnabled()) out << key;
    return out;
}

}  // namespace

class InstancePanelTest : public QObject {
    Q_OBJECT

private:
    // Made anew in init and reset in cleanup, so every test has its own base directory and
    // settings.
    std::unique_ptr<TempBase> base_;
    FakeDesktop desktop_;

    // Tests that really run Node need both a Node distribution and an installed runtime, and skip
    // otherwise.
    bool have_node() { return NodeDist::available() && !NodeDist::install_runtime().isEmpty(); }
    // A Node.js runtime whose pnpm prints `lines` numbered lines, waits until `gate` exists,
    // then fails: a creation that takes as long as the test wants and fails with a log.
    void install_stalling_node(const QString& gate, int lines) {
        const QString dir = Config::BASE_DIR() + "/runtime/node-22.22.1";
        write_file(dir + "/install_info.json", R"({"version": "22.22.1"})");
        make_executable(dir + "/bin/node", "#!/bin/sh\nexit 0\n");
        make_executable(dir + "/bin/pnpm", "#!/bin/sh\n"
                                           "i=1\n"
                                           "while [ $i -le " + QByteArray::number(lines) + " ]; do echo \"pnpm line $i\"; i=$((i+1)); done\n"
                                           "while [ ! -e '" + gate.toUtf8() + "' ]; do sleep 0.05; done\n"
                                           "echo 'ERR_PNPM_SOMETHING went wrong' >&2\n"
                                           "exit 1\n");
    }
    void install_release(const QString& version = QStringLiteral("2026.3.2")) {
        const QString dir = Config::BASE_DIR() + "/runtime/vintrell-" + version;
        // Copies the fixture release under runtime/vintrell-<version> and writes install_info with
        // the same version string.
        file_ops::copy_tree(kRelease, dir);
        write_file(dir + "/install_info.json", "{\"version\": \"" + version.toUtf8() + "\"}");
    }

private Q_SLOTS:
    void initTestCase() {
        vintrell::test::prepare_gui_test();
        // Installed once for the whole case. Each test starts from cleared url and works fields
        // through init.
        vintrell::test::record_opened_urls(desktop_.urls, desktop_.works);
    }

    void cleanupTestCase() {
        // An empty opener removes the recording hook after the last test.
        DesktopServices::set_opener_for_tests({});
    }

    void init() {
        base_ = std::make_unique<TempBase>();
        // Tests compare against English texts such as "Ready" and "Beta (Stopped)", so each test
        // starts in en.
        i18n().set_language(QStringLiteral("en"));
        // Drops answers left unused and records kept from the previous test.
        Dialogs::clear();
        desktop_ = {};
    }

    void cleanup() {
        // Stops instances a test started while their directories still exist, before the TempBase
        // is removed.
        ProcessManager::stop_all_instances();
        base_.reset();
    }

    void form_encoding_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("encoded");
        // Letters, digits, '-', '_', '.' and '~' pass unchanged. A space becomes '+', and every
        // other byte is percent-encoded in upper-case hex. Non-ASCII text is first turned into
        // UTF-8, so "é" becomes %C3%A9.
        QTest::newRow("url-safe token unchanged") << "Abc-123_xyz" << "Abc-123_xyz";
        QTest::newRow("plus and slash") << "a+b/c" << "a%2Bb%2Fc";
        QTest::newRow("space, tilde, dot") << "a b~c.d" << "a+b~c.d";
        QTest::newRow("reserved characters") << "=&#%?" << "%3D%26%23%25%3F";
        QTest::newRow("non-ascii as utf-8 bytes") << QStringLiteral("é令") << "%C3%A9%E4%BB%A4";
        QTest::newRow("empty") << "" << "";
    }

    void form_encoding() {
        QFETCH(QString, token);
        QFETCH(QString, encoded);
        QCOMPARE(InstancePanel::form_encode(token), encoded);
        QCOMPARE(InstancePanel::webui_url(18789, token), "http://127.0.0.1:18789/#token=" + encoded);
    }

    void lists_directories_in_case_blind_order() {
        // Removes the instances directory altogether, so the first panel must come up empty
        // without complaint.
        QDir(Config::INSTANCES_DIR()).removeRecursively();
        {
            InstancePanel panel;
            QCOMPARE(panel.instance_list()->count(), 0);
            QCOMPARE(panel.status_label()->text(), QStringLiteral("Ready"));
            // The list refreshes every 2000 ms by default. Tests that need faster rebuilds shorten
            // this to 50 ms.
            QCOMPARE(panel.refresh_timer()->interval(), 2000);
            QVERIFY(panel.refresh_timer()->isActive());
            for (QProgressBar* bar : {panel.update_progress(), panel.delete_progress(), panel.backup_progress()})
                QVERIFY(bar->isHidden());
            QCOMPARE(panel.backup_progress()->format(), tr_("progress_backup_creating"));
        }
        // The directories are created out of order. The expected order ignores case (alpha, Beta,
        // gamma), and the plain file is not listed.
        for (const char* name : {"gamma", "Beta", "alpha"}) QVERIFY(QDir().mkpath(Config::get_instance_path(name)));
        write_file(Config::get_instance_path("a_plain_file"), "not an instance");
        InstancePanel panel;
        QCOMPARE(row_names(panel), (QStringList{"alpha", "Beta", "gamma"}));
        QVERIFY(Dialogs::records().isEmpty());

        InstanceRow* row = row_of(panel, "Beta");
        QCOMPARE(row->label()->text(), QStringLiteral("Beta (Stopped)"));
        const QMargins margins = row->layout()->contentsMargins();
        // Rows use fixed margins of 8 px on the sides and 4 px at the top and bottom.
        QCOMPARE(margins, QMargins(8, 4, 8, 4));
        QStringList order;
        auto* layout = qobject_cast<QHBoxLayout*>(row->layout());
        for (int i = 0; i < layout->count(); ++i)
            if (auto* b = qobject_cast<QPushButton*>(layout->itemAt(i)->widget())) order << b->objectName();
        // The row's buttons sit in the layout in the same order as button_keys.
        QCOMPARE(order, InstanceRow::button_keys());
        QVERIFY(row->button("btn_start")->isEnabled());
        QVERIFY(!row->button("btn_stop")->isEnabled());
        QVERIFY(row->button("btn_update_version")->isEnabled());
        QCOMPARE(row->button("btn_cli_launcher")->text(), tr_("btn_cli_launcher"));
        // A row asks for its height and no more than its least width (a long name is shortened).
        QCOMPARE(panel.instance_list()->item(1)->sizeHint(), QSize(row->minimumSizeHint().width(), row->sizeHint().height()));

        // The timer picks up what appears on disk, and leaves unchanged rows in place.
        panel.refresh_timer()->setInterval(50);
        QVERIFY(QDir().mkpath(Config::get_instance_path("delta")));
        // Polls until a timer refresh has picked up the new directory, placed in order between
        // Beta and gamma.
        QTRY_COMPARE_WITH_TIMEOUT(row_names(panel), (QStringList{"alpha", "Beta", "delta", "gamma"}), vintrell::test::kWaitMs);
        const InstanceRow* kept = row_of(panel, "alpha");
        // Leaves time for several 50 ms refreshes. The alpha row must still be the very same
        // widget afterwards, so refreshes update rows rather than rebuild them.
        QTest::qWait(300);
        QCOMPARE(row_of(panel, "alpha"), kept);
        // A refresh by hand reads everything again, and still updates rows in place.
        panel.refresh_button()->click();
        QCOMPARE(row_of(panel, "alpha"), kept);
    }

    // A long list makes the rows of what is in view (and one row beyond), makes the others
    // as they are scrolled or tabbed to, and keeps every row once made.
    void makes_rows_as_they_come_into_view() {
        // Forty items cannot all fit in a 400 px high window, so only part of them get rows at
        // first.
        constexpr int kCount = 40;
        for (int i = 0; i < kCount; ++i)
            QVERIFY(QDir().mkpath(Config::get_instance_path(QStringLiteral("inst-%1").arg(i, 2, 10, QLatin1Char('0')))));
        InstancePanel panel;
        panel.resize(900, 400);
        panel.show();
        panel.activateWindow();
        // Focus moves further down only work in an active window.
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        QListWidget* list = panel.instance_list();
        QCOMPARE(list->count(), kCount);
        QCOMPARE(row_names(panel).first(), QStringLiteral("inst-00"));

        // Indices of items that have an item widget, that is, whose row has been made.
        const auto made = [list] {
            QList<int> out;
            for (int i = 0; i < list->count(); ++i)
                if (list->itemWidget(list->item(i)) != nullptr) out << i;
            return out;
        };
        // Every item in view has its row, and every item the size of a row.
        const auto check_view = [list] {
            for (int i = 0; i < list->count(); ++i) {
                QCOMPARE(list->item(i)->sizeHint(), list->item(0)->sizeHint());
                if (list->visualItemRect(list->item(i)).intersects(list->viewport()->rect()))
                    QVERIFY2(list->itemWidget(list->item(i)) != nullptr, qPrintable(QString::number(i)));
            }
        };
        check_view();
        const QList<int> first = made();
        // More than one row is in view, but fewer than half of the forty are made.
        QVERIFY(first.size() > 1 && first.size() < kCount / 2);

        list->scrollToBottom();
        check_view();
        // Scrolling to the bottom made the last row.
        auto* last = qobject_cast<InstanceRow*>(list->itemWidget(list->item(kCount - 1)));
        QVERIFY(last != nullptr);
        QCOMPARE(last->name(), QStringLiteral("inst-39"));
        // Rows in the middle, never scrolled past, are still not made.
        QVERIFY(made().size() < kCount);
        list->scrollToTop();
        // Scrolling back keeps the last row as the same widget, so made rows are never thrown
        // away.
        QCOMPARE(list->itemWidget(list->item(kCount - 1)), last);

        // A row asked for out of view is made with its instance's state.
        QVERIFY(list->itemWidget(list->item(20)) == nullptr);
        QCOMPARE(panel.row("inst-20")->label()->text(), QStringLiteral("inst-20 (Stopped)"));
        QCOMPARE(list->itemWidget(list->item(20)), panel.row("inst-20"));

        // Tab goes on from row to row, and the list scrolls along with the focus.
        panel.row("inst-00")->restart_box()->setFocus(Qt::TabFocusReason);
        QString reached;
        // The 200-step bound makes a broken focus chain fail the test instead of looping forever.
        for (int step = 0; step < 200 && reached != QStringLiteral("inst-12"); ++step) {
            QVERIFY(focus_order::move_focus(&panel, true));
            QWidget* focus = QApplication::focusWidget();
            // The focused widget's parent must be a row, so each Tab step stays within the rows.
            auto* row = focus != nullptr ? qobject_cast<InstanceRow*>(focus->parentWidget()) : nullptr;
            QVERIFY2(row != nullptr, focus != nullptr ? qPrintable(focus->objectName()) : "no focus");
            // Each focused row lies wholly inside the viewport, which means the list scrolled to
            // follow the focus.
            QVERIFY(list->viewport()->rect().contains(row->geometry()));
            reached = row->name();
        }
        // inst-12 lies beyond the first view, so reaching it shows Tab carried on into rows made
        // on the way.
        QCOMPARE(reached, QStringLiteral("inst-12"));
    }

    void create_is_refused_data() {
        QTest::addColumn<bool>("node");
        QTest::addColumn<bool>("release");
        QTest::addColumn<QVariantList>("answers");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<QString>("title_key");
        QTest::addColumn<QString>("text");

        // The dialog count covers every box shown. A warning alone when dependencies are missing,
        // the name prompt alone when it gets no answer or an empty one, and prompt plus error for
        // a bad or taken name. With no answer queued, a prompt counts as cancelled.
        QTest::newRow("nothing installed") << false << false << QVariantList{} << 1 << "title_warning"
                                           << tr_("msg_create_missing_dependencies", {{"deps", "- Node.js\n- Vintrell"}});
        QTest::newRow("no release") << true << false << QVariantList{} << 1 << "title_warning"
                                    << tr_("msg_create_missing_dependencies", {{"deps", "- Vintrell"}});
        QTest::newRow("name cancelled") << true << true << QVariantList{} << 1 << "" << "";
        QTest::newRow("empty name") << true << true << QVariantList{""} << 1 << "" << "";
        QTest::newRow("name with a slash") << true << true << QVariantList{"a/b"} << 2 << "title_error"
                                           << "Invalid instance name: a/b";
        QTest::newRow("dot-dot") << true << true << QVariantList{".."} << 2 << "title_error"
                                 << "Invalid instance name: ..";
        QTest::newRow("a file of that name") << true << true << QVariantList{"taken"} << 2 << "title_error"
                                             << tr_("error_instance_exists");
        // "fine" passes the name check, and the port prompt that follows has no answer queued, so
        // it is cancelled.
        QTest::newRow("port cancelled") << true << true << QVariantList{"fine"} << 2 << "" << "";
#ifndef Q_OS_WIN
        // On platforms other than Windows, a name of only blanks gets past the name check and
        // reaches the port question.
        QTest::newRow("blanks only reach the port question") << true << true << QVariantList{"   "} << 2 << "" << "";
#endif
    }

    void create_is_refused() {
        QFETCH(bool, node);
        QFETCH(bool, release);
        QFETCH(QVariantList, answers);
        QFETCH(int, dialogs);
        QFETCH(QString, title_key);
        QFETCH(QString, text);
        // Rows with node set need a real Node runtime to get past the dependency check.
        if (node && !have_node()) QSKIP("no Node.js on this machine");
        if (release) install_release();
        // A plain file called "taken" makes that name collide. The last check shows nothing else
        // was created.
        write_file(Config::get_instance_path("taken"), "a plain file");
        InstancePanel panel;
        for (const QVariant& a : answers) Dialogs::push_answer(a);
        panel.create_button()->click();

        const auto records = Dialogs::take_records();
        QCOMPARE(records.size(), dialogs);
        // An empty title key means the last box was a prompt: the cancelled name prompt when there
        // is one record, the port prompt when there are two.
        if (!title_key.isEmpty()) {
            QCOMPARE(records.last().kind, Dialogs::Kind::Warning);
            QCOMPARE(records.last().title, tr_(title_key));
            QCOMPARE(records.last().text, text);
        } else if (dialogs == 2) {
            QCOMPARE(records.last().kind, Dialogs::Kind::Integer);
            QCOMPARE(records.last().title, tr_("dialog_new_instance"));
            QCOMPARE(records.last().text, tr_("dialog_enter_port"));
        }
        // Whatever the refusal, no worker runs, creation can be asked for again, and the status is
        // back to ready.
        QVERIFY(panel.worker() == nullptr);
        QVERIFY(panel.create_button()->isEnabled());
        QCOMPARE(panel.status_label()->text(), tr_("status_ready"));
        QCOMPARE(QDir(Config::INSTANCES_DIR()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"taken"});
    }

    // While the creation runs, the new instance has its row from the start, saying so, with
    // start, update and delete disabled. Its failure shows the log's last lines, and the
    // box leads to the log: on the log panel when the window has one, else the file itself.
    void creation_row_and_its_log_data() {
        QTest::addColumn<bool>("log_panel");
        QTest::addColumn<int>("lines");
        QTest::newRow("long log, log panel") << true << 40;
        QTest::newRow("long log, no log panel") << false << 40;
        QTest::newRow("short log") << false << 3;
    }

    void creation_row_and_its_log() {
#ifndef Q_OS_UNIX
        QSKIP("the stand-in pnpm is a shell script");
#endif
        QFETCH(bool, log_panel);
        QFETCH(int, lines);
        const QString gate = Config::BASE_DIR() + "/gate";
        install_stalling_node(gate, lines);
        install_release();
        QVERIFY(QDir().mkpath(Config::get_instance_path("other")));
        InstancePanel panel;
        FakeWindow window;
        StubLogPanel logs;
        if (log_panel) window.panels.insert("logs", &logs);
        window.attach(panel);
        // Fast refreshes make the list rebuild many times while the creation runs.
        panel.refresh_timer()->setInterval(50);

        // The name and then the port, in the order the panel asks for them.
        Dialogs::push_answer(QStringLiteral("fresh"));
        Dialogs::push_answer(18790);
        panel.create_button()->click();
        QCOMPARE(panel.task(), InstanceRow::Task::Creating);
        const QStringList idle_actions{"btn_open_folder", "btn_cli_launcher"};
        // Returns an empty string when the rows look right, otherwise a description of the first
        // mismatch, so that QCOMPARE prints what went wrong.
        auto check_busy_row = [&] {
            const InstanceRow* row = row_of(panel, "fresh");
            if (row == nullptr) return QStringLiteral("no row");
            if (row->label()->text() != "fresh (" + tr_("status_creating") + ")") return row->label()->text();
            if (enabled_actions(row) != idle_actions) return enabled_actions(row).join(',');
            // Only the row being created is locked. Other rows can still be started.
            if (!row_of(panel, "other")->button("btn_start")->isEnabled()) return QStringLiteral("other row busy");
            return QString();
        };
        QCOMPARE(check_busy_row(), QString());  // at once, before the directory is there
        // Over the timer's rebuilds, with the directory and its log growing.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Config::get_log_file("fresh")) &&
                                     read_file(Config::get_log_file("fresh")).contains("pnpm line " + QByteArray::number(lines)),
                                 20000);
        QVERIFY(QFileInfo::exists(Config::get_instance_path("fresh")));
        // Lets several 50 ms rebuilds run while the directory exists.
        QTest::qWait(200);
        QCOMPARE(check_busy_row(), QString());
        // A click that was on its way when the row turned busy starts nothing.
        Q_EMIT row_of(panel, "fresh")->action_requested("btn_start", "fresh");
        QTest::qWait(50);
        QCOMPARE(ProcessManager::get_status("fresh"), QStringLiteral("Stopped"));

        // Clears earlier records so that only the error box is read below. Its answer is queued
        // before the gate releases the failure.
        Dialogs::take_records();
        Dialogs::push_answer(true);  // open the log from the error box
        write_file(gate, "");
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() == nullptr, 20000);
        QCOMPARE(panel.task(), InstanceRow::Task::None);
        // A failed creation removes the new instance, so its row goes too.
        QVERIFY(row_of(panel, "fresh") == nullptr);

        const Dialogs::Record shown = only_record();
        QCOMPARE(shown.kind, Dialogs::Kind::Critical);
        QCOMPARE(shown.title, tr_("title_error"));
        // Rebuilds the tail the box should show: the log's last CREATE_LOG_LINES lines, without
        // the trailing empty line or leading blank lines.
        QStringList log = QString::fromUtf8(read_file(Config::get_log_file("fresh"))).split('\n');
        if (log.last().isEmpty()) log.removeLast();
        QStringList tail = log.mid(qMax(0, log.size() - InstancePanel::CREATE_LOG_LINES));
        while (tail.first().isEmpty()) tail.removeFirst();
        QCOMPARE(shown.detail.split('\n'), tail);
        QVERIFY2(shown.detail.contains("ERR_PNPM_SOMETHING went wrong"), qPrintable(shown.detail));
        // The log ends with a line starting "Installation failed: ", written after pnpm's own
        // error output.
        QVERIFY(tail.last().startsWith("Installation failed: "));
        if (lines > InstancePanel::CREATE_LOG_LINES) QCOMPARE(tail.size(), InstancePanel::CREATE_LOG_LINES);
        // The text starts with the creation error and ends with the note about the log tail. The
        // note gives the tail's line count and the log path in native separators.
        QVERIFY2(shown.text.startsWith(tr_("msg_create_error", {{"name", "fresh"}, {"error", ""}})), qPrintable(shown.text));
        QVERIFY(shown.text.endsWith(tr_("msg_create_log_tail", {{"count", tail.size()},
                                                               {"path", QDir::toNativeSeparators(Config::get_log_file("fresh"))}})));
        // With a log panel, the box's answer switches to "logs" and selects the instance there,
        // and nothing goes to the desktop. Without one, the log file itself is handed to the
        // opener.
        if (log_panel) {
            QCOMPARE(window.shown, QStringLiteral("logs"));
            QCOMPARE(logs.selected, QStringLiteral("fresh"));
            QVERIFY(desktop_.urls.isEmpty());
        } else {
            QCOMPARE(window.shown, QString());
            QCOMPARE(desktop_.urls, QList<QUrl>{QUrl::fromLocalFile(Config::get_log_file("fresh"))});
        }
    }

    // Update and deletion mark their row the same way while they run.
    void rows_of_running_tasks_data() {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QVariantList>("answers");
        QTest::addColumn<QString>("text_key");
        QTest::addColumn<QStringList>("enabled");
        const QStringList all_but_stop{"btn_open_folder", "btn_cli_launcher"};
        // "update" with the backup declined runs the update at once. The next row accepts the
        // backup, so the backup worker runs first. Deletion leaves only the CLI launcher enabled.
        QTest::newRow("update") << "update" << QVariantList{true, false} << "status_updating" << all_but_stop;
        QTest::newRow("backup, then update") << "update" << QVariantList{true, true} << "status_updating" << all_but_stop;
        QTest::newRow("delete") << "delete" << QVariantList{true} << "status_deleting"
                                << QStringList{"btn_cli_launcher"};
    }

    void rows_of_running_tasks() {
        QFETCH(QString, task);
        QFETCH(QVariantList, answers);
        QFETCH(QString, text_key);
        QFETCH(QStringList, enabled);
        make_release_instance("busy");
        make_release_instance("calm");
        InstancePanel panel;
        for (const QVariant& a : answers) Dialogs::push_answer(a);
        if (task == "update") panel.update_instance("busy");
        else panel.delete_instance("busy");
        // The task has started; its end can only arrive through the event loop.
        QVERIFY(panel.worker() != nullptr || panel.backup_worker() != nullptr);
        const InstanceRow* row = row_of(panel, "busy");
        QVERIFY(row != nullptr);
        QCOMPARE(row->label()->text(), "busy (" + tr_(text_key) + ")");
        QCOMPARE(enabled_actions(row), enabled);
        // The other instance's row is unaffected and can still be deleted.
        QVERIFY(row_of(panel, "calm")->button("btn_delete")->isEnabled());
        // A rebuild from the disk (here for a language change) keeps the row and its mark,
        // also once the deletion has removed the directory.
        if (task == "delete") {
            // Without the event loop, so that the end of the task is not taken in yet.
            QElapsedTimer clock;
            // Polls without processing events, for up to 10 s, until the directory is gone. The
            // worker's finish then stays unprocessed while the rebuild below runs.
            clock.start();
            while (QFileInfo::exists(Config::get_instance_path("busy")) && clock.elapsed() < 10000) QThread::msleep(10);
            QVERIFY(!QFileInfo::exists(Config::get_instance_path("busy")));
        }
        // A language change followed by update_ui_texts rebuilds the list from disk. The busy row
        // must survive it with its mark in the new language.
        i18n().set_language("zh");
        panel.update_ui_texts();
        QVERIFY(row_of(panel, "busy") != nullptr);
        QCOMPARE(row_of(panel, "busy")->label()->text(), "busy (" + tr_(text_key) + ")");
        i18n().set_language("en");

        // The tasks' ends are only taken in through the event loop, which the QTRY macro keeps
        // running.
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() == nullptr && panel.backup_worker() == nullptr, 20000);
        QCOMPARE(panel.task(), InstanceRow::Task::None);
        if (task == "update") {
            QCOMPARE(row_of(panel, "busy")->label()->text(), "busy (" + tr_("status_stopped") + ")");
            // All but stop and the web UI, which wait for a running gateway.
            QCOMPARE(enabled_actions(row_of(panel, "busy")).size(), InstanceRow::button_keys().size() - 2);
        } else {
            // A completed deletion leaves no row.
            QVERIFY(row_of(panel, "busy") == nullptr);
        }
    }

    // The warning about missing dependencies leads to where they are installed: the
    // guided set-up when the window has it, the dependency page otherwise.
    void missing_dependencies_lead_to_their_panel_data() {
        QTest::addColumn<bool>("onboarding");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<QString>("button_key");
        QTest::addColumn<QString>("shown");
        // pressed false models closing the warning without using its button, so no panel is shown.
        QTest::newRow("dependency page") << false << true << "btn_open_dependencies" << "dependencies";
        QTest::newRow("guided set-up") << true << true << "btn_open_onboarding" << "onboard";
        QTest::newRow("closed") << true << false << "btn_open_onboarding" << "";
    }

    void missing_dependencies_lead_to_their_panel() {
        QFETCH(bool, onboarding);
        QFETCH(bool, pressed);
        QFETCH(QString, button_key);
        QFETCH(QString, shown);
        InstancePanel panel;
        FakeWindow window;
        // A plain Panel registered as "onboard" stands for the guided set-up.
        Panel onboard;
        if (onboarding) window.panels.insert("onboard", &onboard);
        window.attach(panel);
        // The one answer is for the warning's button.
        Dialogs::push_answer(pressed);
        panel.create_button()->click();
        const Dialogs::Record warning = only_record();
        QCOMPARE(warning.kind, Dialogs::Kind::Warning);
        QCOMPARE(warning.text, tr_("msg_create_missing_dependencies", {{"deps", "- Node.js\n- Vintrell"}}));
        // The record's detail carries the label of the button the warning offers.
        QCOMPARE(warning.detail, tr_(button_key));
        QCOMPARE(window.shown, shown);
        QVERIFY(panel.worker() == nullptr);
    }

    void failed_creation_is_shown_and_leaves_nothing() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        install_release();
        // A release that no Node.js of the catalogue can run fails right after the copy.
        write_file(Config::BASE_DIR() + "/runtime/vintrell-2026.3.2/package.json",
                   R"({"name": "vintrell", "engines": {"node": ">=99.0.0"}})");
        InstancePanel panel;
        Dialogs::push_answer(QStringLiteral("doomed"));
        Dialogs::push_answer(18790);
        panel.create_button()->click();
        // Right after the click the worker exists and creation is disabled.
        QVERIFY(panel.worker() != nullptr);
        QVERIFY(!panel.create_button()->isEnabled());
        QCOMPARE(panel.status_label()->text(), tr_("msg_creating_instance", {{"name", "doomed"}}));
        // A second creation meanwhile is refused.
        Dialogs::take_records();
        // Called directly while the worker runs: the busy message comes instead of the name
        // prompt.
        panel.create_instance();
        QCOMPARE(only_record().text, tr_("msg_instance_task_busy"));

        // Allows time for the release to be copied before the version check fails.
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() == nullptr, 30000);
        const Dialogs::Record shown = only_record();
        QCOMPARE(shown.kind, Dialogs::Kind::Critical);
        QCOMPARE(shown.title, tr_("title_error"));
        QVERIFY2(shown.text.startsWith(tr_("msg_create_error", {{"name", "doomed"}, {"error", ""}})), qPrintable(shown.text));
        // The error is the runtime selection's message about the required Node version.
        QVERIFY2(shown.text.contains("No available Node runtime satisfies >= 99.0.0"), qPrintable(shown.text));
        QCOMPARE(panel.status_label()->text(), tr_("msg_create_failed"));
        QVERIFY(panel.create_button()->isEnabled());
        // The failure removes the half-made directory and leaves no row.
        QVERIFY(!QFileInfo::exists(Config::get_instance_path("doomed")));
        QVERIFY(row_names(panel).isEmpty());
    }

    // The opener's answer decides what the panel says; the token never stands on the
    // status line, and when nothing opened the user gets the address or path to copy.
    void opens_web_ui_and_data_folder_data() {
        QTest::addColumn<bool>("works");
        QTest::newRow("the desktop opens them") << true;
        QTest::newRow("no browser, no file manager") << false;
    }

    void opens_web_ui_and_data_folder() {
        QFETCH(bool, works);
        desktop_.works = works;
        const QString path = Config::get_instance_path("web");
        // The token holds '+' and '/', which form encoding turns into %2B and %2F in the expected
        // URL.
        write_file(path + "/.env.local", "VINTRELL_PORT=19123\nVINTRELL_GATEWAY_TOKEN=ab+c/d_e-f\n");
        InstancePanel panel;
        // The row offers it only while the gateway answers; the panel opens it regardless.
        QVERIFY(!row_of(panel, "web")->button("btn_open_webui")->isEnabled());
        panel.open_webui("web");
        // The opener may be reached after the call returns, hence the polling.
        QTRY_COMPARE_WITH_TIMEOUT(desktop_.urls.size(), 1, vintrell::test::kWaitMs);
        const QString url = "http://127.0.0.1:19123/#token=ab%2Bc%2Fd_e-f";
        // FullyEncoded keeps the percent escapes in the form they were sent.
        QCOMPARE(desktop_.urls.first().toString(QUrl::FullyEncoded), url);
        const QString status = panel.status_label()->text();
        // Neither the raw nor the encoded token may appear in the status line.
        QVERIFY2(!status.contains("ab%2Bc") && !status.contains("ab+c"), qPrintable(status));
        if (works) {
            // The status shows the address with four bullet characters in place of the token.
            QCOMPARE(status, tr_("msg_open_webui", {{"name", "web"}, {"url", "http://127.0.0.1:19123/#token=\u2022\u2022\u2022\u2022"}}));
            QVERIFY(Dialogs::records().isEmpty());
        } else {
            QCOMPARE(status, tr_("msg_open_webui_failed", {{"name", "web"}}));
            const Dialogs::Record shown = only_record();
            QCOMPARE(shown.kind, Dialogs::Kind::Warning);
            QCOMPARE(shown.text, tr_("msg_open_url_failed"));
            QCOMPARE(shown.detail, url);
        }

        // .vintrell does not exist beforehand. Opening the data folder creates it before handing
        // it to the opener.
        QVERIFY(!QFileInfo::exists(path + "/.vintrell"));
        row_of(panel, "web")->button("btn_open_folder")->click();
        QTRY_COMPARE_WITH_TIMEOUT(desktop_.urls.size(), 2, vintrell::test::kWaitMs);
        QVERIFY(QFileInfo(path + "/.vintrell").isDir());
        QCOMPARE(desktop_.urls.last(), QUrl::fromLocalFile(path + "/.vintrell"));
        const Fields fields{{"name", "web"}, {"path", QDir::toNativeSeparators(path + "/.vintrell")}};
        // The status message depends on whether the opener reported success.
        QCOMPARE(panel.status_label()->text(), tr_(works ? "msg_open_folder" : "msg_open_folder_failed", fields));
        if (works) {
            QVERIFY(Dialogs::records().isEmpty());
        } else {
            const Dialogs::Record shown = only_record();
            QCOMPARE(shown.kind, Dialogs::Kind::Warning);
            QCOMPARE(shown.text, tr_("msg_open_path_failed"));
            QCOMPARE(shown.detail, QDir::toNativeSeparators(path + "/.vintrell"));
        }
    }

    void token_masking_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        // A non-empty token becomes four bullets. An empty token, or an address without a
        // fragment, is left unchanged.
        QTest::newRow("token") << "http://127.0.0.1:1/#token=abc" << "http://127.0.0.1:1/#token=\u2022\u2022\u2022\u2022";
        QTest::newRow("no token") << "http://127.0.0.1:1/#token=" << "http://127.0.0.1:1/#token=";
        QTest::newRow("no fragment") << "http://127.0.0.1:1/" << "http://127.0.0.1:1/";
    }

    void token_masking() {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(InstancePanel::masked_url(url), shown);
    }

    void terminal_failure_is_shown() {
        InstancePanel panel;
        // "missing" has no directory, so launching its terminal fails with a critical box that
        // names the path.
        panel.launch_instance_cli("missing");
        const Dialogs::Record shown = only_record();
        QCOMPARE(shown.kind, Dialogs::Kind::Critical);
        QCOMPARE(shown.text, tr_("msg_cli_launch_failed",
                                 {{"error", "Instance directory not found: " + Config::get_instance_path("missing")}}));
    }

    void update_questions_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QVariantList>("answers");
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("starts");
        // A running instance is refused before any confirmation. A declined confirmation shows one
        // box. An accepted one followed by a declined backup shows two and starts the update.
        QTest::newRow("running instance refused first") << true << QVariantList{} << 1 << false;
        QTest::newRow("confirmation declined") << false << QVariantList{false} << 1 << false;
        QTest::newRow("no backup: update at once") << false << QVariantList{true, false} << 2 << true;
    }

    void update_questions() {
        QFETCH(bool, running);
        QFETCH(QVariantList, answers);
        QFETCH(int, records);
        QFETCH(bool, starts);
        if (running && !have_node()) QSKIP("no Node.js on this machine");
        make_release_instance("up");
        // Starts the real instance for the running row.
        if (running) ProcessManager::start_instance("up", Config::get_instance_path("up"));
        InstancePanel panel;
        for (const QVariant& a : answers) Dialogs::push_answer(a);
        panel.update_instance("up");
        const auto shown = Dialogs::take_records();
        QCOMPARE(shown.size(), records);
        if (running) {
            QCOMPARE(shown.first().kind, Dialogs::Kind::Warning);
            QCOMPARE(shown.first().text, tr_("msg_update_requires_stop", {{"name", "up"}}));
        } else {
            QCOMPARE(shown.first().kind, Dialogs::Kind::Warning);
            QCOMPARE(shown.first().title, tr_("title_confirm_update"));
            QCOMPARE(shown.first().text, tr_("msg_confirm_update_version", {{"name", "up"}}));
        }
        if (records == 2) {
            QCOMPARE(shown[1].kind, Dialogs::Kind::Question);
            QCOMPARE(shown[1].title, tr_("title_backup_instance"));
        }
        QCOMPARE(panel.worker() != nullptr, starts);
        if (!starts) return;
        // While the update runs, its bar shows, creation is disabled and the panel remembers which
        // instance it updates.
        QVERIFY(!panel.update_progress()->isHidden());
        QVERIFY(!panel.create_button()->isEnabled());
        QCOMPARE(panel.update_instance_name(), QStringLiteral("up"));
        // No release is installed here, so the update fails at once.
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() == nullptr, 10000);
        const Dialogs::Record failure = only_record();
        QCOMPARE(failure.kind, Dialogs::Kind::Critical);
        // The error names the missing runtime and points to the Dependencies tab.
        QCOMPARE(failure.text, tr_("msg_update_error", {{"name", "up"},
                                                        {"error", "No Vintrell runtime downloaded. Please download it from Dependencies tab."}}));
        QCOMPARE(panel.status_label()->text(), tr_("msg_update_failed", {{"name", "up"}}));
        // After the failure the bar is hidden again and creation is enabled.
        QVERIFY(panel.update_progress()->isHidden());
        QVERIFY(panel.create_button()->isEnabled());
    }

    void update_stages_drive_the_bar_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("format_key");
        // The preparing stages set a maximum of 0, a bar without a known end. "done" sets maximum
        // and value to 1. An unknown stage leaves the bar exactly as "done" left it.
        QTest::newRow("overwriting") << "overwriting" << 0 << "progress_update_preparing";
        QTest::newRow("reinstalling") << "reinstalling" << 0 << "progress_update_migrating";
        QTest::newRow("done") << "done" << 1 << "progress_update_done";
        QTest::newRow("other stage keeps the bar") << "something" << 1 << "progress_update_done";
    }

    void update_stages_drive_the_bar() {
        QFETCH(QString, stage);
        QFETCH(int, maximum);
        QFETCH(QString, format_key);
        InstancePanel panel;
        // Starts from the "done" state, so that the unknown-stage row can show nothing was
        // changed.
        panel.show_update_stage("done");
        panel.show_update_stage(stage);
        QCOMPARE(panel.update_progress()->maximum(), maximum);
        QCOMPARE(panel.update_progress()->format(), tr_(format_key));
        if (maximum == 1) QCOMPARE(panel.update_progress()->value(), 1);
    }

    void backup_before_update() {
        make_release_instance("bk");
        write_file(Config::get_instance_path("bk") + "/node_modules/dep/index.js", "left out");
        InstancePanel panel;
        // Records every value the backup bar takes, so the last one can be checked.
        QSignalSpy values(panel.backup_progress(), &QProgressBar::valueChanged);
        // The first answer confirms the update, the second accepts the backup.
        Dialogs::push_answer(true);
        Dialogs::push_answer(true);
        panel.update_instance("bk");
        QVERIFY(panel.backup_worker() != nullptr);
        QVERIFY(panel.worker() == nullptr);
        QCOMPARE(panel.status_label()->text(), tr_("msg_backing_up_instance", {{"name", "bk"}}));
        QVERIFY(!panel.backup_progress()->isHidden());
        // The create button stays enabled during the backup, yet a creation asked for now is
        // refused, as the next lines show.
        QVERIFY(panel.create_button()->isEnabled());
        // While the backup runs, every other task is refused.
        Dialogs::take_records();
        panel.create_instance();
        panel.update_instance("bk");
        panel.delete_instance("bk");
        const auto busy = Dialogs::take_records();
        QCOMPARE(busy.size(), 3);
        for (const auto& r : busy) QCOMPARE(r.text, tr_("msg_instance_task_busy"));

        QTRY_VERIFY_WITH_TIMEOUT(panel.backup_worker() == nullptr, 20000);
        const auto shown = Dialogs::take_records();
        // The success message comes first. The update that follows may add its own failure box
        // after it.
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().kind, Dialogs::Kind::Information);
        QCOMPARE(shown.first().text, tr_("msg_backup_success", {{"name", "bk"},
                                                                {"path", QDir::toNativeSeparators(backup_archive::backups_dir())}}));
        QVERIFY(panel.backup_progress()->isHidden());
        QCOMPARE(values.last().first().toInt(), 100);
        // Archives are named after the instance, then eight digits, an underscore and six digits,
        // with a .zip ending.
        const QStringList archives = QDir(backup_archive::backups_dir()).entryList({"bk_*.zip"}, QDir::Files);
        QCOMPARE(archives.size(), 1);
        QVERIFY(QRegularExpression("^bk_\\d{8}_\\d{6}\\.zip$").match(archives.first()).hasMatch());
        // Then the update ran (and failed here, as no release is installed).
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() == nullptr && panel.create_button()->isEnabled(), 10000);
        QCOMPARE(panel.status_label()->text(), tr_("msg_update_failed", {{"name", "bk"}}));
    }

    void failed_backup_stops_the_update() {
#ifndef Q_OS_UNIX
        QSKIP("needs symbolic links");
#endif
        make_release_instance("bad");
        // A link to a file that does not exist makes the backup fail, and its error names the
        // link.
        QVERIFY(QFile::link(Config::get_instance_path("bad") + "/gone", Config::get_instance_path("bad") + "/dangling"));
        const QByteArray before = read_file(Config::get_instance_path("bad") + "/package.json");
        InstancePanel panel;
        Dialogs::push_answer(true);
        Dialogs::push_answer(true);
        panel.update_instance("bad");
        // Drops the confirmation and backup question, so that only the failure is read below.
        Dialogs::take_records();
        QTRY_VERIFY_WITH_TIMEOUT(panel.backup_worker() == nullptr, 20000);
        const Dialogs::Record shown = only_record();
        QCOMPARE(shown.kind, Dialogs::Kind::Critical);
        QVERIFY2(shown.text.startsWith(tr_("msg_backup_error", {{"name", "bad"}, {"error", ""}})), qPrintable(shown.text));
        QVERIFY(shown.text.contains("dangling"));
        // After the failed backup the update never starts, the instance is untouched, and no
        // archive is left behind.
        QCOMPARE(panel.status_label()->text(), tr_("status_ready"));
        QVERIFY(panel.worker() == nullptr);
        QVERIFY(panel.backup_progress()->isHidden());
        QCOMPARE(read_file(Config::get_instance_path("bad") + "/package.json"), before);
        QVERIFY(QDir(backup_archive::backups_dir()).entryList(QDir::Files).isEmpty());
    }

    void delete_removes_read_only_entries() {
        make_release_instance("ro");
        const QString path = Config::get_instance_path("ro");
        write_file(path + "/locked/deep/file.txt", "x");
        // The file is read-only and its directory cannot be written by the owner. Plain removal
        // fails there, yet the deletion must remove both.
        QFile::setPermissions(path + "/locked/deep/file.txt", QFileDevice::ReadOwner);
        QFile::setPermissions(path + "/locked/deep", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        InstancePanel panel;
        Dialogs::push_answer(true);
        row_of(panel, "ro")->button("btn_delete")->click();
        // Waits until the worker has started or has already finished with the directory gone.
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() != nullptr || !QFileInfo::exists(path), vintrell::test::kWaitMs);
        const Dialogs::Record confirm = only_record();
        QCOMPARE(confirm.kind, Dialogs::Kind::Warning);
        QCOMPARE(confirm.title, tr_("title_confirm"));
        QCOMPARE(confirm.text, tr_("msg_confirm_delete", {{"name", "ro"}}));
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() == nullptr, 10000);
        // Nothing is shown beyond the confirmation.
        QVERIFY(Dialogs::records().isEmpty());
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(panel.status_label()->text(), tr_("msg_deleted", {{"name", "ro"}}));
        QVERIFY(panel.delete_progress()->isHidden());
        QVERIFY(panel.create_button()->isEnabled());
        QVERIFY(row_names(panel).isEmpty());
    }

    void delete_declined_changes_nothing() {
        make_release_instance("keep");
        InstancePanel panel;
        // Declining the confirmation must start nothing and keep every file.
        Dialogs::push_answer(false);
        panel.delete_instance("keep");
        QCOMPARE(Dialogs::take_records().size(), 1);
        QVERIFY(panel.worker() == nullptr);
        QVERIFY(QFileInfo::exists(Config::get_instance_path("keep") + "/vintrell.mjs"));
    }

    void delete_leftovers_bring_up_manual_cleanup() {
        make_release_instance("stuck");
        const QString path = Config::get_instance_path("stuck");
        const QString pinned = path + "/data/pinned.db";
        write_file(pinned, "in use");
        // The immutable flag pins the file so it cannot be removed. The test skips where setting
        // it is not allowed.
        if (!chattr("+i", pinned)) QSKIP("cannot pin a file here (chattr +i)");
        InstancePanel panel;
        Dialogs::push_answer(true);   // delete
        // The second answer is for the clean-up warning and opens the folder.
        Dialogs::push_answer(true);   // open the folder from the clean-up dialog
        panel.delete_instance("stuck");
        Dialogs::take_records();
        QTRY_VERIFY_WITH_TIMEOUT(panel.worker() == nullptr, 10000);
        // Unpins the file at once, so the TempBase can be removed later.
        chattr("-i", pinned);
        const Dialogs::Record shown = only_record();
        QCOMPARE(shown.kind, Dialogs::Kind::Warning);
        QCOMPARE(shown.title, tr_("title_warning"));
        QCOMPARE(shown.text, tr_("msg_delete_manual_cleanup_detected",
                                 {{"name", "stuck"}, {"path", QDir::toNativeSeparators(path)}}));
        QCOMPARE(panel.status_label()->text(), tr_("title_warning"));
        // The opener received the instance directory itself.
        QCOMPARE(desktop_.urls, QList<QUrl>{QUrl::fromLocalFile(path)});
        // Only the pinned file and the directories holding it are left.
        QVERIFY(QFileInfo::exists(pinned));
        QVERIFY(!QFileInfo::exists(path + "/vintrell.mjs"));
        // The directory is still there, so the instance is still listed.
        QCOMPARE(row_names(panel), QStringList{"stuck"});
    }

    void delete_of_running_instance_stops_it_and_shutdown_waits() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        make_release_instance("stubborn");
        // The fixture gateway ignores SIGTERM, so stopping it has to wait.
        set_fixture_switch("stubborn", "GATEWAY_IGNORE_SIGTERM", "1");
        ProcessManager::start_instance("stubborn", Config::get_instance_path("stubborn"));
        // The gateway sets up its signal handlers before it listens.
        QTRY_VERIFY_WITH_TIMEOUT(read_file(Config::get_log_file("stubborn")).contains("[gateway] listening"), 15000);
        auto panel = std::make_unique<InstancePanel>();
        Dialogs::push_answer(true);
        panel->delete_instance("stubborn");
        Dialogs::take_records();
        // The stop takes five seconds: meanwhile creation, update and deletion are refused.
        QTest::qWait(300);
        QVERIFY(panel->worker() != nullptr);
        panel->create_instance();
        panel->update_instance("stubborn");
        panel->delete_instance("stubborn");
        const auto busy = Dialogs::take_records();
        QCOMPARE(busy.size(), 3);
        for (const auto& r : busy) QCOMPARE(r.text, tr_("msg_instance_task_busy"));

        // Shutdown waits two seconds and one more, then lets the worker finish on its own.
        QElapsedTimer clock;
        clock.start();
        panel->shutdown();
        const qint64 waited = clock.elapsed();
        // Shutdown must return between 2.9 s and 4 s.
        QVERIFY2(waited >= 2900 && waited < 4000, qPrintable(QString::number(waited)));
        QVERIFY(panel->worker() == nullptr);
        // Shutdown also stops the refresh timer.
        QVERIFY(!panel->refresh_timer()->isActive());
        // The panel is destroyed while the worker still runs. The directory must still disappear
        // within 8 s.
        panel.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(Config::get_instance_path("stubborn")), 8000);
        QCOMPARE(ProcessManager::get_status("stubborn"), QStringLiteral("Stopped"));
        QVERIFY(Dialogs::records().isEmpty());
    }

    void language_change_renders_ready_text_again() {
        QVERIFY(QDir().mkpath(Config::get_instance_path("lang")));
        InstancePanel panel;
        // Switches to zh and re-renders. tr_ now gives the zh texts to compare with.
        i18n().set_language("zh");
        panel.update_ui_texts();
        QCOMPARE(panel.status_label()->text(), tr_("status_ready"));
        QCOMPARE(panel.create_button()->text(), tr_("btn_create_instance"));
        QCOMPARE(row_of(panel, "lang")->button("btn_start")->text(), tr_("btn_start"));
        QCOMPARE(row_of(panel, "lang")->label()->text(), "lang (" + tr_("status_stopped") + ")");
        // Other status texts follow the language as well.
        panel.open_instance_folder("lang");
        i18n().set_language("en");
        panel.update_ui_texts();
        const Fields folder{{"name", "lang"},
                            {"path", QDir::toNativeSeparators(QDir::cleanPath(Config::get_instance_path("lang") + "/.vintrell"))}};
        QCOMPARE(panel.status_label()->text(), tr_("msg_open_folder", folder));
        QCOMPARE(panel.create_button()->text(), QStringLiteral("Create Instance"));
    }

    void backup_worker_reports_progress() {
        QTemporaryDir dir;
        for (int i = 0; i < 4; ++i) write_file(dir.path() + "/src/f" + QByteArray::number(i), "x");
        // The output path has no ending. The worker writes the archive with .zip added.
        BackupCreateWorker worker("w", dir.path() + "/src", dir.path() + "/out/w_1_2");
        QSignalSpy values(&worker, &BackupCreateWorker::progress_percentage);
        QSignalSpy done(&worker, &BackupCreateWorker::finished);
        worker.start();
        QVERIFY(worker.wait_for_end(test::kWaitMs));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().first().toString(), QStringLiteral("w"));
        QList<int> seen;
        for (const auto& v : values) seen << v.first().toInt();
        // With four files the values are 10 first, one more for each file up to 95, then 100 at
        // the end.
        QCOMPARE(seen, (QList<int>{10, 31, 52, 73, 95, 100}));
        QVERIFY(QFileInfo(dir.path() + "/out/w_1_2.zip").isFile());

        // A source that does not exist gives one error signal and writes no archive.
        BackupCreateWorker missing("m", dir.path() + "/nowhere", dir.path() + "/out/m");
        QSignalSpy failed(&missing, &BackupCreateWorker::error);
        missing.start();
        QVERIFY(missing.wait_for_end(test::kWaitMs));
        QCOMPARE(failed.size(), 1);
        QVERIFY(!QFileInfo::exists(dir.path() + "/out/m.zip"));
    }
};

QTEST_MAIN(InstancePanelTest)
#include "test_instance_panel.moc"
