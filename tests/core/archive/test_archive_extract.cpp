/*
 * QtTest cases for unpacking archives, both whole files through ArchiveExtract and downloads fed
 * in pieces to StreamingExtract. Each case builds its archive with ArchiveBuilder inside a fresh
 * QTemporaryDir, and most are data-driven over the tar.gz and zip formats. extract_error turns an
 * exception into its message, empty on success. gunzip and gzip_member produce raw tar and
 * multi-member gzip streams for the streaming rows. The escape cases put the destination a few
 * levels deep, so paths that climb out land in known places that are checked afterwards.
 */
#include "core/archive/archive_extract.h"
#include "core/archive/streaming_extract.h"
#include "fixtures/archive_builder.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <zlib.h>

#include <memory>
#include <optional>

using namespace vintrell;
using vintrell::test::ArchiveBuilder;
using vintrell::test::read_file;
using vintrell::test::ScopedCtype;

// Lets ArchiveBuilder be a QTest column type, as the escape cases' data function needs.
Q_DECLARE_METATYPE(vintrell::test::ArchiveBuilder)

namespace {

// The file name's extension is what extract_error later uses to choose the format, so a zip
// written here must keep the ".zip" name.
QString write_archive(const QTemporaryDir& dir, const ArchiveBuilder& builder, bool zip) {
    const QString path = dir.filePath(zip ? QStringLiteral("in.zip") : QStringLiteral("in.tar.gz"));
    zip ? builder.write_zip(path) : builder.write_tar_gz(path);
    return path;
}

// The format comes from the archive's name and is dereferenced unchecked, so only names with a
// known extension may be passed. A max_written of -1 is passed through as it stands. Exceptions
// that are not std::exception are not caught.
QString extract_error(const QString& archive, const QString& dest, qint64 max_written = -1) {
    try {
        ArchiveExtract::extract(archive, dest, *ArchiveExtract::format_for_name(archive), max_written);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Takes the gzip layer off a tar.gz.
QByteArray gunzip(const QByteArray& gz) {
    z_stream z{};
    // zlib's window bits of 15 + 16 accept only a gzip wrapper, not raw or zlib streams.
    inflateInit2(&z, 15 + 16);
    QByteArray out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.constData()));
    z.avail_in = uInt(gz.size());
    int r = Z_OK;
    // Inflates into a 65536-byte buffer per round until inflate returns anything other than Z_OK:
    // Z_STREAM_END after the first gzip member, or an error. Only the first member is decoded,
    // which is enough for the single-member archives ArchiveBuilder writes.
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        // Appends the bytes produced this round, the buffer size minus what is left free; this
        // also holds on the last round.
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    return out;
}

// One gzip member holding `data`.
QByteArray gzip_member(const QByteArray& data) {
    z_stream z{};
    // Window bits of 15 + 16 make deflate write a gzip header and trailer, giving one complete
    // member.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer for the whole result, so the single Z_FINISH call completes
    // the stream; the buffer is then cut to total_out.
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

}  // namespace

class TestArchiveExtract : public QObject {
    Q_OBJECT

private slots:
    // ".tgz" counts as tar.gz, while ".tar.xz" and names with no archive extension give no format.
    void format_for_name_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");  // -1 none, 0 tar.gz, 1 zip
        QTest::newRow("tar.gz") << "node-v22.22.1-linux-x64.tar.gz" << 0;
        QTest::newRow("tgz") << "x.tgz" << 0;
        QTest::newRow("zip") << "vintrell-main.zip" << 1;
        QTest::newRow("tar.xz") << "x.tar.xz" << -1;
        QTest::newRow("plain") << "SHASUMS256.txt" << -1;
    }

    void format_for_name() {
        QFETCH(QString, name);
        QFETCH(int, format);
        const auto got = ArchiveExtract::format_for_name(name);
        // An empty result maps to -1. Otherwise the enum's integer is compared, which assumes
        // tar.gz is 0 and zip is 1, as the column comment says.
        QCOMPARE(got.has_value() ? int(*got) : -1, format);
    }

    void unpacks_files_directories_and_links_data() {
        QTest::addColumn<bool>("zip");
        QTest::newRow("tar.gz") << false;
        QTest::newRow("zip") << true;
    }

