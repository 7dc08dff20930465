/*
 * Exercises the backup panel through its own widgets and static helpers, as a Qt Test class whose
 * private slots run as test cases. The helpers build instance trees with hard cases, backup
 * archives, a Node runtime whose pnpm is a given shell script, and the file map a restore should
 * produce. Each test queues answers with Dialogs::push_answer before clicking a button and
 * afterwards reads the dialogs the panel raised from Dialogs' records. Workers run in the
 * background, so tests poll until the panel's worker pointer returns to null before checking the
 * files, the log, the progress bar and the status line.
 */
#include "core/archive/backup_archive.h"
#include "core/instances/instance_name.h"
#include "core/platform/file_ops.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "fixtures/node_dist.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/panels/backup_panel.h"
#include "ui/panels/backup_workers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace vintrell;
using namespace vintrell::test;
namespace ba = vintrell::backup_archive;

namespace {

// VINTRELL_FIXTURES_DIR is joined to the suffix by string literal concatenation at compile time;
// the tree it names is the one make_instance copies into each instance.
const QString kRelease = QStringLiteral(VINTRELL_FIXTURES_DIR "/release");

// An instance made from the test release, with a port of its own.
QString make_instance(const QString& name) {
    const QString path = Config::get_instance_path(name);
    file_ops::copy_tree(kRelease, path);
    write_file(path + "/.env.local", "VINTRELL_PORT=" + QByteArray::number(free_port()) + "\n");
    return path;
}

// On Unix the mode goes straight to chmod and its result is ignored; on other platforms nothing
// changes, so the modes that expected_restore records are whatever the platform already reports.
void set_mode(const QString& path, int mode) {
#ifdef Q_OS_UNIX
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
#else
    Q_UNUSED(path);
    Q_UNUSED(mode);
#endif
}

// Adds to an instance what a backup must handle: node_modules at the top and two levels
// down, names beyond ASCII and beyond the Basic Multilingual Plane, an empty directory, a
// file with ".." in its name, links to a file and to a directory, and mode bits.
void add_awkward_files(const QString& root, const QString& outside) {
    write_file(root + "/node_modules/left-out/index.js", "module.exports = 1;\n");
    write_file(root + "/packages/ui/node_modules/dep/lib.js", "deep\n");
    write_file(root + "/packages/ui/src/main.ts", "export const ui = true;\n");
    write_file(root + QStringLiteral("/数据/笔记.txt"), "notes\n");
    write_file(root + QStringLiteral("/emoji/😀 𝄞.md"), "astral\n");
    QVERIFY(QDir().mkpath(root + "/empty/deeper"));
    write_file(root + "/a..b.txt", "two dots\n");
    write_file(root + "/.vintrell/vintrell.json", "{\"agents\": {}}\n");
    write_file(root + "/bin/run.sh", "#!/bin/sh\necho run\n");
    // 0755 on the script and 0600 on .env.local give the restore two different sets of mode bits
    // to bring back.
    set_mode(root + "/bin/run.sh", 0755);
    set_mode(root + "/.env.local", 0600);
    write_file(outside + "/shared/data.txt", "outside the instance\n");
#ifdef Q_OS_UNIX
    // These are only made on Unix, where QFile::link creates a symbolic link; the directory link
    // points outside the instance root.
    QVERIFY(QFile::link(root + "/.vintrell/vintrell.json", root + "/config-link.json"));
    QVERIFY(QFile::link(outside + "/shared", root + "/shared-link"));
#endif
}

// What a restore of `original` must bring back: every file the backup stores (links to
// files as their content, nothing under node_modules, links to directories left out)
// except names with "..", with their mode bits and their directories; no empty directory.
QMap<QString, QByteArray> expected_restore(const QString& original) {
    QMap<QString, QByteArray> out;
    for (const ba::FileEntry& f : ba::collect_files(original)) {
        // Names with ".." are not expected back; the restore test then checks that a..b.txt is
        // absent.
        if (f.name.contains("..")) continue;
        // Masking with 0x777 keeps Qt's user, group and other permission flags and prints them in
        // hex, so they read like an octal mode: a 0755 file gives 0x700|0x050|0x005 = 0x755,
        // stored as "mode 0755".
        out.insert(f.name, read_file(f.path) + " mode 0" +
                               QByteArray::number(int(QFile::permissions(f.path) & 0x777), 16));
        // Each parent directory of a stored file is recorded with its mode:
        // "packages/ui/src/main.ts" adds "packages/ui/src", "packages/ui" and "packages", and the
        // loop stops when QFileInfo::path() returns ".". Empty directories hold no file, so they
        // never appear.
        for (QString dir = QFileInfo(f.name).path(); dir != "."; dir = QFileInfo(dir).path())
            out.insert(dir, "<dir> mode 0" + QByteArray::number(int(QFile::permissions(original + "/" + dir) & 0x777), 16));
    }
    return out;
}

// The restored tree without what the package installation adds (its settings, packages and
// lock file, and the tool wrappers of the instance's environment).
QMap<QString, QByteArray> restored_files(const QString& root) {
    QMap<QString, QByteArray> out = tree_snapshot(root, true);
    for (auto it = out.begin(); it != out.end();) {
        const QString name = it.key();
        // Only the top-level node_modules is dropped here; packages/ui/node_modules is not
        // filtered, so the restore test checks separately that it is absent.
        const bool from_pnpm = name == "node_modules" || name.startsWith("node_modules/") || name == ".npmrc" ||
                               name == "pnpm-lock.yaml" || name.startsWith(".vintrell/runtime-bin");
        // erase returns the iterator after the removed entry, so advancing only in the other
        // branch visits every key exactly once.
        it = from_pnpm ? out.erase(it) : std::next(it);
    }
    return out;
}

// Collects the given role of every row in list order: DisplayRole gives the visible labels,
// Qt::UserRole the names the panel stores for instances and archive files.
QStringList texts_of(const QListWidget* list, int role = Qt::DisplayRole) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->data(role).toString();
    return out;
}

