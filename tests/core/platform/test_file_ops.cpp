// Recursive copy, merge and removal.
#include "core/platform/file_ops.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

using namespace vintrell;
using namespace vintrell::test;

namespace {

// Creates a symbolic link that stores `target` exactly as given, so a relative target such as
// "data" resolves against the link's own directory and still works once the tree is copied
// elsewhere. On failure, std::filesystem::create_symlink throws filesystem_error rather than
// reporting through QVERIFY.
void make_link(const QString& target, const QString& link) {
    std::filesystem::create_symlink(QFile::encodeName(target).toStdString(), QFile::encodeName(link).toStdString());
}

// A fixed past time: a copy that stamps the current time instead of keeping the source's time
// fails the lastModified comparisons below.
QDateTime old_time() { return QDateTime::fromSecsSinceEpoch(1577934245); }  // 2020-01-02 03:04:05 UTC

// The QVERIFY failures here only return from this helper; the calling test keeps running but is
// already marked failed.
void set_time(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(old_time(), QFileDevice::FileModificationTime));
}

// A small release-like tree:
//   run.sh (755, old time), data/a.txt, data/node_modules/x, node_modules/y, .env, .env.local,
//   lib -> data (link to a directory), cfg -> data/a.txt (link to a file)
void make_tree(const QString& root) {
    write_file(root + "/run.sh", "#!/bin/sh\n");
    // Gives the owner all permissions and group and others read and execute. The copy test checks
    // that ExeOther survives.
    QFile::setPermissions(root + "/run.sh", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    set_time(root + "/run.sh");
    write_file(root + "/data/a.txt", "a");
    write_file(root + "/data/node_modules/x", "x");
    write_file(root + "/node_modules/y", "y");
    write_file(root + "/.env", "SECRET=1\n");
    write_file(root + "/.env.local", "LOCAL=1\n");
    // The link targets are relative, so the copy test can check that they resolve inside the
    // destination and not back into the source tree.
    make_link("data", root + "/lib");
    make_link("data/a.txt", root + "/cfg");
}

}  // namespace

// Every slot builds its own entries inside a fresh QTemporaryDir, which deletes them on
// destruction, so the tests share no state and can run in any order.
class TestFileOps : public QObject {
    Q_OBJECT

private slots:
    // Left-out names match whole entry names at any depth: data/node_modules goes as well as
    // node_modules, while .env.local stays because only the exact name .env is listed. The
    // destination's parent "deep" does not exist beforehand, so copy_tree has to create it.
    void copy_tree_leaves_out_names_and_keeps_links() {
        QTemporaryDir tmp;
        const QString src = tmp.filePath("src"), dst = tmp.filePath("deep/dst");
        make_tree(src);
        file_ops::copy_tree(src, dst, {"node_modules", ".env"});

        QVERIFY(!QFileInfo::exists(dst + "/node_modules"));
        QVERIFY(!QFileInfo::exists(dst + "/data/node_modules"));
        QVERIFY(!QFileInfo::exists(dst + "/.env"));
        QCOMPARE(read_file(dst + "/.env.local"), QByteArray("LOCAL=1\n"));
        QCOMPARE(read_file(dst + "/data/a.txt"), QByteArray("a"));
        QVERIFY(QFileInfo(dst + "/lib").isSymLink());
        // The copied link still holds the relative target "data", so it resolves to dst/data
        // rather than src/data.
        QCOMPARE(QFile::symLinkTarget(dst + "/lib"), QFileInfo(dst + "/data").absoluteFilePath());
        QVERIFY(file_ops::is_link(dst + "/cfg"));
        QVERIFY(QFileInfo(dst + "/run.sh").permissions().testFlag(QFile::ExeOther));
        QCOMPARE(QFileInfo(dst + "/run.sh").lastModified().toSecsSinceEpoch(), old_time().toSecsSinceEpoch());
    }

