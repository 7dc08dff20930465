// Restoring an instance directory from a backup archive: the unpacking happens beside the
// instance, and the instance there is replaced only once the archive has unpacked completely.
#include "core/archive/backup_archive.h"
#include "core/instances/instance_name.h"
#include "core/instances/instance_restore.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <stdexcept>

using namespace vintrell;
using namespace vintrell::test;
namespace ba = vintrell::backup_archive;

class TestInstanceRestore : public QObject {
    Q_OBJECT

private:
    // A fresh temporary base is made in init and deleted in cleanup, and Config::ensure_dirs runs
    // only after it exists.
    std::unique_ptr<TempBase> base_;
    QString target_;
    QString archive_;

    // An archive of a small instance, and (unless told otherwise) an older instance of that
    // name on disk, with a read-only folder in it.
    void make_backup_and_old_instance(bool old_instance = true) {
        const QString source = base_->file("source");
        write_file(source + "/.env.local", "VINTRELL_PORT=18800\n");
        write_file(source + "/.vintrell/vintrell.json", "{\"restored\": true}\n");
        // This large entry is written last. The "corrupt" row flips a byte inside its data.
        write_file(source + "/dist/index.js", QByteArray(200000, 'r'));
        archive_ = base_->file("backups/bot_20250131_084502.zip");
        ba::write_archive(archive_, ba::collect_files(source));
        // Without an old instance, target_ does not exist, and creates_a_missing_instance relies
        // on that.
        if (!old_instance) return;

        write_file(target_ + "/.env.local", "VINTRELL_PORT=18789\n");
        write_file(target_ + "/only-in-old.txt", "old");
        write_file(target_ + "/locked/readonly.txt", "read-only");
        // The file and then its folder are made read-only, so the old tree cannot be changed in
        // place. Cleanup gives the folder its write permission back.
        QFile::setPermissions(target_ + "/locked/readonly.txt", QFileDevice::ReadOwner);
        QFile::setPermissions(target_ + "/locked", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }

private slots:
    void init() {
        base_ = std::make_unique<TempBase>();
        Config::ensure_dirs();
        target_ = Config::get_instance_path("bot");
    }
    void cleanup() {
        // Write permission is restored so that base_.reset can delete the folder. The test that
        // replaces the instance leaves no such folder behind, and then this call simply has
        // nothing to change.
        QFile::setPermissions(target_ + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        base_.reset();
    }

    void replaces_the_instance_and_leaves_no_restore_work_dirs() {
        make_backup_and_old_instance();
        const ba::UnpackResult result = instance_restore::restore_directory(archive_, target_, true);
        // The three files written into the source make up the whole archive.
        QCOMPARE(result.files, 3);
        QCOMPARE(tree_snapshot(target_), tree_snapshot(base_->file("source")));
        QCOMPARE(restore_work_dirs(), QStringList());
        // Only "bot" remains in the instances directory, so no unpacking folder was left beside
        // it.
        QCOMPARE(QDir(Config::INSTANCES_DIR()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"bot"});
    }

    void creates_a_missing_instance() {
        make_backup_and_old_instance(false);
        // Replacing is not allowed here, which works only because no instance exists yet.
        instance_restore::restore_directory(archive_, target_, false);
        QCOMPARE(tree_snapshot(target_), tree_snapshot(base_->file("source")));
        QCOMPARE(restore_work_dirs(), QStringList());
    }

    void failures_leave_the_instance_as_it_was_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message_part");
        QTest::newRow("archive cut short") << "truncated" << "Cannot read the archive";
        QTest::newRow("last entry corrupt") << "corrupt" << "Cannot unpack dist/index.js";
        QTest::newRow("not an archive") << "text" << "Cannot read the archive";
        QTest::newRow("refused just before the swap") << "before_swap" << "gateway runs";
        QTest::newRow("asked to stop") << "cancelled" << "Cancelled";
        QTest::newRow("existing instance without replace") << "no_replace" << "Instance directory already exists: ";
    }

    void failures_leave_the_instance_as_it_was() {
        QFETCH(QString, kind);
        QFETCH(QString, message_part);
        make_backup_and_old_instance();
        const auto before = tree_snapshot(target_, true);
        QByteArray bytes = read_file(archive_);
        // Removing the last 200 bytes cuts off the end of the zip, where its central directory
        // lives, so the archive cannot even be opened.
        if (kind == "truncated") bytes.truncate(bytes.size() - 200);
        if (kind == "text") bytes = "not an archive";
        if (kind == "corrupt") {
            // A byte in the middle of dist/index.js's data: after its local header's name and
            // its two extra fields (24 bytes).
            const qsizetype at = bytes.indexOf("dist/index.js") + 13 + 24 + 60;
            bytes[at] = char(bytes[at] ^ 0x77);
        }
        write_file(archive_, bytes);

        const auto refuse = [] { throw std::runtime_error("the gateway runs"); };
        QString got;
        if (kind == "cancelled") {
            // The worker waits until interruption has been requested before it starts the restore,
            // so the restore always runs on a thread that is already asked to stop.
            QThread* thread = create_thread([&] {
                while (!QThread::currentThread()->isInterruptionRequested()) QThread::msleep(5);
                got = error_of([&] { instance_restore::restore_directory(archive_, target_, true); });
            });
            thread->start();
            thread->requestInterruption();
            QVERIFY(join_thread(thread, kWaitMs));
            delete thread;
        } else {
            got = error_of([&] {
                // The refusing hook is passed only for the before_swap row. Every other row passes
                // nullptr, so no hook runs.
                instance_restore::restore_directory(archive_, target_, kind != "no_replace", {},
                                                    kind == "before_swap" ? instance_restore::BeforeSwap(refuse) : nullptr);
            });
        }
        QVERIFY2(got.contains(message_part), qPrintable(got));
        // Whatever the failure, the instance must match its earlier snapshot exactly, including
        // the read-only folder.
        QCOMPARE(tree_snapshot(target_, true), before);
        QCOMPARE(restore_work_dirs(), QStringList());
    }

    void work_dirs_are_no_instances() {
        QVERIFY(QDir().mkpath(Config::get_instance_path("alpha")));
        // A folder with the work-directory prefix inside the instances directory must not be
        // listed as an instance.
        QVERIFY(QDir().mkpath(Config::INSTANCES_DIR() + "/" + WORK_DIR_PREFIX + "abc"));
        QVERIFY(QDir().mkpath(Config::get_instance_path(".hidden")));
        QStringList names;
        for (const InstanceListing& listing : ProcessManager::get_all_instances()) names << listing.name;
        QCOMPARE(names, (QStringList{".hidden", "alpha"}));
        QVERIFY(!is_valid_instance_name(WORK_DIR_PREFIX + QStringLiteral("abc")));
        // ".hidden" is listed and this dot name is valid, so the refusal comes from
        // WORK_DIR_PREFIX and not from a leading dot.
        QVERIFY(is_valid_instance_name(QStringLiteral(".vintrell-restor")));
    }
};

QTEST_GUILESS_MAIN(TestInstanceRestore)
#include "test_instance_restore.moc"
