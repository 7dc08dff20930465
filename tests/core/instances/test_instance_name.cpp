// The check that every instance name passes before it becomes a path.
#include "core/instances/instance_name.h"
#include "core/settings/config.h"
#include "support/test_support.h"

#include <QDir>

#include <QTest>

using namespace vintrell;
using namespace vintrell::test;

// Each data row of names() checks is_valid_instance_name and check_instance_name together, inside
// its own temporary base.
class TestInstanceName : public QObject {
    Q_OBJECT

private slots:
    void names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "vintrell" << true;
        // Leading and trailing blanks are accepted as they are.
        QTest::newRow("blanks") << " my instance " << true;
        QTest::newRow("dots inside") << "v1.2.3" << true;
        QTest::newRow("leading dot") << ".hidden" << true;
        // Only "." and ".." are refused among names made of dots; three dots pass.
        QTest::newRow("three dots") << "..." << true;
        // Non-ASCII letters are allowed.
        QTest::newRow("non-ASCII") << QString::fromUtf8("实例 ünïcode") << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("climbing") << "../x" << false;
        QTest::newRow("absolute") << "/etc" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        // A NUL character inside the name makes it invalid.
        QTest::newRow("NUL") << QString("a") + QChar(u'\0') + "b" << false;
#ifdef Q_OS_WIN
        QTest::newRow("drive") << "C:x" << false;
        QTest::newRow("trailing dot") << "x." << false;
#endif
    }

    void names() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        TempBase base;
        // Both checks must agree on every row.
        QCOMPARE(is_valid_instance_name(name), valid);
        if (valid) {
            // For a valid name check_instance_name must return without throwing.
            check_instance_name(name);
        } else {
            try {
                check_instance_name(name);
                // Reached only if check_instance_name accepted a name it should refuse.
                QFAIL("accepted");
            } catch (const std::runtime_error& e) {
                // An error text ends at a NUL character.
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid instance name: ") + name.section(QChar(u'\0'), 0, 0));
            }
        }
    }

    // Every list of instances leaves out a restore's work directory and plain files.
    void directory_listing_leaves_out_work_directories() {
        TempBase base;
        // A fresh base lists no instances.
        QCOMPARE(instance_directory_names(), QStringList());
        QDir root(Config::INSTANCES_DIR());
        // An ordinary instance directory is listed.
        QVERIFY(root.mkpath(QStringLiteral("b")));
        // Hidden directories count as instances, as the expected list below shows.
        QVERIFY(root.mkpath(QStringLiteral(".hidden")));
        // Directories whose names start with WORK_DIR_PREFIX are left out.
        QVERIFY(root.mkpath(WORK_DIR_PREFIX + QStringLiteral("b-1234")));
        // A plain file in the instances directory is not listed.
        write_file(root.filePath(QStringLiteral("notes.txt")), "x");
        QStringList names = instance_directory_names();
        // Sorted first because the order of the listing is not asserted.
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral(".hidden"), QStringLiteral("b")}));
    }
};

QTEST_GUILESS_MAIN(TestInstanceName)
#include "test_instance_name.moc"
