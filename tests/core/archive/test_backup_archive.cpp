/*
 * Tests the backup archive code end to end: collecting an instance's files, writing them to a ZIP
 * with progress and cancellation, naming backups, and unpacking archives while refusing hostile
 * entries. Written archives are checked two ways. read_back uses libarchive's reader for names,
 * contents, modes and times. central_directory parses the stored bytes for flags, method and
 * external attributes. An archive from libarchive's own ZIP writer serves both as a byte-for-byte
 * expectation and as a size yardstick. The words and noise generators are seeded, so every run
 * builds the same files, and each data-driven slot takes its rows from the matching _data
 * function.
 */
#include "core/archive/backup_archive.h"
#include "core/settings/config.h"
#include "fixtures/archive_builder.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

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
using vintrell::test::ArchiveBuilder;
using vintrell::test::read_file;
using vintrell::test::TempBase;
using vintrell::test::tree_snapshot;
using vintrell::test::write_file;
namespace ba = vintrell::backup_archive;

namespace {

// One entry as libarchive reads it back.
struct ReadEntry {
    QString name;
    QByteArray content;
    // Permission bits only, since archive_entry_perm leaves out the file type; on Unix they are
    // compared with the values chmod set.
    int perm = 0;
    // Seconds since the epoch as the reader decodes them, so ZIP's two-second time grid shows up
    // here.
    qint64 mtime = 0;
};

// Reads every entry header and its full data in archive order. If the file cannot be opened the
// list comes back empty, so callers fail on a count or name comparison instead of crashing; an
// error midway ends the walk with what was read so far.
QList<ReadEntry> read_back(const QString& zip_path) {
    QList<ReadEntry> out;
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    // 65536 is the block size libarchive reads the file in.
    if (archive_read_open_filename(a, QFile::encodeName(zip_path).constData(), 65536) != ARCHIVE_OK) {
        archive_read_free(a);
        return out;
    }
    archive_entry* entry = nullptr;
    // Any result other than ARCHIVE_OK, whether the end of the archive or an error, ends the walk.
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

// Keeps archive order, so tests can compare the result with the order collect_files gave.
QStringList names_of(const QList<ReadEntry>& entries) {
    QStringList out;
    for (const ReadEntry& e : entries) out << e.name;
    return out;
}

// The central directory as stored: entry name bytes, general purpose flags, method and
// external attributes, read straight from the file.
struct CentralEntry {
    // Raw stored bytes, not decoded, so non-ASCII names are looked up by their UTF-8 encoding.
    QByteArray name;
    // Bit 11 (0x0800) is the ZIP flag that marks the name as UTF-8.
    quint16 flags = 0;
    // 8 is deflate; an empty file may be stored with method 0 instead.
    quint16 method = 0;
    // For entries written with Unix attributes the upper 16 bits hold st_mode: file type and
    // permission bits.
    quint32 external = 0;
};

// Reads a little-endian 16-bit value; the casts through uchar stop bytes of 0x80 and above from
// sign-extending. Example: bytes 0x50 0x4b give 0x4b50.
quint16 le16(const QByteArray& b, qsizetype at) {
    return static_cast<quint16>(static_cast<uchar>(b[at]) | (static_cast<uchar>(b[at + 1]) << 8));
}
// Two little-endian halves, low word first, as ZIP stores 32-bit fields.
quint32 le32(const QByteArray& b, qsizetype at) { return le16(b, at) | (static_cast<quint32>(le16(b, at + 2)) << 16); }

// Starts from the end-of-central-directory record, which holds the entry count at offset 10 and
// the directory's start offset at 16. Each central record has 46 fixed bytes, then name, extra
// field and comment, whose lengths sit at 28, 30 and 32; external attributes sit at 38. The walk
// stops early at the first record without the central header signature.
QList<CentralEntry> central_directory(const QByteArray& zip) {
    QList<CentralEntry> out;
    // The last match is taken because the same four bytes may also occur earlier inside compressed
    // data, while the record itself sits at the end of the file.
    const qsizetype eocd = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (eocd < 0) return out;
    const quint16 count = le16(zip, eocd + 10);
    qsizetype at = le32(zip, eocd + 16);
    for (int i = 0; i < count; ++i) {
        // 0x02014b50 is "PK\x01\x02" read little-endian, the central file header signature.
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
        // Skips this record's variable parts. Example: a 6-byte name, 24 extra bytes and no
        // comment move on by 76 bytes.
        at += 46 + name_len + extra_len + comment_len;
    }
    return out;
}

// QVERIFY inside this helper only returns from the helper, so a failure is recorded but the caller
// carries on.
void set_mtime(const QString& path, qint64 secs) {
    QFile f(path);
    // setFileTime needs an open file; ReadWrite opens it without truncating the content.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(secs), QFileDevice::FileModificationTime));
}

// The archive as the project wrote it with libarchive's ZIP writer before entries were
// deflated on several threads: the layout the writer keeps.
QByteArray libarchive_reference(const QList<ba::FileEntry>& files) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ref.zip");
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // Deflate for every entry and UTF-8 names, the settings the project's writer is expected to
    // match.
    archive_write_set_options(a, "zip:compression=deflate,zip:hdrcharset=UTF-8");
    // Without this libarchive pads the last block to its full block size, and the byte comparison
    // would fail on trailing zeros.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open_filename(a, QFile::encodeName(path).constData());
    for (const ba::FileEntry& f : files) {
        const QByteArray data = read_file(f.path);
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname_utf8(e, f.name.toUtf8().constData());
        archive_entry_set_filetype(e, AE_IFREG);
        struct stat st {};
        ::stat(QFile::encodeName(f.path).constData(), &st);
        archive_entry_set_perm(e, st.st_mode & 07777);
        archive_entry_set_size(e, data.size());
        // Whole seconds only; the ZIP writer turns them into DOS time.
        archive_entry_set_mtime(e, QFileInfo(f.path).lastModified().toSecsSinceEpoch(), 0);
        archive_write_header(a, e);
        archive_write_data(a, data.constData(), size_t(data.size()));
        archive_write_finish_entry(a);
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return read_file(path);
}

// Text that deflates well, made of words in a seeded order.
QByteArray words(qsizetype size, quint32 seed) {
    // Eight fragments, matching the bound of 8 passed to bounded, which yields 0 to 7.
    static const char* pool[] = {"alpha ", "beta ", "gamma\n", "delta ", "{ ", "} ", "return ", "42 "};
    // A fixed seed gives the same sequence each run, so the archive under test and its reference
    // see identical bytes.
    QRandomGenerator rng(seed);
    QByteArray out;
    while (out.size() < size) out += pool[rng.bounded(8)];
    // The last fragment may overrun the size; cutting it keeps the size exact, e.g. size 10 from
    // "alpha beta " (11 bytes) gives "alpha beta".
    out.truncate(size);
    return out;
}

// Incompressible bytes of an exact size, also seeded.
QByteArray noise(qsizetype size, quint32 seed) {
    // Four spare bytes let the whole 32-bit words cover every byte before the cut. Example: size
    // 70001 gives 70005 / 4 = 17501 words, or 70004 bytes.
    QByteArray out(size + 4, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(out.data()), out.size() / 4);
    out.truncate(size);
    return out;
}

// Where "../", absolute names or links in a hostile archive would lead.
QStringList files_outside(const QString& outside) {
    // The names tree_snapshot finds under the directory; an empty list means nothing was written
    // there.
    return tree_snapshot(outside).keys();
}

// Root ignores permission bits, so tests that rely on an unreadable file or directory skip when
// this holds; off Unix it is always false.
bool running_as_root() {
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

}  // namespace

// QTest runs the private slots in turn; a slot with a _data partner runs once per row that partner
// adds and reads the row through QFETCH.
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
    void same_bytes_as_the_libarchive_writer();
    void large_files_join_into_one_stream_data();
    void large_files_join_into_one_stream();
    void progress_can_stop_the_backup();
    void unpacks_many_entries_on_several_threads();
    void unsafe_entries_are_skipped_data();
    void unsafe_entries_are_skipped();
    void unreadable_archives_fail_data();
    void unreadable_archives_fail();
    void unpacking_stops_when_asked();
    void unpacks_utf8_names_under_the_c_locale();
    void unpacked_modes_lose_group_and_other_write();
};

void BackupArchiveTest::naming_data() {
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("file_name");
    // Worked example: "my_bot" at 2025-01-31 08:45:02 gets "_" plus yyyyMMdd, "_" and HHmmss
    // appended.
    QTest::newRow("example") << "my_bot" << QDateTime(QDate(2025, 1, 31), QTime(8, 45, 2)) << "my_bot_20250131_084502";
    QTest::newRow("midnight") << "x" << QDateTime(QDate(2024, 12, 1), QTime(0, 0, 0)) << "x_20241201_000000";
    QTest::newRow("non-ascii") << "机器人" << QDateTime(QDate(2030, 10, 9), QTime(23, 59, 59)) << "机器人_20301009_235959";
}

// The expected paths are built on the TempBase's path(), which backups_dir must follow.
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
    // The rows show the rule. The directory part and one trailing ".zip" go. Then, if at least two
    // underscores remain, everything from the second-last underscore on goes too, digits or not;
    // with fewer underscores the whole base name stays. So "a_b_c" gives "a", "a__b" gives "a"
    // because the empty middle piece counts, "_abc" stays "_abc", and "_20250131_084502" gives "".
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

// Places node_modules at the top, nested under packages/app, and as a plain file under extensions,
// plus an empty directory chain. It checks that only node_modules directories are left out and
// that empty directories yield nothing.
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
    // The sorted copy is for a set comparison; names keeps collection order, which the archive
    // must keep as well.
    QStringList sorted_names = names;
    sorted_names.sort();
    expected.sort();
    QCOMPARE(sorted_names, expected);
    // Every file of a directory comes before anything inside its subdirectories.
    QCOMPARE(names.first(), QStringLiteral(".env.local"));
    // path is the absolute source and name the path relative to root with forward slashes.
    for (const ba::FileEntry& f : files) QCOMPARE(f.path, root + "/" + f.name);

