// The start-up check of the base directory: a directory the user cannot write is reported with
// a box that names it, before anything tries to store there.
#include "support/gui_test_support.h"
#include "support/test_support.h"
#include "ui/base_dir_check.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vintrell;
using vintrell::test::TempBase;

// Each row of check_data runs check once. The row's kind picks how the checked directory is
// prepared, and writable is the result expected from both the probe and the start-up check.
class BaseDirCheckTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempBase> base_;  // config.json (the language) lives here, apart from the checked directories

private Q_SLOTS:
    // The English language is needed because check looks for an English sentence in the box text,
    // not only for translated keys.
    void initTestCase() {
        base_ = std::make_unique<TempBase>();
        vintrell::test::prepare_gui_test();
        i18n().set_language(QStringLiteral("en"));
    }

    // Dialogs keeps its records across test functions, so each row starts from an empty list and
    // counts only the boxes it caused.
    void init() { Dialogs::clear(); }

    void check_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("writable");
        QTest::newRow("writable directory") << "writable" << true;
        // Below a plain file nothing can be created, whoever runs the test (root included).
        QTest::newRow("path below a file") << "below a file" << false;
        QTest::newRow("read-only directory") << "read-only" << false;
    }

    void check() {
        QFETCH(QString, kind);
        QFETCH(bool, writable);
        // The scratch directory and everything under it are removed when it goes out of scope at
        // the end of the row.
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // The folder name has a space in it, so the check that the box names the directory also
        // covers a path with a space.
        QString dir = scratch.filePath(QStringLiteral("launcher folder"));
        QVERIFY(QDir().mkpath(dir));
        if (kind == QLatin1String("below a file")) {
            vintrell::test::write_file(scratch.filePath(QStringLiteral("file")), "x");
            // The folder made above stays unused in this row; the checked path now goes through
            // the plain file "file", so it cannot exist or be created.
            dir = scratch.filePath(QStringLiteral("file/launcher folder"));
        } else if (kind == QLatin1String("read-only")) {
            // Owner read and execute without write, so the directory can be listed and entered but
            // nothing can be created in it.
            QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
            // When the probe still succeeds, write permission is given back before skipping so the
            // scratch directory can still be deleted.
            if (base_dir_writable(dir)) {
                QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("this user writes to read-only directories (root); the bundle test covers it as another user");
            }
        }

        QString reason;
        // The reason is filled exactly when the directory is not writable, and the start-up check
        // returns the same answer as the probe.
        QCOMPARE(base_dir_writable(dir, &reason), writable);
        QCOMPARE(reason.isEmpty(), writable);
        QCOMPARE(check_base_dir_at_start(dir), writable);

        const QList<Dialogs::Record> records = Dialogs::take_records();
        if (writable) {
            QVERIFY(records.isEmpty());
            // The probe leaves nothing behind.
            QVERIFY(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        } else {
            QCOMPARE(records.size(), 1);
            QCOMPARE(records[0].kind, Dialogs::Kind::Critical);
            QCOMPARE(records[0].title, tr_("title_base_dir_unwritable"));
            // The path is compared in native separators because that is the form the box text is
            // checked for; on failure the whole text is printed.
            QVERIFY2(records[0].text.contains(QDir::toNativeSeparators(dir)), qPrintable(records[0].text));
            QVERIFY(records[0].text.contains(QStringLiteral("Move the whole launcher folder")));
            // The box detail carries the same reason text that base_dir_writable returned.
            QCOMPARE(records[0].detail, reason);
        }
        // Write permission is restored so the temporary directory can be removed; in the
        // below-a-file row the path does not exist and the call has nothing to change.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

QTEST_MAIN(BaseDirCheckTest)
#include "test_base_dir_check.moc"
