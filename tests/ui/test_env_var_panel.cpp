/*
 * Exercises the panel that edits an instance's .env.local file, driving it through its combo box,
 * table and buttons while dialog answers are queued in advance and the dialogs asked are read back
 * afterwards. Each test builds instances under a fresh temporary base, selects one, and then
 * compares the exact bytes of the file, the table rows and the status label. The panel's set_entry
 * and delete_entry hooks point at the real InstanceEnv functions unless a test swaps set_entry for
 * a throwing lambda to force failures.
 */
#include "core/instances/instance_env.h"
#include "core/settings/config.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/env_var_panel.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace vintrell;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::write_file;

namespace {

// The panel is expected to read and write this exact path inside the instance directory.
QString env_file(const QString& name) { return Config::get_instance_path(name) + "/.env.local"; }

// The env file is written only for non-empty content, so the default leaves the instance without
// one, which first_entry_creates_the_file depends on.
void make_instance(const QString& name, const QByteArray& env = {}) {
    QVERIFY(QDir().mkpath(Config::get_instance_path(name)));
    if (!env.isEmpty()) write_file(env_file(name), env);
}

// Collects key and value text in the table's current row order, so comparisons also check sorting.
QList<QPair<QString, QString>> rows(const EnvVarPanel& panel) {
    QList<QPair<QString, QString>> out;
    for (int row = 0; row < panel.table()->rowCount(); ++row)
        out.append({panel.table()->item(row, 0)->text(), panel.table()->item(row, 1)->text()});
    return out;
}

void choose(EnvVarPanel& panel, const QString& name) {
    // Selection is by the item's data, the instance name, not by its display text.
    panel.instance_selector()->setCurrentIndex(panel.instance_selector()->findData(name));
}

void choose_row(EnvVarPanel& panel, const QString& key) {
    for (int row = 0; row < panel.table()->rowCount(); ++row)
        if (panel.table()->item(row, 0)->text() == key) panel.table()->setCurrentCell(row, 0);
}

void answer(std::initializer_list<QVariant> answers) {
    // Answers are consumed in order by the dialogs the next action opens; a null QVariant acts as
    // a cancel.
    for (const QVariant& a : answers) Dialogs::push_answer(a);
}

// Kinds and texts of the dialogs asked since the last call.
QStringList asked() {
    QStringList out;
    for (const Dialogs::Record& r : Dialogs::take_records()) {
        // Integer and question-style records fall through to "other", so they never match the
        // strings the tests expect.
        const char* kind = r.kind == Dialogs::Kind::Text ? "text" : r.kind == Dialogs::Kind::Warning ? "warning"
                         : r.kind == Dialogs::Kind::Critical ? "critical" : "other";
        out << QStringLiteral("%1: %2").arg(QLatin1String(kind), r.text);
    }
    return out;
}

const QString kCancel;  // an unanswered prompt is cancelled

}  // namespace

class EnvVarPanelTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempBase> base_;

    // These build the same "kind: text" strings that asked() returns, so whole dialog sequences
    // compare as lists.
    QString key_prompt() const { return QStringLiteral("text: ") + tr_("env_var_key_prompt"); }
    QString value_prompt() const { return QStringLiteral("text: ") + tr_("env_var_value_prompt"); }
    QString warned(const QString& key) const { return QStringLiteral("warning: ") + tr_(key); }

