// Link copies after an unpacking: the fan-out of many links to one target.
#include "core/archive/archive_extract.h"
#include "core/archive/archive_members.h"
#include "core/runtimes/runtime_fs.h"
#include "fixtures/archive_builder.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace vintrell;
using vintrell::test::ArchiveBuilder;
using vintrell::test::read_file;

class TestRuntimeFs : public QObject {
    Q_OBJECT

private slots:
#ifdef Q_OS_UNIX
    // A tiny archive whose links all lead to one large file: each copy is that one file,
    // stored once.
    void links_fanning_out_to_a_file_are_stored_once() {
        QTemporaryDir tmp;
        ArchiveBuilder b;
        b.file(QStringLiteral("top/blob"), QByteArray(8 << 20, 'z'));
        for (int i = 0; i < 500; ++i) b.symlink(QStringLiteral("top/l%1").arg(i), QStringLiteral("blob"));
        const QString archive = tmp.filePath(QStringLiteral("fan.tar.gz"));
        b.write_tar_gz(archive);
        const qint64 bound = archive_members::size_bound(QFileInfo(archive).size());
        const QString dest = tmp.filePath(QStringLiteral("out"));
        const qint64 written = ArchiveExtract::extract(archive, dest, ArchiveExtract::Format::TarGz, bound);

        runtime_fs::replace_links_with_copies(dest, bound - written);
        struct stat blob {};
        QCOMPARE(::lstat(QFile::encodeName(dest + "/top/blob").constData(), &blob), 0);
        QCOMPARE(qint64(blob.st_nlink), qint64(501));
        for (const int i : {0, 499}) {
            const QString copy = dest + QStringLiteral("/top/l%1").arg(i);
            QVERIFY(!QFileInfo(copy).isSymLink());
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(copy).constData(), &st), 0);
            QCOMPARE(st.st_ino, blob.st_ino);
        }
        QCOMPARE(read_file(dest + "/top/l7").size(), 8 << 20);
    }
#endif

    // Links to directories that fan out (each copy of a copy holding more links) stop
    // once the copies pass what they may write.
    void copies_past_the_bound_are_refused() {
        QTemporaryDir tmp;
        ArchiveBuilder b;
        b.file(QStringLiteral("top/d0/f"), "x");
        for (int level = 1; level <= 5; ++level)
            for (int i = 0; i < 6; ++i)
                b.symlink(QStringLiteral("top/d%1/l%2").arg(level).arg(i), QStringLiteral("../d%1").arg(level - 1));
        const QString archive = tmp.filePath(QStringLiteral("fan.tar.gz"));
        b.write_tar_gz(archive);
        const QString dest = tmp.filePath(QStringLiteral("out"));
        ArchiveExtract::extract(archive, dest);
        try {
            runtime_fs::replace_links_with_copies(dest, 1 << 20);  // 6^5 copies need far more
            QFAIL("the fan-out was copied");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("the copies would write too much")), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestRuntimeFs)
#include "test_runtime_fs.moc"