    void unpacks_files_directories_and_links() {
        QFETCH(bool, zip);
        QTemporaryDir tmp;
        ArchiveBuilder b;
        // The link is relative to top/bin, so "../lib/cli.js" points at top/lib/cli.js inside the
        // destination; the extractor therefore has to make links as links, not as copies.
        b.dir(QStringLiteral("top/"))
            .dir(QStringLiteral("top/bin/"))
            .file(QStringLiteral("top/bin/node"), "#!/bin/sh\necho node\n", 0755)
            .file(QStringLiteral("top/lib/cli.js"), "console.log(1)\n", 0644)
            .file(QStringLiteral("top/.hidden"), "h")
            .file(QStringLiteral("top/empty"), "")
            .symlink(QStringLiteral("top/bin/npm"), QStringLiteral("../lib/cli.js"));
        const QString dest = tmp.filePath(QStringLiteral("out"));
        ArchiveExtract::extract(write_archive(tmp, b, zip), dest);

        QCOMPARE(read_file(dest + "/top/bin/node"), QByteArray("#!/bin/sh\necho node\n"));
        QCOMPARE(read_file(dest + "/top/lib/cli.js"), QByteArray("console.log(1)\n"));
        QCOMPARE(read_file(dest + "/top/.hidden"), QByteArray("h"));
        QVERIFY(QFileInfo(dest + "/top/empty").isFile());
        QVERIFY(QFileInfo(dest + "/top/bin/npm").isSymLink());
        // Reading through the link yields the target's contents, which shows it resolves inside
        // the destination.
        QCOMPARE(read_file(dest + "/top/bin/npm"), QByteArray("console.log(1)\n"));
#ifndef Q_OS_WIN
        // Program files stay executable; others do not become so.
        QVERIFY(QFileInfo(dest + "/top/bin/node").permissions().testFlag(QFile::ExeOwner));
        QVERIFY(QFileInfo(dest + "/top/bin/node").permissions().testFlag(QFile::ExeOther));
        QVERIFY(!QFileInfo(dest + "/top/lib/cli.js").permissions().testFlag(QFile::ExeOwner));
#endif
    }

    void hard_links_inside_are_kept() {
        QTemporaryDir tmp;
        ArchiveBuilder b;
        // Only the tar.gz format is built here, since the row passes false for zip.
        b.file(QStringLiteral("a/data"), "shared").hardlink(QStringLiteral("a/copy"), QStringLiteral("a/data"));
        const QString dest = tmp.filePath(QStringLiteral("out"));
        ArchiveExtract::extract(write_archive(tmp, b, false), dest);
        QCOMPARE(read_file(dest + "/a/copy"), QByteArray("shared"));
    }

    // Every member that would land outside the destination fails the whole unpacking.
    void refuses_members_leaving_the_destination_data() {
        QTest::addColumn<ArchiveBuilder>("builder");
        QTest::addColumn<bool>("zip");
        QTest::addColumn<QString>("error");

        // Rows expect these as message prefixes, matched with startsWith.
        const QString leaves = QStringLiteral("Archive member leaves the extraction directory");
        const QString absolute = QStringLiteral("Archive member has an absolute path");
        const QString links = QStringLiteral("Archive member links outside the extraction directory");
        for (const bool zip : {false, true}) {
            const char* kind = zip ? "zip" : "tar.gz";
            QTest::addRow("%s: dot-dot member", kind) << ArchiveBuilder().file("ok", "1").file("../evil", "x") << zip << leaves;
            // From dest (tmp/a/b/out), "a/b" goes down two and the three ".." climb to tmp/a/b, so
            // the file would be tmp/a/b/evil.
            QTest::addRow("%s: nested dot-dot", kind) << ArchiveBuilder().file("a/b/../../../evil", "x") << zip << leaves;
            QTest::addRow("%s: absolute link", kind) << ArchiveBuilder().symlink("passwd", "/etc/passwd") << zip << links;
            // Resolved from dest/a, "../../evil" reaches tmp/a/b/evil.
            QTest::addRow("%s: climbing link", kind) << ArchiveBuilder().symlink("a/up", "../../evil") << zip << links;
        }
        // Absolute members and hard links are tar.gz rows only.
        QTest::newRow("tar.gz: absolute member") << ArchiveBuilder().file("/tmp/vintrell-evil", "x") << false << absolute;
        QTest::newRow("tar.gz: hard link outside") << ArchiveBuilder().hardlink("a", "../evil") << false << leaves;
        QTest::newRow("tar.gz: absolute hard link") << ArchiveBuilder().hardlink("a", "/etc/passwd") << false << absolute;
        // Each link looks harmless alone; together they resolve above the destination.
        QTest::newRow("tar.gz: link chain") << ArchiveBuilder().symlink("d", ".").symlink("e", "d/../evil") << false << links;
        QTest::newRow("tar.gz: link chain, name with a slash")
            << ArchiveBuilder().symlink("d", ".").symlink("e/", "d/../evil") << false << links;
        // d is a link to sub, so writing d/x would go through the link; the member is refused
        // rather than written into sub.
        for (const bool zip : {false, true})
            QTest::addRow("%s: write through a link", zip ? "zip" : "tar.gz")
                << ArchiveBuilder().symlink("d", "sub").dir("sub").file("d/x", "through the link") << zip
                << QString("Cannot extract d/x");
        // The hard link's target d/f goes through the link d, which is refused in the same way.
        QTest::newRow("tar.gz: hard link through a link")
            << ArchiveBuilder().symlink("d", "sub").file("sub/f", "1").hardlink("h", "d/f") << false
            << QString("Cannot extract h");
    }

