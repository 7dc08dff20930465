/*
 * Runs Qt Test cases against LogPanel, using real instance directories and log files placed at the
 * paths Config gives. Each case writes or appends log bytes, builds a panel, and checks what it
 * shows. The checks cover the combo of instances, the file watcher, the refresh timer, the reload
 * counter, the find bar, the line filter, the stored line window and the desktop opener. init
 * rebuilds the shared state before every case, so no case sees another case's files, dialogs or
 * opened URLs. The helpers in the anonymous namespace build numbered text, append to files and
 * read the panel's view.
 */
#include "core/settings/config.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/desktop_services.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/log_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace vintrell;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

// "line <from>\n" ... "line <to>\n"
QByteArray numbered(int from, int to) {
    QByteArray out;
    for (int i = from; i <= to; ++i) out += "line " + QByteArray::number(i) + '\n';
    return out;
}

QString log_of(const QString& name) { return Config::get_log_file(name); }

// If this check fails, the failure is recorded, but QVERIFY returns only from this helper and not
// from the calling test.
void make_instance(const QString& name) { QVERIFY(QDir().mkpath(Config::get_instance_path(name))); }

// Append mode keeps the bytes already in the file. The QFile closes when it goes out of scope,
// which flushes the bytes before the panel reads them again.
void append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write(bytes);
}

QString shown(const LogPanel& panel) { return panel.log_display()->toPlainText(); }

// The text of the line at the top of the view.
QString top_line(const LogPanel& panel) {
    // The point (2, 2) is just inside the top-left corner of the viewport, so the block under it
    // is the first visible line at any scroll position.
    return panel.log_display()->cursorForPosition(QPoint(2, 2)).block().text();
}

bool at_end(const LogPanel& panel) {
    const QScrollBar* bar = panel.log_display()->verticalScrollBar();
    // A view whose text fits without scrolling has a maximum of 0, so it does not count as "at the
    // end"; cases that test following need enough lines to scroll.
    return bar->maximum() > 0 && bar->value() == bar->maximum();
}

void select(LogPanel& panel, const QString& name) {
    // findText returns -1 for an unknown name, and index -1 leaves the combo with no current item.
    panel.instance_combo()->setCurrentIndex(panel.instance_combo()->findText(name));
}

void show_panel(LogPanel& panel) {
    // The fixed size keeps more than 100 lines taller than the viewport, so the scroll bar has a
    // range. Waiting for activation lets key presses and focus checks work.
    panel.resize(700, 360);
    panel.show();
    QApplication::setActiveWindow(&panel);
    QVERIFY(QTest::qWaitForWindowActive(&panel));
}

QStringList combo_items(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

}  // namespace

class LogPanelTest : public QObject {
    Q_OBJECT

private:
    // Created fresh in init and destroyed in cleanup, so each test function gets its own TempBase.
    std::unique_ptr<TempBase> base_;
    // The recording opener installed in initTestCase holds this list and the flag below, so a case
    // can make later open calls fail by clearing the flag.
    QList<QUrl> opened_;
    bool opener_works_ = true;

private Q_SLOTS:
    void initTestCase() {
        vintrell::test::prepare_gui_test();
        vintrell::test::record_opened_urls(opened_, opener_works_);
    }

    void cleanupTestCase() { DesktopServices::set_opener_for_tests({}); }

    // The TempBase is created before Config::ensure_dirs, and English is set so tr_ comparisons
    // are stable. Dialogs is cleared so records() holds only this case's dialogs.
    void init() {
        base_ = std::make_unique<TempBase>();
        Config::ensure_dirs();
        i18n().set_language(QStringLiteral("en"));
        Dialogs::clear();
        opened_.clear();
        opener_works_ = true;
    }

    void cleanup() { base_.reset(); }

