#include "core/archive/backup_archive.h"
#include "core/settings/config.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <string>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#endif

using namespace vintrell;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::write_file;
namespace ba = vintrell::backup_archive;

namespace {

// One entry as libarchive reads it back.
struct ReadEntry {
    QString name;
    QByteArray content;
    int perm = 0;
    qint64 mtime = 0;
};

QList<ReadEntry> read_back(const QString& zip_path) {
    QList<ReadEntry> out;
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(zip_path).constData(), 65536) != ARCHIVE_OK) {
        archive_read_free(a);
        return out;
    }
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        ReadEntry e;
        e.name = QString::fromUtf8(archive_entry_pathname_utf8(entry));
        e.perm = static_cast<int>(archive_entry_perm(entry));
        e.mtime = archive_entry_mtime(entry);
        char buf[8192];
        la_ssize_t n = 0;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) e.content.append(buf, n);
        out.append(e);
    }
    archive_read_free(a);
    return out;
}

QStringList names_of(const QList<ReadEntry>& entries) {
    QStringList out;
    for (const ReadEntry& e : entries) out << e.name;
    return out;
}

// The central directory as stored: entry name bytes, general purpose flags, method and
// external attributes, read straight from the file.
struct CentralEntry {
    QByteArray name;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 external = 0;
};

quint16 le16(const QByteArray& b, qsizetype at) {
    return static_cast<quint16>(static_cast<uchar>(b[at]) | (static_cast<uchar>(b[at + 1]) << 8));
}
quint32 le32(const QByteArray& b, qsizetype at) { return le16(b, at) | (static_cast<quint32>(le16(b, at + 2)) << 16); }

QList<CentralEntry> central_directory(const QByteArray& zip) {
    QList<CentralEntry> out;
    const qsizetype eocd = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (eocd < 0) return out;
    const quint16 count = le16(zip, eocd + 10);
    qsizetype at = le32(zip, eocd + 16);
    for (int i = 0; i < count; ++i) {
        if (le32(zip, at) != 0x02014b50u) break;
        CentralEntry e;
        e.flags = le16(zip, at + 8);
        e.method = le16(zip, at + 10);
        const quint16 name_len = le16(zip, at + 28);
        const quint16 extra_len = le16(zip, at + 30);
        const quint16 comment_len = le16(zip, at + 32);
        e.external = le32(zip, at + 38);
        e.name = zip.mid(at + 46, name_len);
        out.append(e);
        at += 46 + name_len + extra_len + comment_len;
    }
    return out;
}

void set_mtime(const QString& path, qint64 secs) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(secs), QFileDevice::FileModificationTime));
}

bool running_as_root() {
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

}  // namespace

class BackupArchiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void naming_data();
    void naming();
    void instance_name_from_archive_data();
    void instance_name_from_archive();
    void leaves_out_node_modules_and_keeps_instance_files();
    void entries_read_back_with_content_mode_and_time();
    void non_ascii_names_are_utf8_with_flag_data();
    void non_ascii_names_are_utf8_with_flag();
    void links_data();
    void links();
    void failures_leave_no_partial_archive_data();
    void failures_leave_no_partial_archive();
    void unreadable_directory_is_skipped();
    void empty_directory_gives_empty_archive();
    void replaces_existing_archive();
};

void BackupArchiveTest::naming_data() {
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("file_name");
    QTest::newRow("example") << "my_bot" << QDateTime(QDate(2025, 1, 31), QTime(8, 45, 2)) << "my_bot_20250131_084502";
    QTest::newRow("midnight") << "x" << QDateTime(QDate(2024, 12, 1), QTime(0, 0, 0)) << "x_20241201_000000";
    QTest::newRow("non-ascii") << "机器人" << QDateTime(QDate(2030, 10, 9), QTime(23, 59, 59)) << "机器人_20301009_235959";
}