    const QString zip = dir.path() + "/out.zip";
    QList<QPair<qsizetype, qsizetype>> reports;
    // The callback receives the number of files done and the total.
    ba::write_archive(zip, files, [&](qsizetype done, qsizetype total) { reports.append({done, total}); });
    // One report per file, the last being (n, n).
    QCOMPARE(reports.size(), files.size());
    QCOMPARE(reports.last(), (QPair<qsizetype, qsizetype>(files.size(), files.size())));

    const QList<ReadEntry> back = read_back(zip);
    QCOMPARE(names_of(back), names);
    for (const ReadEntry& e : back) QCOMPARE(e.content, read_file(root + "/" + e.name));
    // No directory entries and no leftovers of the temporary file.
    for (const CentralEntry& c : central_directory(read_file(zip))) QVERIFY(!c.name.endsWith('/'));
    // QDir::Files lists files only, so inst is ignored, while a leftover temporary file beside
    // out.zip would show up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.zip"});
}

void BackupArchiveTest::entries_read_back_with_content_mode_and_time() {
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    QByteArray big;
    // Values below 977 take about 3.9 bytes with their comma, so roughly 1.17 MB in all.
    for (int i = 0; i < 300000; ++i) big += QByteArray::number(i % 977) + ',';  // several chunks of input
    write_file(root + "/run.sh", "#!/bin/sh\necho hi\n");
    write_file(root + "/secret.txt", "token");
    write_file(root + "/data/big.csv", big);
    write_file(root + "/data/empty.txt", "");
#ifdef Q_OS_UNIX
    QCOMPARE(::chmod(QFile::encodeName(root + "/run.sh").constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(root + "/secret.txt").constData(), 0600), 0);
#endif
    // 13:37:42 is an even second and lands on the two-second DOS grid; stamp + 1 does not.
    const qint64 stamp = QDateTime(QDate(2024, 6, 15), QTime(13, 37, 42)).toSecsSinceEpoch();
    set_mtime(root + "/secret.txt", stamp);
    set_mtime(root + "/data/big.csv", stamp + 1);  // odd seconds round to the two-second grid

    const QString zip = dir.path() + "/out.zip";
    ba::write_archive(zip, ba::collect_files(root));
    QList<ReadEntry> back = read_back(zip);
    // Four files and no directory entry for data/.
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
    // A tolerance of one second allows the rounding of an odd second in either direction.
    QVERIFY(qAbs(by_name["secret.txt"].mtime - stamp) <= 1);
    QVERIFY(qAbs(by_name["data/big.csv"].mtime - (stamp + 1)) <= 1);

    const QByteArray bytes = read_file(zip);
    // Nearly all input is big.csv, whose repetitive digits must shrink the archive below half its
    // size.
    QVERIFY(bytes.size() < big.size() / 2);  // compressed
    for (const CentralEntry& c : central_directory(bytes)) {
        // Left out of the deflate check because an empty entry may be stored uncompressed.
        if (c.name != "data/empty.txt") QCOMPARE(c.method, quint16(8));
        // 0170000 masks the file type out of st_mode, and 0100000 is S_IFREG.
        QCOMPARE(c.external >> 16 & 0170000u, 0100000u);  // a regular file in the upper 16 bits
#ifdef Q_OS_UNIX
        if (c.name == "run.sh") QCOMPARE(c.external >> 16 & 07777u, 0755u);
#endif
    }
}

