// Renames that make a file final: flushed to disk first, the directory after.
#include "core/archive/backup_archive.h"
#include "core/settings/config.h"
#include "core/settings/durable_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace vintrell;
using vintrell::test::read_file;
using vintrell::test::write_file;

namespace {

// Records the steps of every durable rename while it lives.
class StepLog {
public:
    // The lambda keeps `this`, so the destructor must clear the observer before the list goes
    // away. Steps are recorded only from construction on, so a log made after setup counts just
    // the writes that follow it.
    StepLog() {
        durable_file::set_step_observer([this](const QString& step, const QString& path) { steps << step + ' ' + path; });
    }
    // Setting an empty observer stops recording, so later durable writes do not append to a list
    // that no longer exists.
    ~StepLog() { durable_file::set_step_observer({}); }
    QStringList steps;
};

// The steps expected for one file made final: the temporary file flushed, renamed, and
// the directory holding the final name flushed, in that order.
void check_made_final(const QStringList& steps, const QString& final_path) {
    // Exactly three steps are allowed. A second durable write in the same scope, or a missing
    // directory flush, changes the count and fails here first.
    QCOMPARE(steps.size(), 3);
    // The temporary name is chosen inside the writer, so it is read back from the first step by
    // cutting off the six characters of "flush ".
    const QString temp = steps[0].mid(QStringLiteral("flush ").size());
    // The temporary file must sit in the same directory as the final name, so the rename stays
    // inside one directory.
    QVERIFY2(steps[0].startsWith("flush ") && QFileInfo(temp).absolutePath() == QFileInfo(final_path).absolutePath(),
             qPrintable(steps[0]));
    QCOMPARE(steps[1], "rename " + temp + " -> " + final_path);
    QCOMPARE(steps[2], "flush " + QFileInfo(final_path).absolutePath());
    // After the rename the temporary name must be gone, or it would stay as a stray file beside
    // the result.
    QVERIFY(!QFileInfo::exists(temp));
}

}  // namespace

class TestDurableFile : public QObject {
    Q_OBJECT

private slots:
    // The log starts after TempBase so that only the setting's write is counted. The final check
    // that the base holds only config.json shows that no temporary file was left behind.
    void settings_reach_the_disk_before_the_rename() {
        const vintrell::test::TempBase base;
        StepLog log;
        Config::set_setting("language", "en");
        check_made_final(log.steps, Config::CONFIG_FILE());
        QCOMPARE(Config::get_language(), "en");
        QCOMPARE(QDir(base.path()).entryList(QDir::Files), QStringList{"config.json"});
    }

    void backup_archives_reach_the_disk_before_the_rename() {
        const vintrell::test::TempBase base;
        write_file(base.file("inst/a.txt"), "a");
        // The file name only has to match the archive naming under backups_dir; the timestamp is
        // fixed.
        const QString archive = backup_archive::backups_dir() + "/inst_20250101_000000.zip";
        // The log starts after the source file is written, so only the archive's own durable write
        // is counted.
        StepLog log;
        backup_archive::write_archive(archive, backup_archive::collect_files(base.file("inst")));
        check_made_final(log.steps, archive);
    }

    // With replace set to false, an existing target makes rename_durably throw a runtime_error.
    // The message begins with "Cannot move", then the source in native separators, then " to ".
    void rename_without_replace_keeps_the_target() {
        const vintrell::test::TempBase base;
        write_file(base.file("new/marker"), "new");
        write_file(base.file("old/marker"), "old");
        try {
            durable_file::rename_durably(base.file("new"), base.file("old"), false);
            QFAIL("an existing target was replaced");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith("Cannot move " + QDir::toNativeSeparators(base.file("new")) + " to "),
                     e.what());
        }
        // The refused move must leave the target's contents untouched.
        QCOMPARE(read_file(base.file("old/marker")), QByteArray("old"));
        // The log starts only after the refused attempt, so any steps it took are not counted.
        StepLog log;
        durable_file::rename_durably(base.file("new"), base.file("made"), false);
        // For a directory the same three steps apply. Renaming base/new to base/made flushes
        // base/new, renames it, then flushes base, the directory that holds the new name.
        QCOMPARE(log.steps, (QStringList{"flush " + base.file("new"), "rename " + base.file("new") + " -> " + base.file("made"),
                                         "flush " + base.path()}));
        QCOMPARE(read_file(base.file("made/marker")), QByteArray("new"));
    }
};

// GUI-less main: only QCoreApplication is needed for these file operations.
QTEST_GUILESS_MAIN(TestDurableFile)
#include "test_durable_file.moc"