void BackupArchiveTest::naming() {
    QFETCH(QString, instance);
    QFETCH(QDateTime, when);
    QFETCH(QString, file_name);
    TempBase base;
    QCOMPARE(ba::backups_dir(), base.path() + "/backups");
    QCOMPARE(ba::output_base(instance, when), base.path() + "/backups/" + file_name);
    // The name that the restore derives leads back to the instance.
    QCOMPARE(ba::instance_name_from_archive(file_name + ".zip"), instance);
}

void BackupArchiveTest::instance_name_from_archive_data() {
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<QString>("instance");
    QTest::newRow("timestamped") << "my_bot_20250131_084502.zip" << "my_bot";
    QTest::newRow("plain") << "plain.zip" << "plain";
    QTest::newRow("one underscore") << "a_b.zip" << "a_b";
    QTest::newRow("pieces not digits") << "a_b_c.zip" << "a";
    QTest::newRow("doubled underscore") << "a__b.zip" << "a";
    QTest::newRow("leading underscore only") << "_abc.zip" << "_abc";
    QTest::newRow("no instance part") << "_20250131_084502.zip" << "";
    QTest::newRow("only last extension") << "my.bot_20250131_084502.zip" << "my.bot";
    QTest::newRow("directory part ignored") << "/x/y_z/n_1_2.zip" << "n";
}

void BackupArchiveTest::instance_name_from_archive() {
    QFETCH(QString, file_name);
    QFETCH(QString, instance);
    QCOMPARE(ba::instance_name_from_archive(file_name), instance);
}

void BackupArchiveTest::leaves_out_node_modules_and_keeps_instance_files() {
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    write_file(root + "/.env.local", "VINTRELL_PORT=18789\n");
    write_file(root + "/.vintrell/vintrell.json", "{}\n");
    write_file(root + "/dist/index.js", "console.log(1)\n");
    write_file(root + "/node_modules/pkg/index.js", "x");
    write_file(root + "/packages/app/node_modules/dep/lib.js", "y");
    write_file(root + "/packages/app/src/main.ts", "z");
    write_file(root + "/extensions/node_modules", "a plain file of that name is kept");
    QVERIFY(QDir().mkpath(root + "/empty/deeper"));

    const QList<ba::FileEntry> files = ba::collect_files(root);
    QStringList names;
    for (const ba::FileEntry& f : files) names << f.name;
    QStringList expected{".env.local", ".vintrell/vintrell.json", "dist/index.js", "packages/app/src/main.ts",
                         "extensions/node_modules"};
    QStringList sorted_names = names;
    sorted_names.sort();
    expected.sort();
    QCOMPARE(sorted_names, expected);
    // Every file of a directory comes before anything inside its subdirectories.
    QCOMPARE(names.first(), QStringLiteral(".env.local"));
    for (const ba::FileEntry& f : files) QCOMPARE(f.path, root + "/" + f.name);

    const QString zip = dir.path() + "/out.zip";
    QList<QPair<qsizetype, qsizetype>> reports;
    ba::write_archive(zip, files, [&](qsizetype done, qsizetype total) { reports.append({done, total}); });
    QCOMPARE(reports.size(), files.size());
    QCOMPARE(reports.last(), (QPair<qsizetype, qsizetype>(files.size(), files.size())));

    const QList<ReadEntry> back = read_back(zip);
    QCOMPARE(names_of(back), names);
    for (const ReadEntry& e : back) QCOMPARE(e.content, read_file(root + "/" + e.name));
    // No directory entries and no leftovers of the temporary file.
    for (const CentralEntry& c : central_directory(read_file(zip))) QVERIFY(!c.name.endsWith('/'));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.zip"});
}