    void shows_the_last_lines_by_the_rule_data() {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QString>("expected");
        // The default window is 100 lines, so with 150 lines only the last 100 remain.
        QTest::newRow("150 lines show lines 51 to 150") << numbered(1, 150) << QString::fromUtf8(numbered(51, 150));
        QTest::newRow("100 lines show whole") << numbered(1, 100) << QString::fromUtf8(numbered(1, 100));
        QTest::newRow("last line without line end") << numbered(1, 3) + "tail" << QString::fromUtf8(numbered(1, 3) + "tail");
        QTest::newRow("CR-only progress counts as lines")
            << numbered(1, 98) + "10%\r50%\r100%\r\ndone\n" << QString::fromUtf8(numbered(3, 98) + "10%\n50%\n100%\ndone\n");
        // Each invalid byte becomes one replacement character, CRLF becomes "\n", and the valid
        // three-byte sequence stays one character.
        QTest::newRow("invalid UTF-8 as U+FFFD") << QByteArray("ok \xFF\xFE!\r\n\xE6\x97\xA5\n")
                                                 << QStringLiteral("ok \uFFFD\uFFFD!\n\u65E5\n");
    }

    void shows_the_last_lines_by_the_rule() {
        QFETCH(QByteArray, log);
        QFETCH(QString, expected);
        make_instance("alpha");
        write_file(log_of("alpha"), log);
        LogPanel panel;
        // With one instance, the panel selects it on its own at construction.
        QCOMPARE(panel.instance_combo()->currentText(), QStringLiteral("alpha"));
        QCOMPARE(shown(panel), expected);
    }

    void lists_instances_and_watches_the_selected_log() {
        {
            QDir(Config::INSTANCES_DIR()).removeRecursively();
            LogPanel panel;
            // When the instances directory is gone, the combo is empty and nothing is watched, but
            // the timer still runs at its 5000 ms interval.
            QCOMPARE(panel.instance_combo()->count(), 0);
            QVERIFY(shown(panel).isEmpty());
            QCOMPARE(panel.refresh_timer()->interval(), 5000);
            QVERIFY(panel.refresh_timer()->isActive());
            QVERIFY(panel.log_watcher()->files().isEmpty());
        }
        make_instance("alpha");
        make_instance("beta");
        // A plain file in the instances directory is not listed; only directories become entries.
        write_file(Config::get_instance_path("not-an-instance.txt"), "file");
        write_file(log_of("alpha"), numbered(1, 5));
        LogPanel panel;
        QStringList names = combo_items(panel.instance_combo());
        names.sort();
        QCOMPARE(names, (QStringList{"alpha", "beta"}));

        select(panel, "alpha");
        QCOMPARE(shown(panel), QString::fromUtf8(numbered(1, 5)));
        QCOMPARE(panel.log_watcher()->files(), QStringList{log_of("alpha")});
        QCOMPARE(panel.watched_log_file(), log_of("alpha"));

        select(panel, "beta");
        QCOMPARE(shown(panel), tr_("msg_no_logs_found"));
        QVERIFY(panel.log_watcher()->files().isEmpty());
        QVERIFY(panel.watched_log_file().isEmpty());
        // Showing the missing-log message does not create the file.
        QVERIFY(!QFile::exists(log_of("beta")));

        // A log created after the selection is watched from the next rebuild on.
        write_file(log_of("beta"), "first\n");
        // A 50 ms interval makes the next rebuild come quickly; that rebuild finds beta's new log
        // and starts watching it.
        panel.refresh_timer()->setInterval(50);
        QTRY_COMPARE_WITH_TIMEOUT(panel.log_watcher()->files(), QStringList{log_of("beta")}, vintrell::test::kWaitMs);
        QCOMPARE(panel.instance_combo()->currentText(), QStringLiteral("beta"));
        QCOMPARE(shown(panel), QStringLiteral("first\n"));
        // The normal interval is restored before the append, so the fast rebuild is not what picks
        // up the new line.
        panel.refresh_timer()->setInterval(LogPanel::REFRESH_INTERVAL_MS);
        append(log_of("beta"), "second\n");
        QTRY_COMPARE_WITH_TIMEOUT(shown(panel), QStringLiteral("first\nsecond\n"), vintrell::test::kWaitMs);

        // The selected instance goes: the first remaining one becomes current.
        QVERIFY(QDir(Config::get_instance_path("beta")).removeRecursively());
        // Called directly instead of waiting for the timer, so the combo is rebuilt at once.
        panel.refresh_instances();
        QCOMPARE(combo_items(panel.instance_combo()), QStringList{"alpha"});
        QCOMPARE(panel.instance_combo()->currentText(), QStringLiteral("alpha"));
        QCOMPARE(panel.log_watcher()->files(), QStringList{log_of("alpha")});

        // A log file that is removed is dropped by the watcher and shown as missing.
        QVERIFY(QFile::remove(log_of("alpha")));
        // Removing the file makes the panel show the missing message and leaves the watcher with
        // no files.
        QTRY_COMPARE_WITH_TIMEOUT(shown(panel), tr_("msg_no_logs_found"), vintrell::test::kWaitMs);
        QVERIFY(panel.log_watcher()->files().isEmpty());

        // shutdown stops the timer and drops the watch, so a closed panel leaves nothing running.
        panel.shutdown();
        QVERIFY(!panel.refresh_timer()->isActive());
        QVERIFY(panel.log_watcher()->files().isEmpty());
        QVERIFY(panel.watched_log_file().isEmpty());
    }