// The same write under a UTF-8 and the plain C LC_CTYPE, so the stored name encoding must not
// depend on the process locale.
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

    // Copied because the next setlocale call may overwrite the returned string.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    // A failed setlocale leaves the locale as it was, so the skip needs no restore.
    if (std::setlocale(LC_CTYPE, ctype.constData()) == nullptr) QSKIP("locale not available");
    const QString zip = dir.path() + "/out.zip";
    try {
        ba::write_archive(zip, ba::collect_files(root));
    } catch (const std::exception& e) {
        // QFAIL returns from the test, so the locale is put back first.
        std::setlocale(LC_CTYPE, saved.c_str());
        QFAIL(e.what());
    }
    std::setlocale(LC_CTYPE, saved.c_str());

    QHash<QByteArray, CentralEntry> by_name;
    for (const CentralEntry& c : central_directory(read_file(zip))) by_name.insert(c.name, c);
    // Three files and no entry for the 数据 directory.
    QCOMPARE(by_name.size(), 3);
    QVERIFY(by_name.contains(QStringLiteral("数据/笔记.txt").toUtf8()));
    QVERIFY(by_name.contains(QStringLiteral("café.md").toUtf8()));
    QVERIFY(by_name[QStringLiteral("数据/笔记.txt").toUtf8()].flags & 0x0800);
    QVERIFY(by_name[QStringLiteral("café.md").toUtf8()].flags & 0x0800);
    // Pure ASCII names are written without the UTF-8 flag.
    QVERIFY(!(by_name["plain.txt"].flags & 0x0800));

    // libarchive decodes the stored names back to the same strings.
    QStringList names = names_of(read_back(zip));
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("café.md"), "plain.txt", QStringLiteral("数据/笔记.txt")}));
}