void BackupArchiveTest::entries_read_back_with_content_mode_and_time() {
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    QByteArray big;
    for (int i = 0; i < 300000; ++i) big += QByteArray::number(i % 977) + ',';  // several chunks of input
    write_file(root + "/run.sh", "#!/bin/sh\necho hi\n");
    write_file(root + "/secret.txt", "token");
    write_file(root + "/data/big.csv", big);
    write_file(root + "/data/empty.txt", "");
#ifdef Q_OS_UNIX
    QCOMPARE(::chmod(QFile::encodeName(root + "/run.sh").constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(root + "/secret.txt").constData(), 0600), 0);
#endif
    const qint64 stamp = QDateTime(QDate(2024, 6, 15), QTime(13, 37, 42)).toSecsSinceEpoch();
    set_mtime(root + "/secret.txt", stamp);
    set_mtime(root + "/data/big.csv", stamp + 1);  // odd seconds round to the two-second grid

    const QString zip = dir.path() + "/out.zip";
    ba::write_archive(zip, ba::collect_files(root));
    QList<ReadEntry> back = read_back(zip);
    QCOMPARE(back.size(), 4);
    QHash<QString, ReadEntry> by_name;
    for (const ReadEntry& e : back) by_name.insert(e.name, e);
    QCOMPARE(by_name["data/big.csv"].content, big);
    QCOMPARE(by_name["data/empty.txt"].content, QByteArray());
    QCOMPARE(by_name["run.sh"].content, QByteArray("#!/bin/sh\necho hi\n"));
#ifdef Q_OS_UNIX
    QCOMPARE(by_name["run.sh"].perm, 0755);
    QCOMPARE(by_name["secret.txt"].perm, 0600);
#endif
    QVERIFY(qAbs(by_name["secret.txt"].mtime - stamp) <= 1);
    QVERIFY(qAbs(by_name["data/big.csv"].mtime - (stamp + 1)) <= 1);

    const QByteArray bytes = read_file(zip);
    QVERIFY(bytes.size() < big.size() / 2);  // compressed
    for (const CentralEntry& c : central_directory(bytes)) {
        if (c.name != "data/empty.txt") QCOMPARE(c.method, quint16(8));
        QCOMPARE(c.external >> 16 & 0170000u, 0100000u);  // a regular file in the upper 16 bits
#ifdef Q_OS_UNIX
        if (c.name == "run.sh") QCOMPARE(c.external >> 16 & 07777u, 0755u);
#endif
    }
}

void BackupArchiveTest::non_ascii_names_are_utf8_with_flag_data() {
    QTest::addColumn<QByteArray>("ctype");
    QTest::newRow("utf-8 locale") << QByteArray("C.UTF-8");
    QTest::newRow("C locale") << QByteArray("C");
}

void BackupArchiveTest::non_ascii_names_are_utf8_with_flag() {
    QFETCH(QByteArray, ctype);
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    write_file(root + "/数据/笔记.txt", "notes");
    write_file(root + "/café.md", "menu");
    write_file(root + "/plain.txt", "ascii");

    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, ctype.constData()) == nullptr) QSKIP("locale not available");
    const QString zip = dir.path() + "/out.zip";
    try {
        ba::write_archive(zip, ba::collect_files(root));
    } catch (const std::exception& e) {
        std::setlocale(LC_CTYPE, saved.c_str());
        QFAIL(e.what());
    }
    std::setlocale(LC_CTYPE, saved.c_str());

    QHash<QByteArray, CentralEntry> by_name;
    for (const CentralEntry& c : central_directory(read_file(zip))) by_name.insert(c.name, c);
    QCOMPARE(by_name.size(), 3);
    QVERIFY(by_name.contains(QStringLiteral("数据/笔记.txt").toUtf8()));
    QVERIFY(by_name.contains(QStringLiteral("café.md").toUtf8()));
    QVERIFY(by_name[QStringLiteral("数据/笔记.txt").toUtf8()].flags & 0x0800);
    QVERIFY(by_name[QStringLiteral("café.md").toUtf8()].flags & 0x0800);
    QVERIFY(!(by_name["plain.txt"].flags & 0x0800));

    QStringList names = names_of(read_back(zip));
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("café.md"), "plain.txt", QStringLiteral("数据/笔记.txt")}));
}

void BackupArchiveTest::links_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a file") << "file";
    QTest::newRow("link to a directory") << "dir";
}