    void bursts_of_change_reports_cause_one_reload() {
        make_instance("alpha");
        write_file(log_of("alpha"), "start\n");
        LogPanel panel;
        // With the timer stopped, only change reports can cause reloads.
        panel.refresh_timer()->stop();
        const int before = panel.reload_count();
        for (int i = 0; i < 50; ++i) panel.on_log_file_changed(log_of("alpha"));
        // Change reports do not reload at once; reloads are deferred, so 50 reports in a row have
        // not reloaded yet.
        QCOMPARE(panel.reload_count(), before);
        QTRY_COMPARE_WITH_TIMEOUT(panel.reload_count(), before + 1, vintrell::test::kWaitMs);
        // Waiting two full delays after the one reload shows that the burst was merged into a
        // single reload.
        QTest::qWait(2 * LogPanel::RELOAD_DELAY_MS);
        QCOMPARE(panel.reload_count(), before + 1);

        // A writer that appends 400 lines over about a second: a reload per ~100 ms at most.
        QFile writer(log_of("alpha"));
        QVERIFY(writer.open(QIODevice::Append));
        const int start = panel.reload_count();
        QElapsedTimer clock;
        clock.start();
        // 400 lines in 20 batches of 20, with 50 ms pauses, take about a second. Each write is
        // flushed so every line reaches the file and can trigger a change report.
        for (int i = 1; i <= 400; ++i) {
            writer.write("chatty " + QByteArray::number(i) + '\n');
            writer.flush();
            if (i % 20 == 0) QTest::qWait(50);
        }
        QTRY_VERIFY_WITH_TIMEOUT(shown(panel).endsWith(QStringLiteral("chatty 400\n")), vintrell::test::kWaitMs);
        const int reloads = panel.reload_count() - start;
        // The bound allows one reload per delay plus two. If the delay were 100 ms and 1000 ms
        // passed, at most 12 reloads would be accepted.
        QVERIFY2(reloads <= clock.elapsed() / LogPanel::RELOAD_DELAY_MS + 2,
                 qPrintable(QStringLiteral("%1 reloads in %2 ms").arg(reloads).arg(clock.elapsed())));
    }

    void keeps_the_place_when_scrolled_up_and_follows_at_the_end() {
        make_instance("alpha");
        write_file(log_of("alpha"), numbered(1, 150));
        LogPanel panel;
        panel.refresh_timer()->stop();
        show_panel(panel);
        // Loading a log that overflows the viewport leaves the view scrolled to the bottom.
        QVERIFY(at_end(panel));
        QCOMPARE(top_line(panel).isEmpty(), false);

        // At the end, the view follows new lines.
        append(log_of("alpha"), numbered(151, 160));
        QTRY_VERIFY_WITH_TIMEOUT(shown(panel).endsWith(QStringLiteral("line 160\n")), vintrell::test::kWaitMs);
        QVERIFY(at_end(panel));
        QVERIFY(shown(panel).startsWith(QStringLiteral("line 61\n")));

        // Scrolled up, the same line stays at the top while lines come and old ones leave.
        QScrollBar* bar = panel.log_display()->verticalScrollBar();
        bar->setValue(20);
        const QString reading = top_line(panel);
        QCOMPARE(reading, QStringLiteral("line 81"));
        append(log_of("alpha"), numbered(161, 170));
        QTRY_VERIFY_WITH_TIMEOUT(shown(panel).endsWith(QStringLiteral("line 170\n")), vintrell::test::kWaitMs);
        QCOMPARE(top_line(panel), reading);
        QVERIFY(!at_end(panel));
        // A rebuild of the list keeps the place as well.
        panel.refresh_instances();
        QCOMPARE(top_line(panel), reading);

        // Lines that leave the window under the reader: the view shows the oldest kept line.
        append(log_of("alpha"), numbered(171, 250));
        QTRY_VERIFY_WITH_TIMEOUT(shown(panel).endsWith(QStringLiteral("line 250\n")), vintrell::test::kWaitMs);
        QCOMPARE(top_line(panel), QStringLiteral("line 151"));

        // Back at the end, it follows again.
        bar->setValue(bar->maximum());
        // Moving the scroll bar to its maximum first makes the panel follow new lines again.
        append(log_of("alpha"), numbered(251, 255));
        QTRY_VERIFY_WITH_TIMEOUT(shown(panel).endsWith(QStringLiteral("line 255\n")), vintrell::test::kWaitMs);
        QVERIFY(at_end(panel));
    }