void BackupArchiveTest::links_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a file") << "file";
    QTest::newRow("link to a directory") << "dir";
}

// A link to a file is followed and archived with its target's bytes. A link to a directory, here
// one outside the instance, is neither followed nor stored, so nothing from outside enters the
// archive.
void BackupArchiveTest::links() {
#ifndef Q_OS_UNIX
    // QSKIP returns, so the code below runs only on Unix.
    QSKIP("symbolic links need a POSIX system here");
#endif
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    write_file(root + "/real.txt", "target content");
    write_file(dir.path() + "/outside/secret.txt", "outside");
    if (kind == "file") {
        // QFile::link takes the target first, then the name of the link to create.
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
        // Only the real file: neither linked_dir nor anything from outside.
        QCOMPARE(by_name.keys(), QStringList{"real.txt"});
    }
}

// Each row plants one file that makes the write fail, together with text the error message must
// contain.
void BackupArchiveTest::failures_leave_no_partial_archive_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message_part");
    QTest::newRow("broken link") << "broken" << "broken symbolic link";
    QTest::newRow("time before 1980") << "old" << "before 1980";
    QTest::newRow("unreadable file") << "unreadable" << "Cannot read";
}

// In every case the earlier archive at the destination must survive byte for byte, with no
// temporary file left beside it.
void BackupArchiveTest::failures_leave_no_partial_archive() {
    QFETCH(QString, kind);
    QFETCH(QString, message_part);
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    write_file(root + "/a.txt", "first");
    if (kind == "broken") {
        // The link points at a path that does not exist, so its content cannot be read.
        QVERIFY(QFile::link(root + "/missing", root + "/z_dangling"));
    } else if (kind == "old") {
        write_file(root + "/z_old.txt", "old");
        // 1975 lies before 1980, the earliest time the DOS date fields in ZIP headers can hold.
        set_mtime(root + "/z_old.txt", QDateTime(QDate(1975, 5, 5), QTime(12, 0)).toSecsSinceEpoch());
    } else {
        if (running_as_root()) QSKIP("permission bits do not stop root");
        write_file(root + "/z_locked.txt", "locked");
        // With no permission bits at all, opening fails for anyone but root.
        QVERIFY(QFile::setPermissions(root + "/z_locked.txt", QFileDevice::Permissions()));
    }
    const QString zip = dir.path() + "/out.zip";
    // These bytes must still be there after the failed write.
    write_file(zip, "an earlier archive");
    try {
        ba::write_archive(zip, ba::collect_files(root));
        // QFAIL returns from the test, so reaching it means write_archive did not throw.
        QFAIL("the backup should fail");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message_part), e.what());
    }
    QCOMPARE(read_file(zip), QByteArray("an earlier archive"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.zip"});
}

// A directory that cannot be listed is left out without an error, and the rest is still collected.
void BackupArchiveTest::unreadable_directory_is_skipped() {
    if (running_as_root()) QSKIP("permission bits do not stop root");
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    write_file(root + "/a.txt", "a");
    write_file(root + "/closed/b.txt", "b");
    QVERIFY(QFile::setPermissions(root + "/closed", QFileDevice::Permissions()));
    const QList<ba::FileEntry> files = ba::collect_files(root);
    // Permissions come back before the comparison, so QTemporaryDir can delete the directory even
    // when the comparison fails and returns.
    QFile::setPermissions(root + "/closed", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Only a.txt; b.txt inside the closed directory is missing.
    QCOMPARE(files, (QList<ba::FileEntry>{{root + "/a.txt", "a.txt"}}));
}

void BackupArchiveTest::empty_directory_gives_empty_archive() {
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + "/inst/only/dirs"));
    const QString zip = dir.path() + "/out.zip";
    int reports = 0;
    ba::write_archive(zip, ba::collect_files(dir.path() + "/inst"), [&](qsizetype, qsizetype) { ++reports; });
    // Without files there is no progress call at all.
    QCOMPARE(reports, 0);
    QVERIFY(QFileInfo(zip).isFile());
    QVERIFY(read_back(zip).isEmpty());
    // An empty ZIP is just the 22-byte end record, which begins with its signature.
    QVERIFY(read_file(zip).startsWith(QByteArray("PK\x05\x06", 4)));  // nothing but the end record
}