private Q_SLOTS:
    void initTestCase() { vintrell::test::prepare_gui_test(); }

    // A new TempBase per test keeps instances and env files from leaking between tests.
    void init() {
        base_ = std::make_unique<TempBase>();
        Config::ensure_dirs();
        i18n().set_language(QStringLiteral("en"));
        Dialogs::clear();
        // Both hooks are reset to the real functions so each test starts without a previous test's
        // throwing lambda.
        EnvVarPanel::set_entry = &InstanceEnv::set_instance_env_entry;
        EnvVarPanel::delete_entry = &InstanceEnv::delete_instance_env_entry;
    }

    void cleanup() {
        // Tests replace set_entry with lambdas that throw, so it is restored before the next test.
        EnvVarPanel::set_entry = &InstanceEnv::set_instance_env_entry;
        base_.reset();
    }

    void nothing_selected_disables_the_editor() {
        make_instance("beta");
        make_instance("Alpha");
        make_instance("gamma");
        EnvVarPanel panel;
        QStringList items;
        for (int i = 0; i < panel.instance_selector()->count(); ++i) items << panel.instance_selector()->itemText(i);
        // The instances are created out of order and come back sorted, after the placeholder at
        // index 0.
        QCOMPARE(items, (QStringList{tr_("opt_select_instance"), "Alpha", "beta", "gamma"}));
        QCOMPARE(panel.selected_instance(), QString());
        // With only the placeholder selected, the table and the three editing buttons stay
        // disabled, while refresh stays usable so the list can be reloaded.
        for (QWidget* w : {static_cast<QWidget*>(panel.table()), static_cast<QWidget*>(panel.add_button()),
                           static_cast<QWidget*>(panel.edit_button()), static_cast<QWidget*>(panel.delete_button())})
            QVERIFY(!w->isEnabled());
        QVERIFY(panel.refresh_button()->isEnabled());
        QCOMPARE(panel.status_label()->text(), tr_("msg_select_instance_required"));
        QCOMPARE(panel.table()->horizontalHeaderItem(0)->text(), tr_("env_var_col_key"));

        // Each action is invoked through a member pointer; because asked() drains the records,
        // every pass sees only its own single warning.
        for (auto action : {&EnvVarPanel::add_env_var, &EnvVarPanel::edit_env_var, &EnvVarPanel::delete_env_var}) {
            (panel.*action)();
            QCOMPARE(asked(), QStringList{warned("msg_select_instance_required")});
        }

        choose(panel, "beta");
        QVERIFY(panel.add_button()->isEnabled());
        QVERIFY(panel.table()->isEnabled());
        QCOMPARE(panel.status_label()->text(), tr_("status_ready"));

        // The selected instance goes: the placeholder comes back and the editor is disabled.
        QVERIFY(QDir(Config::get_instance_path("beta")).removeRecursively());
        // Refreshing after the directory is gone must fall back to the placeholder rather than
        // keep a stale selection.
        panel.refresh_button()->click();
        QCOMPARE(panel.instance_selector()->currentIndex(), 0);
        QVERIFY(!panel.add_button()->isEnabled());
        QCOMPARE(panel.status_label()->text(), tr_("msg_select_instance_required"));
    }

    void lists_entries_by_character_codes_without_quotes() {
        // Covers CRLF endings, a comment, double and single quotes, spaces around the '=', a line
        // without '=', UTF-8 bytes and a duplicate key, where the later b=6 wins.
        make_instance("alpha", "b=1\r\n# comment\nZ=\"two\"\na = 'three' \n_x=4\nnot an entry\n\xC3\xA9=5\nb=6\n");
        EnvVarPanel panel;
        choose(panel, "alpha");
        // The order follows character codes: 'Z' (0x5A) < '_' (0x5F) < 'a' < 'b' < U+00E9.
        const QList<QPair<QString, QString>> expected{
            {"Z", "two"}, {"_x", "4"}, {"a", "three"}, {"b", "6"}, {QStringLiteral("\u00E9"), "5"}};
        QCOMPARE(rows(panel), expected);

        // A language change keeps the selection and the table.
        i18n().set_language(QStringLiteral("zh"));
        panel.update_ui_texts();
        QCOMPARE(panel.selected_instance(), QStringLiteral("alpha"));
        QCOMPARE(panel.instance_selector()->itemText(0), tr_("opt_select_instance"));
        QCOMPARE(panel.add_button()->text(), tr_("btn_add"));
        QCOMPARE(rows(panel), expected);
    }

    // Each row gives the answers queued, the dialogs expected after the key prompt, and the file
    // bytes expected afterwards.
    void adds_entries_and_refuses_what_would_break_the_file_data() {
        QTest::addColumn<QVariantList>("answers");
        QTest::addColumn<QStringList>("dialogs");  // the key prompt, then what follows it
        QTest::addColumn<QByteArray>("file");
        const QByteArray before = "KEEP=1\n";
        QTest::newRow("trimmed key, value as typed")
            << QVariantList{" MY KEY ", " v a l"} << QStringList{"value"} << QByteArray("KEEP=1\nMY KEY= v a l\n");
        QTest::newRow("empty value") << QVariantList{"EMPTY", ""} << QStringList{"value"} << QByteArray("KEEP=1\nEMPTY=\n");
        QTest::newRow("existing key gets the new value") << QVariantList{"KEEP", "2"} << QStringList{"value"}
                                                         << QByteArray("KEEP=2\n");
        // A key containing '=' is rejected right after the key prompt, so no value prompt appears.
        QTest::newRow("key with = refused before the value") << QVariantList{"A=B"} << QStringList{"msg_invalid_env_key"} << before;
        QTest::newRow("blank key refused") << QVariantList{"   "} << QStringList{"msg_invalid_env_key"} << before;
        QTest::newRow("key that would be a comment refused") << QVariantList{"#A"} << QStringList{"msg_invalid_env_key"} << before;
        // Line breaks in a key get their own message, separate from the invalid-key check.
        QTest::newRow("key with a line break refused") << QVariantList{"A\nB"} << QStringList{"msg_env_var_line_break"} << before;
        QTest::newRow("value with a line break refused")
            << QVariantList{"A", "1\nINJECTED=2"} << QStringList{"value", "msg_env_var_line_break"} << before;
        QTest::newRow("value with a CR refused") << QVariantList{"A", "1\r"} << QStringList{"value", "msg_env_var_line_break"} << before;
        // Cancelling the key prompt ends the action at once, with no further dialogs.
        QTest::newRow("key cancelled") << QVariantList{QVariant()} << QStringList{} << before;
        QTest::newRow("value cancelled") << QVariantList{"A", QVariant()} << QStringList{"value"} << before;
    }

    void adds_entries_and_refuses_what_would_break_the_file() {
        QFETCH(QVariantList, answers);
        QFETCH(QStringList, dialogs);
        QFETCH(QByteArray, file);
        make_instance("alpha", "KEEP=1\n");
        EnvVarPanel panel;
        choose(panel, "alpha");
        for (const QVariant& a : std::as_const(answers)) Dialogs::push_answer(a);
        panel.add_button()->click();

        QStringList expected{key_prompt()};
        // The token "value" stands for the value prompt; any other entry is a translation key of a
        // warning.
        for (const QString& d : std::as_const(dialogs)) expected << (d == "value" ? value_prompt() : warned(d));
        QCOMPARE(asked(), expected);
        QCOMPARE(read_file(env_file("alpha")), file);
        // A row counts as saved when the file differs from the starting content; for example,
        // "existing key" gives "KEEP=2\n", which differs, so the saved status is checked.
        const bool saved = file != "KEEP=1\n";
        if (saved) {
            const QString key = answers[0].toString().trimmed();
            QCOMPARE(panel.status_label()->text(), tr_("msg_env_var_saved", {{"key", key}}));
            // The table shows the value trimmed: " v a l" is written as typed but listed as "v a
            // l".
            QVERIFY(rows(panel).contains({key, answers[1].toString().trimmed()}));
        } else {
            // A refused or cancelled add leaves the status at ready.
            QCOMPARE(panel.status_label()->text(), tr_("status_ready"));
        }
    }

    void first_entry_creates_the_file() {
        make_instance("alpha");
        EnvVarPanel panel;
        choose(panel, "alpha");
        QCOMPARE(panel.table()->rowCount(), 0);
        answer({"PORT", "1"});
        panel.add_env_var();
        QCOMPARE(read_file(env_file("alpha")), QByteArray("PORT=1\n"));
    }

    void edits_and_renames_entries() {
        make_instance("alpha", "A=1\nQUOTED=\"x y\"\nB=2\n");
        EnvVarPanel panel;
        choose(panel, "alpha");

        // No current row.
        panel.edit_env_var();
        QCOMPARE(asked(), QStringList{warned("msg_env_var_select_required")});

        // Accepted unchanged, a quoted value is written back as the table shows it.
        choose_row(panel, "QUOTED");
        answer({"QUOTED", "x y"});
        panel.edit_button()->click();
        QCOMPARE(asked(), (QStringList{key_prompt(), value_prompt()}));
        // The value is written back as the table shows it, so QUOTED loses its quotes.
        QCOMPARE(read_file(env_file("alpha")), QByteArray("A=1\nQUOTED=x y\nB=2\n"));

        // A new value in place.
        choose_row(panel, "A");
        answer({"A", "10"});
        panel.edit_env_var();
        QCOMPARE(read_file(env_file("alpha")), QByteArray("A=10\nQUOTED=x y\nB=2\n"));

        // Renamed to a new key: the old one goes, the new one is added.
        choose_row(panel, "A");
        answer({"  C ", "10"});
        panel.edit_env_var();
        // Renaming drops the old line and appends the new key at the end, with the key trimmed
        // from "  C " to C.
        QCOMPARE(read_file(env_file("alpha")), QByteArray("QUOTED=x y\nB=2\nC=10\n"));
        QCOMPARE(panel.status_label()->text(), tr_("msg_env_var_saved", {{"key", "C"}}));

        // Renamed to an existing key: that entry takes the value, the old key goes.
        choose_row(panel, "C");
        answer({"B", "20"});
        panel.edit_env_var();
        // B keeps its position and takes 20, while C disappears.
        QCOMPARE(read_file(env_file("alpha")), QByteArray("QUOTED=x y\nB=20\n"));
        QCOMPARE(rows(panel), (QList<QPair<QString, QString>>{{"B", "20"}, {"QUOTED", "x y"}}));

        // Cancelling either question changes nothing.
        for (const QVariantList& answers : {QVariantList{QVariant()}, QVariantList{"NEW", QVariant()}}) {
            choose_row(panel, "B");
            for (const QVariant& a : answers) Dialogs::push_answer(a);
            panel.edit_env_var();
            QCOMPARE(read_file(env_file("alpha")), QByteArray("QUOTED=x y\nB=20\n"));
        }
    }

    void a_failed_rename_puts_the_old_entry_back() {
        make_instance("alpha", "OLD=\"quoted value\"\nOTHER=1\n");
        EnvVarPanel panel;
        choose(panel, "alpha");
        // Only the write of NEW fails, so other writes still reach the real function.
        EnvVarPanel::set_entry = [](const QString& path, const QString& key, const QString& value) {
            if (key == QStringLiteral("NEW")) throw std::runtime_error("disk full");
            InstanceEnv::set_instance_env_entry(path, key, value);
        };
        choose_row(panel, "OLD");
        answer({"NEW", "v"});
        panel.edit_env_var();
        // The failure appears as a critical box carrying the exception text, after both prompts.
        QCOMPARE(asked(), (QStringList{key_prompt(), value_prompt(),
                                       "critical: " + tr_("msg_operation_failed", {{"error", "disk full"}})}));
        // The entries are read from the file through InstanceEnv rather than from the table, so
        // this checks what is on disk.
        const EnvEntries entries = InstanceEnv::get_instance_env_entries(Config::get_instance_path("alpha"));
        QCOMPARE(InstanceEnv::env_entry_value(entries, "OLD"), std::optional<QString>("quoted value"));
        QVERIFY(!InstanceEnv::env_entry_value(entries, "NEW"));
        // The value comes back as the file held it, quotes included.
        QVERIFY(read_file(env_file("alpha")).contains("OLD=\"quoted value\"\n"));
    }

    void deletes_after_confirmation() {
        make_instance("alpha", "A=1\nB=2\n");
        EnvVarPanel panel;
        choose(panel, "alpha");
        panel.delete_env_var();
        QCOMPARE(asked(), QStringList{warned("msg_env_var_select_required")});

        choose_row(panel, "A");
        // false refuses the confirmation, and the file must stay unchanged.
        answer({false});
        panel.delete_button()->click();
        // The confirmation is recorded as a warning naming the key.
        QCOMPARE(asked(), QStringList{"warning: " + tr_("msg_confirm_delete_env_var", {{"key", "A"}})});
        QCOMPARE(read_file(env_file("alpha")), QByteArray("A=1\nB=2\n"));

        choose_row(panel, "A");
        answer({true});
        panel.delete_env_var();
        QCOMPARE(read_file(env_file("alpha")), QByteArray("B=2\n"));
        QCOMPARE(rows(panel), (QList<QPair<QString, QString>>{{"B", "2"}}));
        QCOMPARE(panel.status_label()->text(), tr_("msg_env_var_deleted", {{"key", "A"}}));
    }

    void failures_are_shown_and_leave_the_table() {
        make_instance("alpha", "A=1\n");
        EnvVarPanel panel;
        choose(panel, "alpha");
        // Every write throws here, so the add must fail after the prompts.
        EnvVarPanel::set_entry = [](const QString&, const QString&, const QString&) {
            throw std::runtime_error("Permission denied");
        };
        answer({"B", "2"});
        panel.add_env_var();
        // The prompts come first in the records, so only the last one is the error box.
        QCOMPARE(asked().last(), "critical: " + tr_("msg_operation_failed", {{"error", "Permission denied"}}));
        // The table still holds only A, and the status stays at ready.
        QCOMPARE(rows(panel), (QList<QPair<QString, QString>>{{"A", "1"}}));
        QCOMPARE(panel.status_label()->text(), tr_("status_ready"));
    }
};

QTEST_MAIN(EnvVarPanelTest)
#include "test_env_var_panel.moc"