    void refuses_members_leaving_the_destination() {
        QFETCH(ArchiveBuilder, builder);
        QFETCH(bool, zip);
        QFETCH(QString, error);
        QTemporaryDir tmp;
        // The deep destination gives every escape a place to land: one level up is tmp/a/b/evil,
        // further climbs reach tmp/a/evil or tmp/evil. All of these, and the absolute path, must
        // be absent afterwards.
        const QString dest = tmp.filePath(QStringLiteral("a/b/out"));
        const QString got = extract_error(write_archive(tmp, builder, zip), dest);
        QVERIFY2(got.startsWith(error), qPrintable(got));
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("a/b/evil"))));
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("a/evil"))));
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("evil"))));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/vintrell-evil")));
    }

    // A directory member takes the place of a link at its path rather than following it.
    void directory_member_replaces_a_link() {
        QTemporaryDir tmp;
        const QString dest = tmp.filePath(QStringLiteral("out"));
        // The order matters: the link d exists when the directory member d arrives, and the
        // directory must replace it. Only then does d/x land in dest/d and not in dest/sub.
        const ArchiveBuilder b = ArchiveBuilder().symlink("d", "sub").dir("sub").dir("d").file("d/x", "in d");
        const QString error = extract_error(write_archive(tmp, b, false), dest);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!QFileInfo(dest + "/d").isSymLink());
        QCOMPARE(read_file(dest + "/d/x"), QByteArray("in d"));
        QVERIFY(!QFileInfo::exists(dest + "/sub/x"));
    }

    void corrupt_archives_fail_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // 5000 bytes of 'z' form no valid archive in either format. The truncated row cuts a
        // 200000-byte member's tar.gz in half. The last row is valid tar.gz bytes under a ".zip"
        // name, so the zip reader gets them.
        QTest::newRow("random tar.gz") << "x.tar.gz" << QByteArray(5000, 'z');
        QTest::newRow("random zip") << "x.zip" << QByteArray(5000, 'z');
        const QByteArray tgz = ArchiveBuilder().file("a", QByteArray(200000, 'a')).tar_gz();
        QTest::newRow("truncated tar.gz") << "t.tar.gz" << tgz.left(tgz.size() / 2);
        QTest::newRow("tar.gz named zip") << "t.zip" << tgz;
    }

    void corrupt_archives_fail() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QTemporaryDir tmp;
        vintrell::test::write_file(tmp.filePath(name), bytes);
        QVERIFY(!extract_error(tmp.filePath(name), tmp.filePath(QStringLiteral("out"))).isEmpty());
    }

    // An archive unpacked while it downloads gets the same checks, and a broken
    // one fails at finish() (feed() refusing more once it has).
    void streamed_archives_data() {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<int>("piece_size");
        QTest::addColumn<QString>("error");
        // The 200000-byte member makes the stream span many pieces. bin/a links to "../a", which
        // the good rows read through.
        const QByteArray tgz = ArchiveBuilder()
                                   .file("a", QByteArray(200000, 'a'))
                                   .file("bin/node", "#!/bin/sh\n", 0755)
                                   .symlink("bin/a", "../a")
                                   .tar_gz();
        // The plain tar is used for the uncompressed row and for re-gzipping as two members.
        const QByteArray tar = gunzip(tgz);
        QTest::newRow("good") << tgz << 1000 << QString();
        // Single bytes cross every boundary, between members too.
        QTest::newRow("gzip members one after another")
            << gzip_member(tar.left(1000)) + gzip_member(tar.mid(1000)) << 1 << QString();
        // A raw tar fed under the TarGz format must unpack as well.
        QTest::newRow("tar without gzip") << tar << 1000 << QString();
        QTest::newRow("dot-dot member") << ArchiveBuilder().file("ok", "1").file("../evil", "x").tar_gz() << 1000
                                        << "Archive member leaves the extraction directory";
        QTest::newRow("link chain") << ArchiveBuilder().symlink("d", ".").symlink("e", "d/../evil").tar_gz() << 1000
                                    << "Archive member links outside the extraction directory";
        // The first 300 bytes are kept and followed by 20000 bytes of 'x'; the error names
        // "t.tar.gz", the name given to the constructor.
        QTest::newRow("damaged") << tgz.left(300) + QByteArray(20000, 'x') << 1000 << "Cannot read archive t.tar.gz";
        QTest::newRow("truncated") << tgz.left(tgz.size() / 2) << 1000 << "Cannot read ";
        // The gzip member ends cleanly, but the tar inside stops after 1000 bytes, so the
        // unpacking still fails.
        QTest::newRow("truncated between members") << gzip_member(tar.left(1000)) << 1000 << "Cannot read ";
    }

    void streamed_archives() {
        QFETCH(QByteArray, archive);
        QFETCH(int, piece_size);
        QFETCH(QString, error);
        QTemporaryDir tmp;
        const QString dest = tmp.filePath(QStringLiteral("a/b/out"));
        QString got;
        try {
            // The bound 1LL << 30 is 1073741824 bytes, far above what any row writes.
            StreamingExtract unpacker(QStringLiteral("t.tar.gz"), dest, ArchiveExtract::Format::TarGz, 1LL << 30);
            for (qsizetype at = 0; at < archive.size(); at += piece_size)
                if (!unpacker.feed(archive.mid(at, piece_size))) break;
            unpacker.finish();
        } catch (const std::exception& e) {
            got = QString::fromUtf8(e.what());
        }
        // A row with an empty expected error must finish with no exception; otherwise the message
        // must start with the row's text.
        QVERIFY2(error.isEmpty() ? got.isEmpty() : got.startsWith(error), qPrintable(got));
        if (error.isEmpty()) {
            QCOMPARE(read_file(dest + "/bin/a"), QByteArray(200000, 'a'));
            QVERIFY(QFileInfo(dest + "/bin/a").isSymLink());
#ifndef Q_OS_WIN
            QVERIFY(QFileInfo(dest + "/bin/node").permissions().testFlag(QFile::ExeOwner));
#endif
        }
        // Checked for every row, good or bad.
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("a/b/evil"))));
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("a/evil"))));
    }

    // An unpacking given up half-way (the download failed) ends without waiting for more.
    void abandoned_stream_ends() {
        QTemporaryDir tmp;
        const QByteArray tgz = ArchiveBuilder().file("a", QByteArray(200000, 'a')).tar_gz();
        // Held by unique_ptr so the destructor runs at a chosen moment and can be timed.
        auto unpacker = std::make_unique<StreamingExtract>(QStringLiteral("t.tar.gz"), tmp.filePath(QStringLiteral("out")),
                                                           ArchiveExtract::Format::TarGz, 1LL << 30);
        QVERIFY(unpacker->feed(tgz.left(tgz.size() / 2)));
        QElapsedTimer timer;
        timer.start();
        // Destroys the unpacker mid-archive without finish(). It must return within 5000 ms, not
        // wait for data that will never come.
        unpacker.reset();
        QVERIFY(timer.elapsed() < 5000);
    }

    // Member names are UTF-8 whatever the locale of the process; a name that is not UTF-8
    // fails the unpacking instead of being dropped.
    void names_are_utf8_under_the_c_locale_data() {
        QTest::addColumn<bool>("zip");
        QTest::newRow("tar.gz") << false;
        QTest::newRow("zip") << true;
    }

    void names_are_utf8_under_the_c_locale() {
        QFETCH(bool, zip);
        QTemporaryDir tmp;
        // The names hold non-ASCII characters, so decoding them by the locale's ctype instead of
        // as UTF-8 would change or lose them.
        const QString archive = write_archive(
            tmp, ArchiveBuilder().file(QStringLiteral("top/café.txt"), "menu").file(QStringLiteral("top/数据/笔记.md"), "notes"), zip);
        const QString dest = tmp.filePath(QStringLiteral("out"));
        QString error;
        {
            // The inner block limits the C ctype to the extraction itself.
            const ScopedCtype c_locale("C");
            QVERIFY(c_locale.ok());
            error = extract_error(archive, dest);
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(read_file(dest + QStringLiteral("/top/café.txt")), QByteArray("menu"));
        QCOMPARE(read_file(dest + QStringLiteral("/top/数据/笔记.md")), QByteArray("notes"));
    }

    void undecodable_name_fails() {
        QTemporaryDir tmp;
        // "cafX.txt" becomes "caf\xff.txt" in the local and the central header alike.
        QByteArray bytes = ArchiveBuilder().file(QStringLiteral("ok.txt"), "1").file(QStringLiteral("cafX.txt"), "2").zip();
        bytes.replace("cafX", "caf\xff");
        vintrell::test::write_file(tmp.filePath(QStringLiteral("in.zip")), bytes);
        const ScopedCtype c_locale("C");
        // ok.txt is valid, yet the whole extraction must fail on the second name.
        const QString error = extract_error(tmp.filePath(QStringLiteral("in.zip")), tmp.filePath(QStringLiteral("out")));
        QVERIFY2(error.startsWith(QStringLiteral("Archive member name cannot be read as UTF-8")), qPrintable(error));
    }

#ifdef Q_OS_UNIX
    // No entry of an archive is left writable by group or others, set-id or sticky.
    void modes_lose_group_and_other_write_data() {
        QTest::addColumn<bool>("zip");
        QTest::newRow("tar.gz") << false;
        QTest::newRow("zip") << true;
    }

    void modes_lose_group_and_other_write() {
        QFETCH(bool, zip);
        QTemporaryDir tmp;
        ArchiveBuilder b;
        // 0777 and 01777 directories, a 0666 file and a 04777 set-uid file.
        b.dir(QStringLiteral("open/"), 0777)
            .dir(QStringLiteral("sticky/"), 01777)
            .file(QStringLiteral("open/shared.txt"), "s", 0666)
            .file(QStringLiteral("open/tool"), "t", 04777);
        const QString dest = tmp.filePath(QStringLiteral("out"));
        ArchiveExtract::extract(write_archive(tmp, b, zip), dest);
        const auto mode = [&](const char* name) { return vintrell::test::file_mode(dest + "/" + name); };
        // Group and other write, set-uid and sticky bits are removed while execute bits stay:
        // 01777 and 04777 both become 0755, and 0666 becomes 0644.
        QCOMPARE(mode("open"), 0755);
        QCOMPARE(mode("sticky"), 0755);
        QCOMPARE(mode("open/shared.txt"), 0644);
        QCOMPARE(mode("open/tool"), 0755);
    }
#endif

    // An archive that expands to more than its bound stops with a clear error.
    void unpacking_past_the_bound_stops() {
        QTemporaryDir tmp;
        // 4 << 20 is 4194304 zero bytes, which compress to under 64 KiB. That makes the archive
        // small and the output large.
        const QString archive = write_archive(tmp, ArchiveBuilder().file("zeros", QByteArray(4 << 20, '\0')), false);
        QVERIFY(QFileInfo(archive).size() < 64 * 1024);
        // 1 << 20 is 1048576, the figure the message must show.
        const QString error = extract_error(archive, tmp.filePath(QStringLiteral("out")), 1 << 20);
        QVERIFY2(error.startsWith(QStringLiteral("Unpacking ") + archive + QStringLiteral(" stopped: it writes more than 1048576 bytes")),
                 qPrintable(error));
        // Within the default bound (20 times the archive plus 1 GiB) it unpacks.
        QVERIFY(extract_error(archive, tmp.filePath(QStringLiteral("out2"))).isEmpty());
    }

    void stops_when_the_thread_is_asked_to() {
        QTemporaryDir tmp;
        const QString archive = write_archive(tmp, ArchiveBuilder().file("a", "1").file("b", "2"), false);
        QString error;
        // The lambda runs on the new thread and requests its own interruption before extracting.
        // The extraction, checking the current thread, must then give up with CANCELLED_TEXT.
        QThread* worker = test::create_thread([&] {
            QThread::currentThread()->requestInterruption();
            error = extract_error(archive, tmp.filePath(QStringLiteral("out")));
        });
        worker->start();
        // The worker is joined with a timeout before being deleted, so the lambda's references to
        // error and tmp are no longer in use.
        QVERIFY(test::join_thread(worker, test::kWaitMs));
        delete worker;
        QCOMPARE(error, ArchiveExtract::CANCELLED_TEXT);
    }
};

// Provides a main with a QCoreApplication and no GUI. The moc include is needed because the
// Q_OBJECT test class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestArchiveExtract)
#include "test_archive_extract.moc"