// Backup names have one-second resolution, so two backups in the same second share a name; the
// second write must replace the older file.
void BackupArchiveTest::replaces_existing_archive() {
    QTemporaryDir dir;
    write_file(dir.path() + "/inst/new.txt", "new");
    const QString zip = dir.path() + "/backups/x_20250101_000000.zip";
    write_file(zip, "older archive of the same second");
    ba::write_archive(zip, ba::collect_files(dir.path() + "/inst"));
    // Only the new entry; nothing of the older file survives.
    QCOMPARE(names_of(read_back(zip)), QStringList{"new.txt"});
}

// Compares the archive byte for byte with libarchive's writer. The files cover an empty file, a
// non-ASCII name, text below one piece, incompressible noise, a 0600 dotfile and an executable.
void BackupArchiveTest::same_bytes_as_the_libarchive_writer() {
#ifndef Q_OS_UNIX
    QSKIP("the reference takes the mode bits from stat");
#endif
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    write_file(root + "/.env.local", "VINTRELL_PORT=18789\n");
    write_file(root + "/run.sh", "#!/bin/sh\necho hi\n");
    write_file(root + "/empty.txt", "");
    // 𝄞 takes four bytes in UTF-8 and a surrogate pair in QString.
    write_file(root + QStringLiteral("/数据/笔记 𝄞.txt"), words(5000, 1));
    write_file(root + "/dist/app.js", words(900 * 1024, 2));  // below one piece
    write_file(root + "/dist/blob.bin", noise(70000, 3));
#ifdef Q_OS_UNIX
    QCOMPARE(::chmod(QFile::encodeName(root + "/run.sh").constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(root + "/.env.local").constData(), 0600), 0);
#endif
    // An odd second on a leap day, so the DOS time rounding must match the reference.
    set_mtime(root + "/run.sh", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59)).toSecsSinceEpoch());

    const QList<ba::FileEntry> files = ba::collect_files(root);
    const QString zip = dir.path() + "/out.zip";
    ba::write_archive(zip, files);
    const QByteArray ours = read_file(zip);
    const QByteArray reference = libarchive_reference(files);
    // Checking the size first gives a readable failure; the full comparison then catches any
    // differing byte.
    QCOMPARE(ours.size(), reference.size());
    QVERIFY(ours == reference);
}

void BackupArchiveTest::large_files_join_into_one_stream_data() {
    // The writer deflates files in pieces of 1 MiB.
    constexpr qsizetype piece = 1 << 20;
    QTest::addColumn<QByteArray>("content");
    // Exactly one piece, with no second piece and no empty tail.
    QTest::newRow("one piece exactly") << words(piece, 4);
    // One byte spills into a second piece.
    QTest::newRow("one byte more") << words(piece + 1, 5);
    // 3 × 1048576 + 312345 = 3458073 bytes, spanning four pieces; the noise in the middle gives
    // pieces of very different compressibility.
    QTest::newRow("text, noise and text over four pieces")
        << words(piece + 300000, 6) + noise(piece, 7) + words(piece + 12345, 8);
}