    // A missing source is an error for copy_tree, while merge_tree treats the same case as a no-op
    // (see merge_edge_sources).
    void copy_tree_of_missing_source_fails() {
        QTemporaryDir tmp;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, file_ops::copy_tree(tmp.filePath("nope"), tmp.filePath("dst")));
    }

    // Files only in the target survive, files in both take the source's content, and links in the
    // source are not recreated but reported to the callback. Its flag marks a link to a directory,
    // hence "lib/".
    void merge_lays_source_over_target() {
        QTemporaryDir tmp;
        const QString src = tmp.filePath("src"), dst = tmp.filePath("dst");
        make_tree(src);
        write_file(dst + "/data/a.txt", "user changed");
        write_file(dst + "/dropped.txt", "only in the target");
        write_file(dst + "/.env.local", "MINE=1\n");

        QStringList skipped;
        file_ops::merge_tree(src, dst, {}, [&](const QString& path, bool is_dir) {
            skipped << QFileInfo(path).fileName() + (is_dir ? "/" : "");
        });

        // Sorting makes the comparison independent of the order in which the callback is called.
        skipped.sort();
        QCOMPARE(skipped, QStringList({"cfg", "lib/"}));
        // QFileInfo::exists follows links and is false for a dangling one, so isSymLink is checked
        // too, to prove nothing at all was made at that name.
        QVERIFY(!QFileInfo::exists(dst + "/lib") && !QFileInfo(dst + "/lib").isSymLink());
        QCOMPARE(read_file(dst + "/data/a.txt"), QByteArray("a"));
        QCOMPARE(read_file(dst + "/dropped.txt"), QByteArray("only in the target"));
        QCOMPARE(read_file(dst + "/.env.local"), QByteArray("LOCAL=1\n"));  // the source's file wins
        QCOMPARE(read_file(dst + "/node_modules/y"), QByteArray("y"));       // nothing left out by default
        QCOMPARE(read_file(dst + "/.env"), QByteArray("SECRET=1\n"));
        QCOMPARE(QFileInfo(dst + "/run.sh").lastModified().toSecsSinceEpoch(), old_time().toSecsSinceEpoch());
    }

    // A missing source makes merge_tree return without throwing and without creating the target. A
    // single-file source is copied to the target path, with its missing parent directories
    // created.
    void merge_edge_sources() {
        QTemporaryDir tmp;
        file_ops::merge_tree(tmp.filePath("missing"), tmp.filePath("dst"));
        QVERIFY(!QFileInfo::exists(tmp.filePath("dst")));

        write_file(tmp.filePath("one.txt"), "1");
        file_ops::merge_tree(tmp.filePath("one.txt"), tmp.filePath("sub/dir/copy.txt"));
        QCOMPARE(read_file(tmp.filePath("sub/dir/copy.txt")), QByteArray("1"));

        write_file(tmp.filePath("src/node_modules/z"), "z");
        write_file(tmp.filePath("src/keep/z"), "z");
        // The left-out names apply to merge_tree just as to copy_tree. Only the listed directory
        // is dropped; its sibling keep/z arrives.
        file_ops::merge_tree(tmp.filePath("src"), tmp.filePath("dst"), {"node_modules"});
        QVERIFY(!QFileInfo::exists(tmp.filePath("dst/node_modules")));
        QVERIFY(QFileInfo::exists(tmp.filePath("dst/keep/z")));
    }

    // A link in the target is replaced by the file, never written through.
    void copy_file_replaces_target_link() {
        QTemporaryDir tmp;
        write_file(tmp.filePath("outside.txt"), "outside");
        write_file(tmp.filePath("new.txt"), "new");
        // target.txt starts as a link with an absolute target; writing through it would change
        // outside.txt, which the last check would catch.
        make_link(tmp.filePath("outside.txt"), tmp.filePath("target.txt"));
        file_ops::copy_file(tmp.filePath("new.txt"), tmp.filePath("target.txt"));
        QVERIFY(!QFileInfo(tmp.filePath("target.txt")).isSymLink());
        QCOMPARE(read_file(tmp.filePath("target.txt")), QByteArray("new"));
        QCOMPARE(read_file(tmp.filePath("outside.txt")), QByteArray("outside"));
    }

    // victim/link points at keep. Removing victim must delete the link itself and leave
    // keep/precious.txt in place.
    void remove_tree_does_not_follow_links() {
        QTemporaryDir tmp;
        write_file(tmp.filePath("keep/precious.txt"), "p");
        write_file(tmp.filePath("victim/a/b.txt"), "b");
        make_link(tmp.filePath("keep"), tmp.filePath("victim/link"));
        file_ops::remove_tree(tmp.filePath("victim"));
        QVERIFY(!QFileInfo::exists(tmp.filePath("victim")));
        QCOMPARE(read_file(tmp.filePath("keep/precious.txt")), QByteArray("p"));
        // A second removal of the now missing path must return without throwing.
        file_ops::remove_tree(tmp.filePath("victim"));  // missing: nothing to do
    }

    void remove_read_only_entries() {
        QTemporaryDir tmp;
        write_file(tmp.filePath("victim/ro/file.txt"), "x");
        // The directory ro keeps read and search but loses write permission, so its entries cannot
        // be deleted until it is made writable again.
        QFile::setPermissions(tmp.filePath("victim/ro/file.txt"), QFile::ReadOwner);
        QFile::setPermissions(tmp.filePath("victim/ro"), QFile::ReadOwner | QFile::ExeOwner);

        bool threw = false;
        QStringList failed, left;
        // The assertions run only when `bound` is true, meaning the permission bits are in force.
        // Otherwise the test is skipped, as the message below says.
        const bool bound = run_bound_by_permissions([&] {
            try {
                file_ops::remove_tree(tmp.filePath("victim"));
            } catch (const std::runtime_error&) {
                threw = true;
            }
            // The handler sees each failure, records the entry's name and defers to
            // make_writable_handler. The empty list returned shows that everything was finally
            // removed.
            left = file_ops::remove_tree(tmp.filePath("victim"),
                                         [&](file_ops::RemoveOp op, const QString& path, const QString& error) {
                                             failed << QFileInfo(path).fileName();
                                             return file_ops::make_writable_handler(op, path, error);
                                         });
        });
        if (!bound) QSKIP("cannot give up the superuser's exemption from permission bits here");
        QVERIFY(threw);
        // Exactly one failure reaches the handler: the first attempt to delete file.txt. After the
        // handler returns, no further entry fails.
        QCOMPARE(failed, QStringList({"file.txt"}));
        QCOMPARE(left, QStringList());
        QVERIFY(!QFileInfo::exists(tmp.filePath("victim")));
    }

    // An entry whose attributes cannot be read (its directory may be listed but not
    // searched) goes to the handler like any other failure, and the removal goes on with
    // the siblings; what stays is given back.
    void unsearchable_directory_among_siblings() {
        QTemporaryDir tmp;
        const QString victim = tmp.filePath("victim");
        auto make = [&] {
            for (const char* file : {"a.txt", "closed/inner.txt", "m/n.txt", "z.txt"}) write_file(victim + "/" + file, "x");
            // closed can be listed but not searched, so its entry names are readable while reading
            // inner.txt's attributes fails.
            QFile::setPermissions(victim + "/closed", QFile::ReadOwner | QFile::WriteOwner);  // no search permission
        };
        struct Call {
            file_ops::RemoveOp op;
            QString path;
        };
        QString error_without_handler;
        QList<Call> calls;
        QStringList left_when_passed_over, left_when_made_writable;
        QStringList remaining;
        const bool bound = run_bound_by_permissions([&] {
            make();
            try {
                file_ops::remove_tree(victim);
            } catch (const std::runtime_error& e) {
                error_without_handler = QString::fromUtf8(e.what());
            }
            // Restores search permission and clears the tree, so the handler run below starts from
            // a fresh copy of the same layout.
            QFile::setPermissions(victim + "/closed", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            file_ops::remove_tree(victim);

            make();
            // Returning false passes over the failed entry. Removal still goes on with a.txt, m
            // and z.txt, and the returned list names what stayed.
            left_when_passed_over = file_ops::remove_tree(victim, [&](file_ops::RemoveOp op, const QString& path, const QString&) {
                calls.append({op, path});
                return false;
            });
            // Taken before the final removal, to show that only closed was left at the top level.
            remaining = QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            // make_writable_handler has the handler's own signature, so it can be passed directly
            // instead of wrapped in a lambda.
            left_when_made_writable = file_ops::remove_tree(victim, file_ops::make_writable_handler);
        });
        if (!bound) QSKIP("cannot give up the superuser's exemption from permission bits here");

        // Without a handler the first failure throws. Its message names the operation and the
        // path, followed by a reason after the colon.
        QVERIFY2(error_without_handler.startsWith("Cannot read the attributes of " + victim + "/closed/inner.txt: "),
                 qPrintable(error_without_handler));
        // Only the attribute read of inner.txt is reported. The directory closed, left non-empty
        // after inner.txt was passed over, brings no second call and does not appear in the
        // returned list.
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls[0].op == file_ops::RemoveOp::ReadAttributes);
        QCOMPARE(calls[0].path, victim + "/closed/inner.txt");
        QCOMPARE(left_when_passed_over, QStringList{victim + "/closed/inner.txt"});
        QCOMPARE(remaining, QStringList{"closed"});  // every sibling has gone
        QCOMPARE(left_when_made_writable, QStringList());
        QVERIFY(!QFileInfo::exists(victim));
    }

    // Called with no other arguments, it still removes a tree whose deepest file is read-only.
    void remove_with_retries() {
        QTemporaryDir tmp;
        write_file(tmp.filePath("victim/a/b/c.txt"), "c");
        QFile::setPermissions(tmp.filePath("victim/a/b/c.txt"), QFile::ReadOwner);
        file_ops::remove_tree_with_retries(tmp.filePath("victim"));
        QVERIFY(!QFileInfo::exists(tmp.filePath("victim")));
    }

    // A dangling link counts as a link, while a missing name does not; every link row is true
    // whatever its target.
    void link_detection_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("link");
        QTest::newRow("file") << "f" << false;
        QTest::newRow("directory") << "d" << false;
        QTest::newRow("link to a file") << "lf" << true;
        QTest::newRow("link to a directory") << "ld" << true;
        QTest::newRow("dangling link") << "dangling" << true;
        QTest::newRow("missing") << "missing" << false;
    }

    // Each row builds all the entries but looks up only its own.
    void link_detection() {
        QFETCH(QString, entry);
        QFETCH(bool, link);
        QTemporaryDir tmp;
        write_file(tmp.filePath("f"), "f");
        QDir().mkpath(tmp.filePath("d"));
        make_link(tmp.filePath("f"), tmp.filePath("lf"));
        make_link(tmp.filePath("d"), tmp.filePath("ld"));
        // "gone" is never created, which leaves "dangling" pointing at nothing.
        make_link(tmp.filePath("gone"), tmp.filePath("dangling"));
        QCOMPARE(file_ops::is_link(tmp.filePath(entry)), link);
    }
};

// Runs the slots under a QCoreApplication, with no GUI. The .moc include is needed because a
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestFileOps)
#include "test_file_ops.moc"