// Makes the first row whose UserRole data equals `data` the current row, which is the item the
// panel's buttons act on. When no row matches it returns false and leaves the selection unchanged.
bool select(QListWidget* list, const QString& data) {
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == data) {
            list->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

// A backup archive at `path` holding the given files.
void make_archive(const QString& path, const QMap<QString, QByteArray>& files) {
    // The temporary source directory is deleted when the function returns, after write_archive has
    // read the files from it.
    QTemporaryDir source;
    for (auto it = files.begin(); it != files.end(); ++it) write_file(source.filePath(it.key()), it.value());
    ba::write_archive(path, ba::collect_files(source.path()));
}

// A Node.js runtime of stand-in programs whose pnpm runs `script`.
void install_fake_runtime(const QByteArray& pnpm_script) {
    // The version in the directory name and the default_runtime_node setting must agree, so that
    // the setting selects this bin directory and its pnpm.
    const QString bin = Config::BASE_DIR() + "/runtime/node-99.0.0/bin";
    make_executable(bin + "/node", "#!/bin/sh\n");
    make_executable(bin + "/pnpm", pnpm_script);
    Config::set_setting("default_runtime_node", "99.0.0");
}

}  // namespace

class BackupPanelTest : public QObject {
    Q_OBJECT

private:
    // A new TempBase is created in init and destroyed in cleanup, so each test case starts from
    // its own base.
    std::unique_ptr<TempBase> base_;

    // Short-circuits: install_runtime is only called when a Node distribution is available, and an
    // empty path from it counts as no Node.
    bool have_node() { return NodeDist::available() && !NodeDist::install_runtime().isEmpty(); }

    // Backs up the selected instance through the panel and gives the archive's file name.
    QString back_up(BackupPanel& panel, const QString& name) {
        panel.refresh_lists();
        // Gives an empty name when the instance is not listed, when the worker is still running
        // after 60 s, or when the backup list has no current item.
        if (!select(panel.instance_list(), name)) return {};
        panel.backup_button()->click();
        if (!QTest::qWaitFor([&] { return panel.backup_worker() == nullptr; }, 60000)) return {};
        const QListWidgetItem* item = panel.backup_list()->currentItem();
        return item != nullptr ? item->data(Qt::UserRole).toString() : QString();
    }