void BackupArchiveTest::links() {
#ifndef Q_OS_UNIX
    QSKIP("symbolic links need a POSIX system here");
#endif
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    write_file(root + "/real.txt", "target content");
    write_file(dir.path() + "/outside/secret.txt", "outside");
    if (kind == "file") {
        QVERIFY(QFile::link(root + "/real.txt", root + "/alias.txt"));
    } else {
        QVERIFY(QFile::link(dir.path() + "/outside", root + "/linked_dir"));
    }
    const QString zip = dir.path() + "/out.zip";
    ba::write_archive(zip, ba::collect_files(root));
    QHash<QString, ReadEntry> by_name;
    for (const ReadEntry& e : read_back(zip)) by_name.insert(e.name, e);
    if (kind == "file") {
        QCOMPARE(by_name.size(), 2);
        QCOMPARE(by_name["alias.txt"].content, QByteArray("target content"));
        for (const CentralEntry& c : central_directory(read_file(zip)))
            QCOMPARE(c.external >> 16 & 0170000u, 0100000u);  // stored as a regular file, not a link
    } else {
        QCOMPARE(by_name.keys(), QStringList{"real.txt"});
    }
}

void BackupArchiveTest::failures_leave_no_partial_archive_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message_part");
    QTest::newRow("broken link") << "broken" << "broken symbolic link";
    QTest::newRow("time before 1980") << "old" << "before 1980";
    QTest::newRow("unreadable file") << "unreadable" << "Cannot read";
}

void BackupArchiveTest::failures_leave_no_partial_archive() {
    QFETCH(QString, kind);
    QFETCH(QString, message_part);
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    write_file(root + "/a.txt", "first");
    if (kind == "broken") {
        QVERIFY(QFile::link(root + "/missing", root + "/z_dangling"));
    } else if (kind == "old") {
        write_file(root + "/z_old.txt", "old");
        set_mtime(root + "/z_old.txt", QDateTime(QDate(1975, 5, 5), QTime(12, 0)).toSecsSinceEpoch());
    } else {
        if (running_as_root()) QSKIP("permission bits do not stop root");
        write_file(root + "/z_locked.txt", "locked");
        QVERIFY(QFile::setPermissions(root + "/z_locked.txt", QFileDevice::Permissions()));
    }
    const QString zip = dir.path() + "/out.zip";
    write_file(zip, "an earlier archive");
    try {
        ba::write_archive(zip, ba::collect_files(root));
        QFAIL("the backup should fail");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message_part), e.what());
    }
    QCOMPARE(read_file(zip), QByteArray("an earlier archive"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.zip"});
}

void BackupArchiveTest::unreadable_directory_is_skipped() {
    if (running_as_root()) QSKIP("permission bits do not stop root");
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    write_file(root + "/a.txt", "a");
    write_file(root + "/closed/b.txt", "b");
    QVERIFY(QFile::setPermissions(root + "/closed", QFileDevice::Permissions()));
    const QList<ba::FileEntry> files = ba::collect_files(root);
    QFile::setPermissions(root + "/closed", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(files, (QList<ba::FileEntry>{{root + "/a.txt", "a.txt"}}));
}

void BackupArchiveTest::empty_directory_gives_empty_archive() {
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + "/inst/only/dirs"));
    const QString zip = dir.path() + "/out.zip";
    int reports = 0;
    ba::write_archive(zip, ba::collect_files(dir.path() + "/inst"), [&](qsizetype, qsizetype) { ++reports; });
    QCOMPARE(reports, 0);
    QVERIFY(QFileInfo(zip).isFile());
    QVERIFY(read_back(zip).isEmpty());
    QVERIFY(read_file(zip).startsWith(QByteArray("PK\x05\x06", 4)));  // nothing but the end record
}

void BackupArchiveTest::replaces_existing_archive() {
    QTemporaryDir dir;
    write_file(dir.path() + "/inst/new.txt", "new");
    const QString zip = dir.path() + "/backups/x_20250101_000000.zip";
    write_file(zip, "older archive of the same second");
    ba::write_archive(zip, ba::collect_files(dir.path() + "/inst"));
    QCOMPARE(names_of(read_back(zip)), QStringList{"new.txt"});
}

QTEST_GUILESS_MAIN(BackupArchiveTest)
#include "test_backup_archive.moc"