// Pieces deflated apart must still join into one valid deflate stream per entry, readable by both
// the restore and unzip.
void BackupArchiveTest::large_files_join_into_one_stream() {
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    write_file(root + "/big.dat", content);
    write_file(root + "/small.txt", "after the big one");
    const QString zip = dir.path() + "/out.zip";
    const QList<ba::FileEntry> files = ba::collect_files(root);
    ba::write_archive(zip, files);

    // Read back by the restore (which checks every entry's CRC) and, when it is there, by unzip.
    QVERIFY(QDir().mkpath(dir.path() + "/back"));
    ba::unpack_archive(zip, dir.path() + "/back");
    QCOMPARE(tree_snapshot(dir.path() + "/back"), tree_snapshot(root));
    if (!QStandardPaths::findExecutable("unzip").isEmpty()) {
        QProcess unzip;
        // -t tests every entry and -q keeps the output short.
        unzip.start("unzip", {"-tq", zip});
        QVERIFY(unzip.waitForFinished(60000));
        QVERIFY2(unzip.exitCode() == 0, unzip.readAll().constData());
    }
    // Compressing the pieces apart costs next to nothing against one pass over the file.
    const qint64 single_pass = libarchive_reference(files).size();
    // Example: a single-pass archive of 1,000,000 bytes allows up to 1,005,000.
    QVERIFY2(QFileInfo(zip).size() <= single_pass + single_pass / 200,
             qPrintable(QString("%1 vs %2").arg(QFileInfo(zip).size()).arg(single_pass)));
}