    void clearing_truncates_while_a_writer_appends() {
        make_instance("alpha");
        QFile writer(log_of("alpha"));
        QVERIFY(writer.open(QIODevice::Append));
        writer.write(numbered(1, 20));
        writer.flush();
        LogPanel panel;
        panel.refresh_timer()->stop();
        QVERIFY(shown(panel).startsWith(QStringLiteral("line 1\n")));

        // The writer keeps the file open in append mode while the log is cleared. The file drops
        // to 0 bytes, and no dialog is raised.
        panel.clear_button()->click();
        QCOMPARE(QFileInfo(log_of("alpha")).size(), 0);
        QVERIFY(shown(panel).isEmpty());
        QVERIFY(Dialogs::records().isEmpty());

        // The writer's next write lands at the new end, offset 0, so the file holds only the new
        // text, with no gap before it.
        writer.write("after the clear\n");
        writer.flush();
        QCOMPARE(read_file(log_of("alpha")), QByteArray("after the clear\n"));
        QTRY_COMPARE_WITH_TIMEOUT(shown(panel), QStringLiteral("after the clear\n"), vintrell::test::kWaitMs);

        // Clearing a missing log shows that there is none and creates nothing.
        make_instance("beta");
        panel.refresh_instances();
        select(panel, "beta");
        // For an instance without a log, clearing shows the missing message and creates no file.
        panel.clear_logs();
        QCOMPARE(shown(panel), tr_("msg_no_logs_found"));
        QVERIFY(!QFile::exists(log_of("beta")));
    }

    void opening_hands_the_file_to_the_desktop() {
        {
            LogPanel empty;
            // With no instances there is no path, so no URL is passed to the opener.
            empty.open_log_file();
            QVERIFY(opened_.isEmpty());
        }
        make_instance("alpha");
        make_instance("beta");
        write_file(log_of("alpha"), "x\n");
        LogPanel panel;
        select(panel, "alpha");
        const QString path = QFileInfo(log_of("alpha")).absoluteFilePath();
        panel.open_button()->click();
        QCOMPARE(opened_, QList<QUrl>{QUrl::fromLocalFile(path)});
        QVERIFY(Dialogs::records().isEmpty());

        // Nothing on the desktop opens it: the user is shown where the file is.
        opener_works_ = false;
        // When the opener fails, one warning dialog is raised whose detail is the path with native
        // separators, so the user can find the file by hand.
        panel.open_log_file();
        const QList<Dialogs::Record> records = Dialogs::take_records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().kind, Dialogs::Kind::Warning);
        QCOMPARE(records.first().detail, QDir::toNativeSeparators(path));