    // Restores an archive of the list through the panel, answering the questions given.
    bool restore(BackupPanel& panel, const QString& file_name, const QList<bool>& answers = {}) {
        panel.refresh_lists();
        if (!select(panel.backup_list(), file_name)) return false;
        // The answers are queued before the click, in the order the panel will ask its questions.
        for (bool answer : answers) Dialogs::push_answer(answer);
        panel.restore_button()->click();
        // Only reports whether the worker finished within 120 s; the outcome itself is read
        // afterwards from Dialogs' records.
        return QTest::qWaitFor([&] { return panel.restore_worker() == nullptr; }, 120000);
    }

private Q_SLOTS:
    void initTestCase() { vintrell::test::prepare_gui_test(); }

    void init() {
        // The language is set to English on every run so that literal texts such as the status
        // line compare, and clearing Dialogs removes queued answers and records left by a previous
        // test.
        base_ = std::make_unique<TempBase>();
        Config::ensure_dirs();
        i18n().set_language(QStringLiteral("en"));
        Dialogs::clear();
    }

    void cleanup() {
        // Started gateways are stopped before the base is destroyed, so no process started by a
        // test outlives the files it runs from.
        ProcessManager::stop_all_instances();
        base_.reset();
    }

    void archive_label_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QDateTime>("modified");
        QTest::addColumn<QString>("label");
        // 41.2 × 1048576 truncates to 43201331 bytes, which prints as "41.2 MB", so a megabyte
        // here is 1048576 bytes. The 59 seconds are dropped rather than rounded, so 08:45:59 is
        // shown as 08:45.
        QTest::newRow("megabytes") << "my_bot_20250131_084502.zip" << qint64(41.2 * 1048576)
                                   << QDateTime(QDate(2025, 1, 31), QTime(8, 45, 59))
                                   << QStringLiteral("my_bot_20250131_084502.zip · 41.2 MB · 2025-01-31 08:45");
        // 22 bytes stay in bytes, shown as "22 B".
        QTest::newRow("bytes") << "x.zip" << qint64(22) << QDateTime(QDate(2024, 12, 1), QTime(0, 0))
                               << QStringLiteral("x.zip · 22 B · 2024-12-01 00:00");
    }

    void archive_label() {
        QFETCH(QString, file_name);
        QFETCH(qint64, size);
        QFETCH(QDateTime, modified);
        QFETCH(QString, label);
        QCOMPARE(BackupPanel::archive_label(file_name, size, modified), label);
    }

    void widgets_lists_and_texts() {
        // They are created in the order gamma, Beta, alpha but listed as alpha, Beta, gamma. Plain
        // code-point order would put "Beta" first, so the list is sorted without regard to case.
        for (const char* name : {"gamma", "Beta", "alpha"}) QVERIFY(QDir().mkpath(Config::get_instance_path(name)));
        // A directory named with WORK_DIR_PREFIX is not an instance and must not appear in the
        // list.
        QVERIFY(QDir().mkpath(Config::INSTANCES_DIR() + "/" + WORK_DIR_PREFIX + "x"));
        const QString backups = ba::backups_dir();
        const QDateTime now = QDateTime::currentDateTime();
        const QList<QPair<QString, int>> archives{{"old_20240101_000000.zip", -3}, {"new_20250101_000000.zip", -1},
                                                  {"mid_20240601_000000.zip", -2}};
        // Modification times of 1, 2 and 3 days ago give the archives a fixed age order, which the
        // backup list must show newest first.
        for (const auto& [file, days] : archives) {
            write_file(backups + "/" + file, "PK");
            QFile f(backups + "/" + file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(now.addDays(days), QFileDevice::FileModificationTime));
        }
        // A file that is not a .zip must be left out of the backup list.
        write_file(backups + "/notes.txt", "not an archive");

        BackupPanel panel;
        for (const char* name : {"btn_refresh", "lbl_select_instance", "instance_list_widget", "btn_backup",
                                 "progress_backup", "lbl_backups", "backup_list_widget", "btn_restore",
                                 "btn_restore_file", "progress_restore", "lbl_status"})
            QVERIFY2(panel.findChild<QWidget*>(name) != nullptr, name);
        QCOMPARE(panel.status_label()->text(), tr_("status_backup_idle"));
        for (QProgressBar* bar : {panel.backup_progress(), panel.restore_progress()}) {
            QVERIFY(bar->isHidden());
            QCOMPARE(bar->maximum(), 100);
        }
        QCOMPARE(texts_of(panel.instance_list()), (QStringList{"alpha", "Beta", "gamma"}));
        QCOMPARE(texts_of(panel.backup_list(), Qt::UserRole),
                 (QStringList{"new_20250101_000000.zip", "mid_20240601_000000.zip", "old_20240101_000000.zip"}));
        // The size in the expected label is 2 because each archive holds the two bytes "PK".
        QCOMPARE(panel.backup_list()->item(0)->text(),
                 BackupPanel::archive_label("new_20250101_000000.zip", 2, QFileInfo(backups + "/new_20250101_000000.zip").lastModified()));
        QVERIFY(panel.findChild<QLabel*>("backup_empty_hint")->isHidden());

        // Nothing selected: the buttons do nothing.
        panel.backup_button()->click();
        panel.restore_button()->click();
        QVERIFY(panel.backup_worker() == nullptr && panel.restore_worker() == nullptr);
        QVERIFY(Dialogs::records().isEmpty());

        // Texts follow the language, the status line too.
        i18n().set_language("zh");
        // Changing the language alone does not relabel the widgets; update_ui_texts must be called
        // afterwards, and it rewrites the idle status line as well.
        panel.update_ui_texts();
        QCOMPARE(panel.backup_button()->text(), tr_("btn_create_backup"));
        QCOMPARE(panel.restore_file_button()->text(), tr_("btn_restore_from_file"));
        QCOMPARE(panel.findChild<QLabel*>("lbl_backups")->text(), tr_("lbl_existing_backups"));
        QCOMPARE(panel.status_label()->text(), tr_("status_backup_idle"));

        // Empty lists explain themselves.
        QDir(Config::INSTANCES_DIR()).removeRecursively();
        QDir(backups).removeRecursively();
        panel.refresh_button()->click();
        QCOMPARE(panel.instance_list()->count(), 0);
        QCOMPARE(panel.backup_list()->count(), 0);
        QVERIFY(!panel.findChild<QLabel*>("backup_empty_hint")->isHidden());
        QVERIFY(!panel.findChild<QLabel*>("instance_empty_hint")->isHidden());
    }

    void back_up_and_restore_over_the_instance() {
        // Without Node the dependency step after the restore fails, so the outcome dialog differs;
        // the branch below checks each case.
        const bool node = have_node();  // real pnpm when Node.js is there
        const QString root = make_instance("bot");
        add_awkward_files(root, base_->file("outside"));
        const auto expected = expected_restore(root);
        BackupPanel panel;

        // The backup, with the buttons waiting meanwhile and the status line across a
        // change of language.
        QVERIFY(select(panel.instance_list(), "bot"));
        // While the backup worker runs, all four buttons are disabled, so neither a second job nor
        // a refresh can start.
        panel.backup_button()->click();
        QVERIFY(panel.backup_worker() != nullptr);
        for (QPushButton* b : {panel.backup_button(), panel.restore_button(), panel.restore_file_button(), panel.refresh_button()})
            QVERIFY(!b->isEnabled());
        QVERIFY(!panel.backup_progress()->isHidden());
        i18n().set_language("zh");
        panel.update_ui_texts();
        // The running status keeps the instance name through language switches, in Chinese and
        // back in English.
        QCOMPARE(panel.status_label()->text(), tr_("status_backup_running", {{"name", "bot"}}));
        i18n().set_language("en");
        panel.update_ui_texts();
        QCOMPARE(panel.status_label()->text(), QStringLiteral("Backing up instance \"bot\"…"));
        // The outcome dialog is raised once the worker has finished, so records are only read
        // after the pointer becomes null.
        QTRY_VERIFY_WITH_TIMEOUT(panel.backup_worker() == nullptr, 60000);
        Dialogs::Record shown = only_record();
        QCOMPARE(shown.kind, Dialogs::Kind::Information);
        QCOMPARE(shown.title, tr_("title_success"));
        QCOMPARE(shown.text, tr_("msg_backup_success", {{"name", "bot"}, {"path", QDir::toNativeSeparators(ba::backups_dir())}}));
        QVERIFY(panel.backup_button()->isEnabled());
        QCOMPARE(panel.status_label()->text(), tr_("status_backup_idle"));
        QVERIFY(panel.backup_progress()->isHidden());
        const QString archive = panel.backup_list()->currentItem()->data(Qt::UserRole).toString();
        // The archive is named after the instance, then an 8-digit date and a 6-digit time, e.g.
        // bot_20250131_084502.zip.
        QVERIFY2(QRegularExpression("^bot_\\d{8}_\\d{6}\\.zip$").match(archive).hasMatch(), qPrintable(archive));

        // The instance changes; answering No to the replacement changes nothing.
        write_file(root + "/added-later.txt", "not in the backup");
        write_file(root + "/.vintrell/vintrell.json", "{\"changed\": true}\n");
        const auto changed = tree_snapshot(root, true);
        // Answering No to the replacement warning leaves every file in the changed tree untouched,
        // added-later.txt included.
        QVERIFY(restore(panel, archive, {false}));
        shown = only_record();
        QCOMPARE(shown.kind, Dialogs::Kind::Warning);
        QCOMPARE(shown.title, tr_("title_warning"));
        QCOMPARE(shown.text, tr_("msg_restore_warning", {{"name", "bot"}}));
        QCOMPARE(tree_snapshot(root, true), changed);

        // Yes replaces it.
        QVERIFY(select(panel.backup_list(), archive));
        Dialogs::push_answer(true);
        // The bar, not the worker: a worker may report before a spy on it could connect.
        QSignalSpy values(panel.restore_progress(), &QProgressBar::valueChanged);
        panel.restore_button()->click();
        QVERIFY(panel.restore_worker() != nullptr);
        QCOMPARE(panel.status_label()->text(), tr_("status_restore_running", {{"name", "bot"}}));
        QVERIFY(!panel.restore_button()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(panel.restore_worker() == nullptr, 120000);
        const auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 2);  // the question, then the outcome
        const QString log = QString::fromUtf8(read_file(Config::get_log_file("bot")));
        // With Node the log gets the dependency section header, and its last line is the success
        // marker.
        if (node) {
            QCOMPARE(records[1].kind, Dialogs::Kind::Information);
            QCOMPARE(records[1].text, tr_("msg_restore_success", {{"name", "bot"}}));
            QVERIFY2(log.contains("\n===== Restoring dependencies after backup restore =====\n"), qPrintable(log));
            QVERIFY(log.trimmed().endsWith("===== Dependencies restored successfully ====="));
        } else {
            // Without Node the dependency step fails, which is reported as a Warning rather than
            // an error; the files are still restored, as checked below.
            QCOMPARE(records[1].kind, Dialogs::Kind::Warning);
        }
        QList<int> seen;
        for (const auto& v : values) seen << v.first().toInt();
        while (!seen.isEmpty() && seen.first() == 0) seen.removeFirst();  // the bar starts empty
        QVERIFY(!seen.isEmpty());
        // After the leading zeros the bar must start at 10, pass 30, 60, 95 and 100, and never go
        // backwards.
        QCOMPARE(seen.first(), 10);
        for (int mark : {30, 60, 95, 100}) QVERIFY2(seen.contains(mark), qPrintable(QString::number(mark)));
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));

        // Apart from what pnpm adds, the restored tree must equal the expected map exactly, modes
        // and parent directories included.
        QCOMPARE(restored_files(root), expected);
        QVERIFY(!QFileInfo::exists(root + "/added-later.txt"));
        QVERIFY(!QFileInfo::exists(root + "/empty"));
        QVERIFY(!QFileInfo::exists(root + "/a..b.txt"));
        QVERIFY(!QFileInfo::exists(root + "/node_modules/left-out"));
        QVERIFY(!QFileInfo::exists(root + "/packages/ui/node_modules"));
        QCOMPARE(read_file(root + "/config-link.json"), QByteArray("{\"agents\": {}}\n"));
        // A link to a file comes back as a regular file holding the target's content, not as a
        // link.
        QVERIFY(!QFileInfo(root + "/config-link.json").isSymLink());
        QVERIFY(!QFileInfo::exists(root + "/shared-link"));
        // No temporary restore work directory may be left behind after a restore.
        QCOMPARE(restore_work_dirs(), QStringList());
        QCOMPARE(panel.status_label()->text(), tr_("status_backup_idle"));
        QVERIFY(panel.restore_progress()->isHidden());
        QVERIFY(panel.restore_button()->isEnabled());

        // A restore of an instance that no longer exists asks nothing.
        file_ops::remove_tree(root);
        // No answers are queued, since an instance that does not exist gives no replacement
        // warning; the restore recreates it and it returns to the instance list.
        QVERIFY(restore(panel, archive));
        QCOMPARE(Dialogs::take_records().size(), 1);  // the outcome only
        QCOMPARE(restored_files(root), expected);
        QVERIFY(texts_of(panel.instance_list()).contains("bot"));
    }

    void archive_names_that_name_no_instance_are_refused_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("derived");
        // The derived name is the file name with the trailing "_date_time.zip" removed; an empty
        // name, ".", ".." and a work directory name must each be refused.
        QTest::newRow("nothing before the timestamp") << "_20250131_084502.zip" << "";
        QTest::newRow("a dot") << "._20250131_084502.zip" << ".";
        QTest::newRow("two dots") << ".._20250131_084502.zip" << "..";
        QTest::newRow("a work directory") << QString(WORK_DIR_PREFIX) + "x_20250131_084502.zip" << QString(WORK_DIR_PREFIX) + "x";
    }

    void archive_names_that_name_no_instance_are_refused() {
        QFETCH(QString, file_name);
        QFETCH(QString, derived);
        make_archive(ba::backups_dir() + "/" + file_name, {{"file.txt", "content"}});
        const auto before = tree_snapshot(Config::BASE_DIR());
        BackupPanel panel;
        QVERIFY(restore(panel, file_name));
        const Dialogs::Record shown = only_record();
        QCOMPARE(shown.kind, Dialogs::Kind::Warning);
        QCOMPARE(shown.title, tr_("title_error"));
        QCOMPARE(shown.text, tr_("msg_restore_invalid_name", {{"file", file_name}, {"error", "Invalid instance name: " + derived}}));
        // A refused name must change nothing anywhere under the base directory, not only inside an
        // instance.
        QCOMPARE(tree_snapshot(Config::BASE_DIR()), before);
    }

    void a_broken_archive_leaves_the_instance_as_it_was() {
        const QString root = make_instance("keep");
        const QString archive = "keep_20250131_084502.zip";
        ba::write_archive(ba::backups_dir() + "/" + archive, ba::collect_files(root));
        const QByteArray whole = read_file(ba::backups_dir() + "/" + archive);
        // Keeping two thirds of the bytes (3000 of them would become 2000) cuts the archive short,
        // so reading it fails partway through.
        write_file(ba::backups_dir() + "/" + archive, whole.left(whole.size() * 2 / 3));
        write_file(root + "/only-here.txt", "must survive");
        const auto before = tree_snapshot(root, true);

        BackupPanel panel;
        // Yes to the replacement, so the failure comes from reading the archive and not from a
        // refusal.
        QVERIFY(restore(panel, archive, {true}));
        const auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].kind, Dialogs::Kind::Critical);
        QCOMPARE(records[1].title, tr_("title_error"));
        QVERIFY2(records[1].text.startsWith("Cannot read the archive"), qPrintable(records[1].text));
        // The failed read must leave the old tree intact, including only-here.txt, which was never
        // in the archive.
        QCOMPARE(tree_snapshot(root, true), before);
        QCOMPARE(restore_work_dirs(), QStringList());
        QVERIFY(panel.restore_button()->isEnabled());
        QVERIFY(panel.restore_progress()->isHidden());
        QCOMPARE(panel.status_label()->text(), tr_("status_backup_idle"));
    }

    void failed_dependency_step_is_a_warning() {
        // The installed pnpm prints a line and exits with status 3, so the dependency step fails
        // after the files are restored.
        install_fake_runtime("#!/bin/sh\necho 'no registry here'\nexit 3\n");
        // The name "deps" comes from the part of the file name before "_1_2.zip".
        make_archive(ba::backups_dir() + "/deps_1_2.zip", {{"package.json", "{}"}});
        BackupPanel panel;
        QVERIFY(restore(panel, "deps_1_2.zip"));
        const Dialogs::Record shown = only_record();
        QCOMPARE(shown.kind, Dialogs::Kind::Warning);
        QCOMPARE(shown.title, tr_("title_warning"));
        QVERIFY2(shown.text.contains("failed with exit status 3"), qPrintable(shown.text));
        QVERIFY(shown.text.contains(QDir::toNativeSeparators(Config::get_log_file("deps"))));
        // Even though the dependency step fails, the restored files stay in place.
        QCOMPARE(read_file(Config::get_instance_path("deps") + "/package.json"), QByteArray("{}"));
        const QByteArray log = read_file(Config::get_log_file("deps"));
        QVERIFY2(log.contains("===== Restoring dependencies after backup restore =====\nno registry here\n"
                              "Warning: Failed to install dependencies: Command '"),
                 log.constData());
    }

    void restores_from_a_file_anywhere() {
        // The archive sits outside the backups directory; the restore takes the instance name from
        // its file name.
        const QString elsewhere = base_->file("downloads/mine_20250101_120000.zip");
        make_archive(elsewhere, {{"file.txt", "from elsewhere"}});
        install_fake_runtime("#!/bin/sh\nexit 0\n");
        BackupPanel panel;

        // An empty answer to the open-file dialog acts as a cancel: the dialog is recorded and no
        // worker starts.
        Dialogs::push_answer(QString());  // cancelled
        panel.restore_file_button()->click();
        QCOMPARE(Dialogs::take_records().size(), 1);
        QVERIFY(panel.restore_worker() == nullptr);

        Dialogs::push_answer(elsewhere);
        panel.restore_file_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(panel.restore_worker() == nullptr, 60000);
        const auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].kind, Dialogs::Kind::OpenFile);
        QCOMPARE(records[0].title, tr_("title_restore_from_file"));
        // "mine" did not exist, so no replacement warning is shown and there are only two records:
        // the file dialog and the success message.
        QCOMPARE(records[1].text, tr_("msg_restore_success", {{"name", "mine"}}));
        QCOMPARE(read_file(Config::get_instance_path("mine") + "/file.txt"), QByteArray("from elsewhere"));
        QVERIFY(texts_of(panel.instance_list()).contains("mine"));
    }

    void a_running_gateway_is_stopped_first_or_the_restore_is_cancelled() {
        if (!have_node()) QSKIP("no Node.js on this machine");
        const QString root = make_instance("live");
        ba::write_archive(ba::backups_dir() + "/live_1_2.zip", ba::collect_files(root));
        write_file(root + "/newer.txt", "since the backup");
        // The gateway has to be running for the panel to ask about stopping it.
        ProcessManager::start_instance("live", root);
        QCOMPARE(ProcessManager::get_status("live"), ProcessManager::STATUS_RUNNING);
        BackupPanel panel;

        // Yes to the replacement, No to stopping the gateway: nothing happens.
        QVERIFY(restore(panel, "live_1_2.zip", {true, false}));
        auto records = Dialogs::take_records();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].kind, Dialogs::Kind::Question);
        QCOMPARE(records[1].title, tr_("title_confirm"));
        QCOMPARE(records[1].text, tr_("msg_restore_stop_gateway", {{"name", "live"}}));
        QCOMPARE(ProcessManager::get_status("live"), ProcessManager::STATUS_RUNNING);
        QVERIFY(QFileInfo::exists(root + "/newer.txt"));

        // Yes and Yes: the gateway stops, then the files are replaced.
        QVERIFY(restore(panel, "live_1_2.zip", {true, true}));
        records = Dialogs::take_records();
        // Three records: the replacement warning, the stop question and the success message.
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[2].text, tr_("msg_restore_success", {{"name", "live"}}));
        QVERIFY(ProcessManager::get_status("live") != ProcessManager::STATUS_RUNNING);
        QVERIFY(!QFileInfo::exists(root + "/newer.txt"));
    }

    void a_failed_backup_shows_the_error_and_leaves_no_archive() {
#ifndef Q_OS_UNIX
        QSKIP("needs symbolic links");
#endif
        const QString root = Config::get_instance_path("broken");
        write_file(root + "/a.txt", "a");
        // The link points to a path that does not exist, which makes the backup fail with the
        // broken-link error.
        QVERIFY(QFile::link(root + "/missing", root + "/dangling"));
        BackupPanel panel;
        QVERIFY(back_up(panel, "broken").isEmpty());
        const Dialogs::Record shown = only_record();
        QCOMPARE(shown.kind, Dialogs::Kind::Critical);
        QCOMPARE(shown.title, tr_("title_error"));
        QVERIFY2(shown.text.contains("broken symbolic link"), qPrintable(shown.text));
        // Hidden files are listed too, so a partly written archive with a hidden name would also
        // fail this check.
        QCOMPARE(QDir(ba::backups_dir()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(panel.backup_button()->isEnabled());
        QCOMPARE(panel.status_label()->text(), tr_("status_backup_idle"));
    }

    void shutdown_during_a_restore_ends_it() {
        // A package installation that would take half a minute.
        install_fake_runtime("#!/bin/sh\nsleep 30\n");
        make_archive(ba::backups_dir() + "/slow_1_2.zip", {{"package.json", "{}"}});
        // The panel is held by a unique_ptr so that the test chooses when it is destroyed.
        auto panel = std::make_unique<BackupPanel>();
        QVERIFY(select(panel->backup_list(), "slow_1_2.zip"));
        panel->restore_button()->click();
        QVERIFY(panel->restore_worker() != nullptr);
        // Shutting down only after the log shows the dependency header means the cancel hits the
        // 30 s install, not the file copy.
        QTRY_VERIFY_WITH_TIMEOUT(read_file(Config::get_log_file("slow")).contains("Restoring dependencies"), 30000);

        QElapsedTimer clock;
        clock.start();
        // shutdown must end the running install, not wait for it, and must leave the restore
        // worker pointer null.
        panel->shutdown();
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));  // far below the 30 s install
        QVERIFY(panel->restore_worker() == nullptr);
        // The panel is destroyed before the checks, so no dialog may appear from shutdown or from
        // destruction.
        panel.reset();
        QCOMPARE(read_file(Config::get_instance_path("slow") + "/package.json"), QByteArray("{}"));
        QVERIFY(read_file(Config::get_log_file("slow")).contains("Warning: Failed to install dependencies: Cancelled"));
        QVERIFY(Dialogs::records().isEmpty());
        QCOMPARE(restore_work_dirs(), QStringList());
    }
};

// QTEST_MAIN makes the application object and runs every private slot: initTestCase once, and init
// and cleanup around each test.
QTEST_MAIN(BackupPanelTest)
#include "test_backup_panel.moc"
