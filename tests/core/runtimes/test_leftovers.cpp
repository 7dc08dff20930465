// Start-up collection of what a killed launcher left behind.
#include "core/archive/backup_archive.h"
#include "core/runtimes/leftovers.h"
#include "core/runtimes/runtime_fs.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <mutex>

using namespace vintrell;
using vintrell::test::write_file;

namespace {

// Dates a file or directory an hour back, as if a launcher killed earlier had left it.
void make_old(const QString& path) {
    const std::filesystem::path p = QFile::encodeName(path).toStdString();
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) - std::chrono::hours(1));
}

}  // namespace

class TestLeftovers : public QObject {
    Q_OBJECT

private slots:
    void leftovers_go_and_work_of_this_run_stays() {
        const vintrell::test::TempBase base;
        const QString backups = backup_archive::backups_dir();
        const QString temp_dl = RuntimeManager::TEMP_DOWNLOAD_DIR();

        const QStringList stale = {base.path() + "/config.json.Ab12Cd", backups + "/bot_20250101_000000.zip.Qx81Zz.part",
                                   temp_dl + "/node-22.22.1-aB3dE9"};
        write_file(stale[0], "{\"half\":");
        write_file(stale[1], "PK partial");
        write_file(stale[2] + "/_temp_extract/node-v22/bin/node", "x");
        write_file(stale[2] + "/node.tar.gz", "partial");
        for (const QString& path : stale) make_old(path);

        const QStringList kept = {
            base.path() + "/config.json",                        // the settings themselves
            base.path() + "/config.json.broken-20250101_000000", // settings kept aside
            base.path() + "/config.json.Fresh1",                 // a write of this run under way
            backups + "/bot_20250101_000000.zip",                // a finished backup
            backups + "/bot_20250102_000000.zip.Now123.part",    // a backup of this run being written
        };
        write_file(kept[0], "{}");
        write_file(kept[1], "{,}");
        make_old(kept[1]);
        write_file(kept[2], "{}");
        write_file(kept[3], "PK");
        make_old(kept[3]);
        write_file(kept[4], "PK");
        // The scratch directory of an install running now, however old.
        const QString running = temp_dl + "/python-3.12.1-Zq8w2R";
        write_file(running + "/python.tar.gz", "downloading");
        make_old(running);
        {
            std::lock_guard locker(runtime_fs::scratch_lock());
            runtime_fs::active_scratch_dirs().insert(QDir::cleanPath(running));
        }

        QStringList removed = leftovers::collect();
        {
            std::lock_guard locker(runtime_fs::scratch_lock());
            runtime_fs::active_scratch_dirs().remove(QDir::cleanPath(running));
        }
        removed.sort();
        QStringList expected = stale;
        expected.sort();
        QCOMPARE(removed, expected);
        for (const QString& path : stale) QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString& path : kept) QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY(QFileInfo::exists(running + "/python.tar.gz"));

        // Once that install has ended, its directory goes too, and _temp_dl with it.
        QCOMPARE(leftovers::collect(), QStringList{running});
        QVERIFY(!QFileInfo::exists(temp_dl));
    }

    void nothing_to_collect() {
        const vintrell::test::TempBase base;
        QCOMPARE(leftovers::collect(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestLeftovers)
#include "test_leftovers.moc"