        select(panel, "beta");
        panel.open_log_file();
        QCOMPARE(opened_.size(), 2);
        QCOMPARE(shown(panel), tr_("msg_no_logs_found"));
    }

    void read_failure_is_shown_in_place_of_the_log() {
        make_instance("alpha");
        // A directory at the log path makes reading fail.
        QVERIFY(QDir().mkpath(log_of("alpha")));  // a directory where the log file should be
        LogPanel panel;
        // The message is compared with its error part empty and trimmed; the longer length shows
        // that real error text was filled in.
        QVERIFY(shown(panel).startsWith(tr_("msg_log_read_error", {{"error", QString()}}).trimmed()));
        QVERIFY(shown(panel).size() > tr_("msg_log_read_error", {{"error", QString()}}).size());
    }

    void find_bar_highlights_and_steps_through_matches() {
        make_instance("alpha");
        write_file(log_of("alpha"), "ok\nERROR one\nok\nan error two\nok\nError three\n");
        LogPanel panel;
        panel.refresh_timer()->stop();
        show_panel(panel);
        QVERIFY(panel.find_bar()->isHidden());

        // Ctrl+F on the log view opens the find bar and puts focus in its edit.
        QTest::keyClick(panel.log_display(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(panel.find_bar()->isVisible());
        QVERIFY(panel.find_edit()->hasFocus());

        QTest::keyClicks(panel.find_edit(), "error");
        // Matching ignores case, so "ERROR", "error" and "Error" make three matches, and the first
        // is selected.
        QCOMPARE(panel.find_match_count(), 3);
        QCOMPARE(panel.current_match(), 0);
        QCOMPARE(panel.log_display()->textCursor().selectedText(), QStringLiteral("ERROR"));
        QCOMPARE(panel.log_display()->extraSelections().size(), 3);
        QCOMPARE(panel.find_status()->text(), tr_("msg_log_find_count", {{"current", 1}, {"total", 3}}));

        // Return steps to the next match, and Shift+Return steps back. From match 2, two more
        // Returns wrap to 0, and Shift+Return from 0 wraps to 2.
        QTest::keyClick(panel.find_edit(), Qt::Key_Return);
        QCOMPARE(panel.current_match(), 1);
        QCOMPARE(panel.log_display()->textCursor().selectedText(), QStringLiteral("error"));
        QTest::keyClick(panel.find_edit(), Qt::Key_Return);
        QTest::keyClick(panel.find_edit(), Qt::Key_Return);
        QCOMPARE(panel.current_match(), 0);  // wraps around
        QTest::keyClick(panel.find_edit(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(panel.current_match(), 2);

        // New lines are searched as they come; the current match stays current.
        append(log_of("alpha"), "one more error\n");
        // Appended lines are searched after the reload; the count grows while the current index
        // stays where it was.
        QTRY_COMPARE_WITH_TIMEOUT(panel.find_match_count(), 4, vintrell::test::kWaitMs);
        QCOMPARE(panel.current_match(), 2);

        // keyClicks adds to the text already in the edit, so the search becomes "errorzzz" and
        // finds nothing.
        QTest::keyClicks(panel.find_edit(), "zzz");
        QCOMPARE(panel.find_match_count(), 0);
        QCOMPARE(panel.find_status()->text(), tr_("msg_log_find_none"));

        // Escape hides the bar and removes all highlights.
        QTest::keyClick(panel.find_edit(), Qt::Key_Escape);
        QVERIFY(panel.find_bar()->isHidden());
        QVERIFY(panel.log_display()->extraSelections().isEmpty());
    }

    void filter_keeps_only_matching_lines() {
        make_instance("alpha");
        write_file(log_of("alpha"), "[info] start\n[WARN] disk\n[info] ready\n[warn] slow");
        LogPanel panel;
        panel.refresh_timer()->stop();
        // The filter also ignores case. The last line has no line end, so it is shown without
        // "\n".
        panel.filter_edit()->setText("warn");
        QCOMPARE(shown(panel), QStringLiteral("[WARN] disk\n[warn] slow"));

        // The partial last line is completed and new lines come through the filter.
        append(log_of("alpha"), " disk\n[info] idle\nwarning: late\n");
        // The appended " disk" completes the kept partial line to "[warn] slow disk". "[info]
        // idle" is dropped and "warning: late" passes.
        QTRY_COMPARE_WITH_TIMEOUT(shown(panel), QStringLiteral("[WARN] disk\n[warn] slow disk\nwarning: late\n"), vintrell::test::kWaitMs);

        // Clearing the filter brings back every line in the window.
        panel.filter_edit()->clear();
        QVERIFY(shown(panel).startsWith(QStringLiteral("[info] start\n")));
        QVERIFY(shown(panel).endsWith(QStringLiteral("warning: late\n")));
    }

    void the_line_window_is_a_stored_choice() {
        make_instance("alpha");
        write_file(log_of("alpha"), numbered(1, 12000));
        {
            LogPanel panel;
            QCOMPARE(LogPanel::line_window(), 100);
            QCOMPARE(combo_items(panel.lines_combo()),
                     (QStringList{tr_("opt_log_lines", {{"count", "100"}}), tr_("opt_log_lines", {{"count", "1,000"}}),
                                  tr_("opt_log_lines", {{"count", "10,000"}})}));
            // A trailing "\n" leaves an empty last block, so 100 lines make 101 blocks.
            QCOMPARE(panel.log_display()->blockCount(), 101);

            panel.lines_combo()->setCurrentIndex(2);
            // setCurrentIndex does not emit activated, so the signal is emitted by hand to act
            // like a user choice, which stores the setting.
            emit panel.lines_combo()->activated(2);
            QCOMPARE_JSON(Config::get_setting(LogPanel::LINES_SETTING), 10000);
            QCOMPARE(panel.log_display()->blockCount(), 10001);
            QVERIFY(shown(panel).startsWith(QStringLiteral("line 2001\n")));
        }
        LogPanel again;
        // A new panel reads the stored choice back.
        QCOMPARE(again.lines_combo()->currentIndex(), 2);
        QCOMPARE(again.log_display()->blockCount(), 10001);

        // A number that is not offered, a string and null all fall back to 100.
        for (const json& stored : {json(500), json("1000"), json(nullptr)}) {
            Config::set_setting(LogPanel::LINES_SETTING, stored);
            QCOMPARE(LogPanel::line_window(), 100);
        }
    }

    void select_instance_shows_the_log_of_a_removed_instance() {
        make_instance("alpha");
        write_file(log_of("alpha"), "alpha log\n");
        write_file(log_of("failed"), "===== Instance bootstrap started =====\nboom\n");
        LogPanel panel;
        panel.refresh_timer()->stop();
        QCOMPARE(combo_items(panel.instance_combo()), QStringList{"alpha"});

        // As the instance panel calls it after a failed creation: by name, through the window.
        QVERIFY(QMetaObject::invokeMethod(&panel, "select_instance", Q_ARG(QString, QStringLiteral("failed"))));
        QCOMPARE(panel.instance_combo()->currentText(), QStringLiteral("failed"));
        QCOMPARE(shown(panel), QStringLiteral("===== Instance bootstrap started =====\nboom\n"));
        // The added entry survives a rebuild while it is current.
        panel.refresh_instances();
        QCOMPARE(panel.instance_combo()->currentText(), QStringLiteral("failed"));

        // Once another log is chosen, the entry goes with the next rebuild.
        select(panel, "alpha");
        panel.refresh_instances();
        QCOMPARE(combo_items(panel.instance_combo()), QStringList{"alpha"});

        // A name with a parent path and an empty name add no entry and leave the selection as it
        // is.
        panel.select_instance("../config");
        panel.select_instance("");
        QCOMPARE(combo_items(panel.instance_combo()), QStringList{"alpha"});
        QCOMPARE(panel.instance_combo()->currentText(), QStringLiteral("alpha"));
    }

    void texts_follow_the_language() {
        make_instance("alpha");
        LogPanel panel;
        i18n().set_language(QStringLiteral("zh"));
        // Changing the language does not relabel the widgets on its own; update_ui_texts reads
        // every text again.
        panel.update_ui_texts();
        QCOMPARE(panel.open_button()->text(), tr_("btn_open_logs"));
        QCOMPARE(panel.clear_button()->text(), tr_("btn_clear_logs"));
        QCOMPARE(shown(panel), tr_("msg_no_logs_found"));
        QCOMPARE(panel.lines_combo()->itemText(1), tr_("opt_log_lines", {{"count", "1,000"}}));
        // Checks that the label really changed from the English text.
        QVERIFY(panel.open_button()->text() != QStringLiteral("Open Log File"));
    }
};

// The class is declared in this .cpp file, so its moc output is included below. QTEST_MAIN creates
// the application and runs every private slot.
QTEST_MAIN(LogPanelTest)
#include "test_log_panel.moc"