void BackupArchiveTest::progress_can_stop_the_backup() {
    QTemporaryDir dir;
    // 60 compressible files plus a 3 MiB noise file give far more entries than the two done when
    // the callback throws.
    for (int i = 0; i < 60; ++i) write_file(QString("%1/inst/f%2.txt").arg(dir.path()).arg(i), words(40000, quint32(i)));
    write_file(dir.path() + "/inst/large.bin", noise(3 << 20, 9));
    const QString zip = dir.path() + "/out.zip";
    write_file(zip, "an earlier archive");
    try {
        ba::write_archive(zip, ba::collect_files(dir.path() + "/inst"), [](qsizetype done, qsizetype) {
            // Throwing from the callback is how a caller cancels; the exception leaves
            // write_archive with its message intact.
            if (done == 2) throw std::runtime_error("Cancelled");
        });
        QFAIL("the backup should stop");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Cancelled"));
    }
    // The cancelled write leaves the earlier archive untouched and no temporary file.
    QCOMPARE(read_file(zip), QByteArray("an earlier archive"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.zip"});
}

void BackupArchiveTest::unpacks_many_entries_on_several_threads() {
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    // Small files around large ones, so that the threads overtake each other.
    for (int i = 0; i < 400; ++i)
        write_file(QString("%1/d%2/f%3.txt").arg(root).arg(i % 13).arg(i), words(100 + (i * 37) % 5000, quint32(i)));
    // Three 3 MiB files, for 403 files in all.
    for (int i = 0; i < 3; ++i) write_file(QString("%1/big%2.bin").arg(root).arg(i), words(3 << 20, quint32(100 + i)));
    const QString zip = dir.path() + "/out.zip";
    ba::write_archive(zip, ba::collect_files(root));
    QVERIFY(QDir().mkpath(dir.path() + "/back"));
    QList<qint64> reports;
    const ba::UnpackResult result =
        ba::unpack_archive(zip, dir.path() + "/back", [&](qint64 done, qint64 total) {
            QCOMPARE(total, QFileInfo(zip).size());
            reports.append(done);
        });
    QCOMPARE(result.files, 403);
    QVERIFY(result.skipped.isEmpty());
    QCOMPARE(tree_snapshot(dir.path() + "/back"), tree_snapshot(root));
    QVERIFY(!reports.isEmpty());
    QVERIFY(std::is_sorted(reports.begin(), reports.end()));
    QCOMPARE(reports.last(), QFileInfo(zip).size());
}

void BackupArchiveTest::unsafe_entries_are_skipped_data() {
    // Rows name what the archive holds besides "ok.txt", what must be skipped and which
    // files the destination ends up with. "@OUT@" stands for a directory beside the
    // destination, where the hostile names aim.
    QTest::addColumn<QStringList>("members");  // "name", or "name -> target" for a link
    QTest::addColumn<QStringList>("skipped");
    QTest::addColumn<QStringList>("written");
    // With @OUT@ replaced this becomes an absolute path into the outside directory.
    QTest::newRow("absolute") << QStringList{"@OUT@/evil"} << QStringList{"@OUT@/evil"} << QStringList{"ok.txt"};
    QTest::newRow("parent") << QStringList{"../out/evil"} << QStringList{"../out/evil"} << QStringList{"ok.txt"};
    QTest::newRow("climbing after a folder") << QStringList{"a/../../out/evil"} << QStringList{"a/../../out/evil"}
                                             << QStringList{"ok.txt"};
    // The reader takes backslashes for separators; the names are then checked like others.
    QTest::newRow("backslashes") << QStringList{"..\\out\\evil", "\\evil", "sub\\name.txt"}
                                 << QStringList{"../out/evil", "/evil"} << QStringList{"ok.txt", "sub", "sub/name.txt"};
    QTest::newRow("drive letter") << QStringList{"C:/evil", "c:evil"} << QStringList{"C:/evil", "c:evil"}
                                  << QStringList{"ok.txt"};
    // A ".." inside a name is refused even when it cannot climb.
    QTest::newRow("two dots inside a name") << QStringList{"a..b.txt", "dir/x..y/z"}
                                            << QStringList{"a..b.txt", "dir/x..y/z"} << QStringList{"ok.txt"};
    // The link is skipped, so ln/evil goes into a plain directory ln made inside the destination.
    QTest::newRow("link out, then a file through it")
        << QStringList{"ln -> @OUT@", "ln/evil"} << QStringList{"ln"} << QStringList{"ok.txt", "ln", "ln/evil"};
    QTest::newRow("relative link out, then a file through it")
        << QStringList{"ln -> ../out", "ln/evil"} << QStringList{"ln"} << QStringList{"ok.txt", "ln", "ln/evil"};
    // Names made of dots alone are skipped as well.
    QTest::newRow("only dots") << QStringList{"./", "."} << QStringList{"./", "."} << QStringList{"ok.txt"};
}

void BackupArchiveTest::unsafe_entries_are_skipped() {
    QFETCH(QStringList, members);
    QFETCH(QStringList, skipped);
    QFETCH(QStringList, written);
    QTemporaryDir dir;
    const QString outside = dir.path() + "/out";
    const QString dest = dir.path() + "/dest";
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QDir().mkpath(dest));
    ArchiveBuilder builder;
    builder.file("ok.txt", "fine");
    // Each member is copied because replace edits it in place.
    for (QString member : std::as_const(members)) {
        member.replace("@OUT@", outside);
        // "name -> target" becomes a symbolic link entry; anything else is a regular file holding
        // "hostile".
        if (member.contains(" -> ")) builder.symlink(member.section(" -> ", 0, 0), member.section(" -> ", 1));
        else builder.file(member, "hostile");
    }
    builder.write_zip(dir.path() + "/hostile.zip");

    const ba::UnpackResult result = ba::unpack_archive(dir.path() + "/hostile.zip", dest);
    QStringList expected_skipped;
    for (const QString& name : std::as_const(skipped)) expected_skipped << QString(name).replace("@OUT@", outside);
    QStringList got_skipped = result.skipped;
    // Both sides are sorted because the order of skips is not part of the check.
    got_skipped.sort();
    expected_skipped.sort();
    QCOMPARE(got_skipped, expected_skipped);
    QCOMPARE(files_outside(outside), QStringList());
    written.sort();
    QCOMPARE(tree_snapshot(dest).keys(), written);
    QCOMPARE(read_file(dest + "/ok.txt"), QByteArray("fine"));
    // Nothing but the three directories and the archive anywhere in the test directory.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"dest", "hostile.zip", "out"}));
    // No entry in the destination may be a symbolic link.
    for (const QString& name : tree_snapshot(dest).keys()) QVERIFY(!QFileInfo(dest + "/" + name).isSymLink());
}

void BackupArchiveTest::unreadable_archives_fail_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message_part");
    QTest::newRow("not a ZIP archive") << "text" << "Cannot read the archive";
    QTest::newRow("empty file") << "empty" << "Cannot read the archive";
    QTest::newRow("cut in half") << "truncated" << "Cannot read the archive";
    // Only a damaged entry gets past opening; it fails while unpacking, with the entry's name in
    // the message.
    QTest::newRow("last entry corrupt") << "corrupt" << "Cannot unpack z/last.txt";
    QTest::newRow("missing") << "missing" << "Cannot read the archive";
}

void BackupArchiveTest::unreadable_archives_fail() {
    QFETCH(QString, kind);
    QFETCH(QString, message_part);
    QTemporaryDir dir;
    const QString root = dir.path() + "/inst";
    write_file(root + "/first.txt", words(5000, 1));
    write_file(root + "/z/last.txt", words(200000, 2));  // subdirectories come last
    const QString zip = dir.path() + "/a.zip";
    ba::write_archive(zip, ba::collect_files(root));
    QByteArray bytes = read_file(zip);
    if (kind == "text") {
        bytes = "just some text, no archive\n";
    } else if (kind == "empty") {
        bytes.clear();
    } else if (kind == "truncated") {
        bytes.truncate(bytes.size() / 2);
    } else if (kind == "corrupt") {
        // A byte in the middle of the last entry's data (it ends before its data descriptor
        // and the central directory).
        const qsizetype directory = le32(bytes, bytes.lastIndexOf(QByteArray("PK\x05\x06", 4)) + 16);
        // XOR with 0x5a changes the byte whatever its value, so that entry's data no longer
        // matches its CRC.
        bytes[directory - 500] = char(bytes[directory - 500] ^ 0x5a);
    }
    // For "missing" no file is left at the path at all.
    if (kind == "missing") QFile::remove(zip);
    else write_file(zip, bytes);

    QVERIFY(QDir().mkpath(dir.path() + "/back"));
    try {
        ba::unpack_archive(zip, dir.path() + "/back");
        QFAIL("the unpacking should fail");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message_part), e.what());
    }
}

void BackupArchiveTest::unpacking_stops_when_asked() {
    QTemporaryDir dir;
    for (int i = 0; i < 50; ++i) write_file(QString("%1/inst/f%2.txt").arg(dir.path()).arg(i), words(1000, quint32(i)));
    const QString zip = dir.path() + "/out.zip";
    ba::write_archive(zip, ba::collect_files(dir.path() + "/inst"));
    QVERIFY(QDir().mkpath(dir.path() + "/back"));
    QString message;
    QThread* thread = test::create_thread([&] {
        while (!QThread::currentThread()->isInterruptionRequested()) QThread::msleep(5);
        try {
            ba::unpack_archive(zip, dir.path() + "/back");
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        }
    });
    thread->start();
    thread->requestInterruption();
    // Waits at most kWaitMs for the thread to end.
    QVERIFY(test::join_thread(thread, test::kWaitMs));
    delete thread;
    QCOMPARE(message, QStringLiteral("Cancelled"));
}

// Defines main with a QCoreApplication and runs every private slot, including the two defined
// below, since they are declared in the class.
QTEST_GUILESS_MAIN(BackupArchiveTest)
// A restore under LC_ALL=C writes every file of an archive with UTF-8 names.
void BackupArchiveTest::unpacks_utf8_names_under_the_c_locale() {
    QTemporaryDir dir;
    const QString zip = dir.path() + "/in.zip";
    ArchiveBuilder().file(QStringLiteral("café.txt"), "menu").file(QStringLiteral("数据/笔记.md"), "notes").write_zip(zip);
    QVERIFY(QDir().mkpath(dir.path() + "/back"));
    ba::UnpackResult result;
    {
        // Only LC_CTYPE changes, for the lifetime of this object, which the block ends before the
        // checks.
        const vintrell::test::ScopedCtype c_locale("C");
        QVERIFY(c_locale.ok());
        result = ba::unpack_archive(zip, dir.path() + "/back");
    }
    QCOMPARE(result.files, 2);
    QVERIFY(result.skipped.isEmpty());
    QCOMPARE(read_file(dir.path() + QStringLiteral("/back/café.txt")), QByteArray("menu"));
    QCOMPARE(read_file(dir.path() + QStringLiteral("/back/数据/笔记.md")), QByteArray("notes"));
}

// Whatever the umask, a restored entry is never writable by group or others.
void BackupArchiveTest::unpacked_modes_lose_group_and_other_write() {
#ifndef Q_OS_UNIX
    // QSKIP returns, and the #else leaves this build with nothing else in the body.
    QSKIP("POSIX modes");
#else
    QTemporaryDir dir;
    const QString zip = dir.path() + "/in.zip";
    // A 0777 directory, a 0666 file and a 0777 file, all writable by group and others.
    ArchiveBuilder().dir("open/", 0777).file("open/shared.txt", "s", 0666).file("open/tool", "t", 0777).write_zip(zip);
    QVERIFY(QDir().mkpath(dir.path() + "/back"));
    // umask 0 keeps the system from removing bits, so only the unpacker's own masking can drop
    // them.
    const mode_t saved = ::umask(0);
    try {
        ba::unpack_archive(zip, dir.path() + "/back");
    } catch (...) {
        ::umask(saved);
        // The umask is process-wide, so it is put back before the exception moves on.
        throw;
    }
    ::umask(saved);
    const auto mode = [&](const char* name) { return vintrell::test::file_mode(dir.path() + "/back/" + name); };
    // 0777 becomes 0755 and 0666 becomes 0644: only the two write bits go, and execute bits stay.
    QCOMPARE(mode("open"), 0755);
    QCOMPARE(mode("open/shared.txt"), 0644);
    QCOMPARE(mode("open/tool"), 0755);
#endif
}

#include "test_backup_archive.moc"
