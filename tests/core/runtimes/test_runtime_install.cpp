/*
 * Tests the whole install path of `RuntimeManager::install_version` against a local HTTP server
 * that stands in for the Node.js, GitHub and release download sites. `Site` points the manager's
 * process-wide URL roots at that server and publishes archives together with their SHA-256 sum
 * files. `Recorder` gathers progress reports from whatever thread sends them, so tests can compare
 * the exact stage sequence. `init` and `cleanup` give every test a fresh temporary base and
 * manager and restore the global URL roots and stall timeout. The tests cover progress and marker
 * contents, archive layouts, sum-file parsing, failures that must leave nothing behind, concurrent
 * installs and cancellation.
 */
#include "core/net/verified_download.h"
#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "fixtures/archive_builder.h"
#include "fixtures/http_server.h"
#include "fixtures/log_capture.h"
#include "support/test_support.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <memory>
#include <mutex>

using namespace vintrell;
using vintrell::test::ArchiveBuilder;
using vintrell::test::HttpResponse;
using vintrell::test::HttpServer;
using vintrell::test::LogCapture;
using vintrell::test::read_file;
using vintrell::test::sha256_hex;
using vintrell::test::TempBase;
using vintrell::test::write_file;

// Registers the builder as a metatype so it can serve as a QTest data column and be read back with
// QFETCH in `archive_layouts`.
Q_DECLARE_METATYPE(vintrell::test::ArchiveBuilder)

namespace {

// A progress report flattened for comparison; -1 stands for an absent number.
struct Rec {
    // Stage name exactly as the manager reports it, such as "prepare", "download", "extract" or
    // "done".
    QString stage;
    qint64 current;
    qint64 total;
    QString message;
    // The defaulted comparison checks all four fields, so a QCOMPARE on lists of reports catches
    // any change in number, total or message text.
    bool operator==(const Rec&) const = default;
};

// QTest finds this overload when QCOMPARE fails on a `Rec`, so the mismatch prints as a tuple.
// QTest frees the buffer itself, which is why it is a qstrdup copy and not a pointer into a
// temporary.
char* toString(const Rec& r) {
    return qstrdup(QStringLiteral("(%1, %2, %3, %4)").arg(r.stage).arg(r.current).arg(r.total).arg(r.message).toUtf8().constData());
}

// Collects reports from any thread.
class Recorder {
public:
    // The callback captures `this`, so the Recorder must outlive every thread that may still
    // report. The lock covers only the append; `also` runs after it is released, so an `also` that
    // blocks on a semaphore never stops `recs()` from being read.
    ProgressCallback callback(std::function<void(const ProgressReport&)> also = {}) {
        return [this, also](const ProgressReport& r) {
            {
                std::lock_guard locker(lock_);
                // Absent current or total numbers become -1, the value the expected `Rec` lists
                // use.
                recs_.append({r.stage, r.current.value_or(-1), r.total.value_or(-1), r.message});
            }
            if (also) also(r);
        };
    }
    // A copy of its own, made under the lock: a list shared with the recording thread
    // would be detached by the reader while the recorder appends.
    QList<Rec> recs() const {
        std::lock_guard locker(lock_);
        return QList<Rec>(recs_.cbegin(), recs_.cend());
    }
    // Keeps reports of one stage in arrival order; it works on the locked copy from `recs()`, so
    // it never holds the lock while filtering.
    QList<Rec> stage(const QString& name) const {
        QList<Rec> out;
        for (const Rec& r : recs())
            if (r.stage == name) out.append(r);
        return out;
    }

private:
    // A standard mutex: ThreadSanitizer sees its hand-over also when a report waits for it.
    mutable std::mutex lock_;
    // Guarded by `lock_`; written from install threads and read from the test thread.
    QList<Rec> recs_;
};

// Deterministic for a given seed, so a test can regenerate the same payload later and compare it
// with the installed file byte for byte.
QByteArray random_bytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    // Fills `size / 4` 32-bit words; every size used here is a multiple of 4, e.g. 700000 bytes
    // gives 175000 words.
    gen.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// A Node.js-like archive: one top folder with a program, a library and a link to it.
ArchiveBuilder node_like(const QString& top, const QByteArray& payload = "payload") {
    ArchiveBuilder b;
    // With an empty top the entries sit at the archive root and no top directory entry is written.
    const QString p = top.isEmpty() ? QString() : top + "/";
    if (!top.isEmpty()) b.dir(top);
    // The program keeps mode 0755 so the install can be checked for the owner execute bit; the
    // dot-file shows that hidden entries survive unpacking.
    b.file(p + "bin/node", "#!/bin/sh\necho node\n", 0755)
        .file(p + "lib/node_modules/npm/bin/npm-cli.js", "require('../lib/cli.js')\n")
        .symlink(p + "bin/npm", "../lib/node_modules/npm/bin/npm-cli.js")
        .file(p + "share/payload.bin", payload)
        .file(p + ".hidden", "h");
    return b;
}

// Lists every entry below `dir`, hidden ones included, as relative paths; sorting makes the
// comparison independent of directory iteration order.
QStringList tree(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) out.append(QDir(dir).relativeFilePath(it.next()));
    out.sort();
    return out;
}

// The archive name `publish_node` builds for version 22.22.1 on linux x64, used in expected
// messages and served paths.
const QString NODE_FILE = QStringLiteral("node-v22.22.1-linux-x64.tar.gz");

// The local distribution sites: the Node.js root at /dist, GitHub's web host at /gh.
class Site {
public:
    // Destroyed with the Site, so every served path disappears at the end of each test.
    HttpServer server;

    // The roots are static on RuntimeManager, shared by every manager object; the destructor, and
    // `cleanup` as well, put them back.
    Site() {
        RuntimeManager::set_node_dist_root(server.url("/dist"));
        RuntimeManager::set_github_web_root(server.url("/gh"));
    }
    ~Site() { RuntimeManager::reset_url_roots(); }

    // Serves a Node.js archive for linux x64 below `root` with its SHASUMS256.txt.
    QString publish_node(const QString& version, const QByteArray& archive, bool send_length = true,
                         const QString& root = "/dist") {
        // Mirrors the Node.js layout: /v<version>/ holding the archive and SHASUMS256.txt.
        const QString file = "node-v" + version + "-linux-x64.tar.gz";
        const QString dir = root + "/v" + version + "/";
        server.serve_bytes(dir + file, archive, send_length);
        // The sums list starts with a line for another platform, so the manager must pick its line
        // by file name, not take the first line.
        server.serve_bytes(dir + "SHASUMS256.txt", sha256_hex("other") + "  node-v" + version.toUtf8() + "-linux-arm64.tar.gz\n" +
                                                       sha256_hex(archive) + "  " + file.toUtf8() + "\n");
        // Returns the served archive path so tests can match it against requested paths.
        return dir + file;
    }

    QString publish_uv(const QString& version, const QByteArray& archive, const QString& root = "/gh") {
        const QString path = root + "/astral-sh/uv/releases/download/" + version + "/uv-x86_64-unknown-linux-gnu.tar.gz";
        server.serve_bytes(path, archive);
        // uv publishes one `.sha256` file per archive, with the binary marker `*` before the name.
        server.serve_bytes(path + ".sha256", sha256_hex(archive) + " *uv-x86_64-unknown-linux-gnu.tar.gz\n");
        return path;
    }

    QString publish_python(const QString& version, const QString& tag, const QByteArray& archive, const QString& root = "/gh") {
        // The release tag and the Python version both appear in the file name, e.g.
        // "cpython-3.10.11+20230507-...".
        const QString dir = root + "/tarnwick/python-build-standalone/releases/download/" + tag + "/";
        const QString file = "cpython-" + version + "+" + tag + "-x86_64-unknown-linux-gnu-install_only.tar.gz";
        server.serve_bytes(dir + file, archive);
        // The archive's line comes first here, with an unrelated line after it.
        server.serve_bytes(dir + "SHA256SUMS", sha256_hex(archive) + "  " + file.toUtf8() + "\n" + sha256_hex("x") + "  other\n");
        return dir + file;
    }

    QString publish_vintrell(const QString& version, const QByteArray& zip, const QString& root = "/gh") {
        // "main" maps to the branch archive, any other version to a tag archive; no sum file is
        // published for these.
        const QString path = root + (version == "main" ? QString("/vintrell/vintrell/archive/refs/heads/main.zip")
                                                       : "/vintrell/vintrell/archive/refs/tags/" + version + ".zip");
        server.serve_bytes(path, zip);
        return path;
    }
};

}  // namespace

class TestRuntimeInstall : public QObject {
    Q_OBJECT

private:
    // Released after `rm_` in `cleanup`, so the manager is gone before its temporary base is
    // removed.
    std::unique_ptr<TempBase> base_;
    std::unique_ptr<RuntimeManager> rm_;

    // Returns the exception text, or an empty string when the install succeeds; tests compare with
    // an empty QString to assert success.
    QString install_error(const QString& software, const QString& version, const ProgressCallback& progress = {}) {
        try {
            rm_->install_version(software, version, progress);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

    // After a failed install neither the version's target directory nor the shared download
    // scratch directory may exist.
    void verify_nothing_left(const QString& software, const QString& version) {
        QVERIFY2(!QFileInfo::exists(rm_->get_runtime_path(software, version)), "target left behind");
        QVERIFY2(!QFileInfo::exists(RuntimeManager::TEMP_DOWNLOAD_DIR()), "scratch directory left behind");
    }

private slots:
    void init() {
        base_ = std::make_unique<TempBase>();
        rm_ = std::make_unique<RuntimeManager>();
        rm_->set_platform("linux", "x86_64");
        // The stall timeout is static and some failure rows lower it to 300 ms, so both `init` and
        // `cleanup` set it back to 60000.
        RuntimeManager::set_download_stall_timeout_ms(60000);
    }
    void cleanup() {
        rm_.reset();
        base_.reset();
        RuntimeManager::reset_url_roots();
        RuntimeManager::set_download_stall_timeout_ms(60000);
    }

    // The archive is served with and without a Content-Length header; without one, every download
    // report carries total -1.
    void installs_with_progress_and_marker_data() {
        QTest::addColumn<bool>("send_length");
        QTest::newRow("with Content-Length") << true;
        QTest::newRow("without Content-Length") << false;
    }

    void installs_with_progress_and_marker() {
        QFETCH(bool, send_length);
        Site site;
        const QByteArray archive = node_like("node-v22.22.1-linux-x64", random_bytes(700000, 1)).tar_gz();
        const QString path = site.publish_node("22.22.1", archive, send_length);
        Recorder rec;
        LogCapture log("runtime_manager");

        rm_->install_version("node", "22.22.1", rec.callback());

        const QString target = base_->file("runtime/node-22.22.1");
        // Expected total in the download reports: the archive size when the length is sent,
        // otherwise the absent marker -1.
        const qint64 total = send_length ? archive.size() : -1;
        const QString downloading = "Downloading " + NODE_FILE;
        const QList<Rec> downloads = rec.stage("download");
        QVERIFY(downloads.size() >= 4);  // the opening report and one per 256 KiB chunk
        QCOMPARE(downloads.first(), (Rec{"download", 0, total, downloading}));
        for (qsizetype i = 1; i < downloads.size(); ++i) {
            QCOMPARE(downloads[i].total, total);
            QCOMPARE(downloads[i].message, downloading);
            QVERIFY(downloads[i].current > downloads[i - 1].current);
        }
        QCOMPARE(downloads.last().current, qint64(archive.size()));
        // The first chunk report comes after exactly 262144 bytes, i.e. 256 KiB; with a
        // 700000-byte payload the compressed archive needs several chunks.
        QCOMPARE(downloads[1].current, qint64(262144));

        // The full expected sequence: one prepare report, all download reports, an extract start
        // at 0 of unknown total, extract done at 1 of 1, then done; no other report may appear in
        // between.
        QList<Rec> expected = {{"prepare", 0, -1, "Preparing node 22.22.1"}};
        expected += downloads;
        expected += QList<Rec>{{"extract", 0, -1, "Extracting " + NODE_FILE},
                               {"extract", 1, 1, "Extracted " + NODE_FILE},
                               {"done", 1, 1, "Installed node 22.22.1"}};
        QCOMPARE(rec.recs(), expected);

        // The single top folder is gone; links arrive as copies of their targets.
        QCOMPARE(tree(target), (QStringList{".hidden", "bin", "bin/node", "bin/npm", "install_info.json", "lib", "lib/node_modules",
                                            "lib/node_modules/npm", "lib/node_modules/npm/bin",
                                            "lib/node_modules/npm/bin/npm-cli.js", "share", "share/payload.bin"}));
        // The link is replaced by a real file holding the link target's contents.
        QVERIFY(!QFileInfo(target + "/bin/npm").isSymLink());
        QCOMPARE(read_file(target + "/bin/npm"), QByteArray("require('../lib/cli.js')\n"));
        QCOMPARE(read_file(target + "/share/payload.bin"), random_bytes(700000, 1));
#ifndef Q_OS_WIN
        QVERIFY(QFileInfo(target + "/bin/node").permissions().testFlag(QFile::ExeOwner));
#endif
        // For node the executable path is `bin/node` inside the version directory.
        QCOMPARE(rm_->get_executable_path("node", "22.22.1"), target + "/bin/node");

        const QString marker = QString::fromUtf8(read_file(target + "/install_info.json"));
        // The marker must match exactly, including key order and spacing: a yyyy-MM-dd date, a
        // fractional epoch timestamp and source "download".
        const QRegularExpression format(QStringLiteral(
            "^\\{\"version\": \"22\\.22\\.1\", \"date\": \"(\\d{4}-\\d{2}-\\d{2})\", \"timestamp\": (\\d+\\.\\d+), "
            "\"source\": \"download\"\\}$"));
        const QRegularExpressionMatch m = format.match(marker);
        QVERIFY2(m.hasMatch(), qPrintable(marker));
        QCOMPARE(m.captured(1), QDate::currentDate().toString("yyyy-MM-dd"));
        // The timestamp is seconds since the epoch and must lie within a minute of now.
        QVERIFY(qAbs(m.captured(2).toDouble() - QDateTime::currentSecsSinceEpoch()) < 60);
        QCOMPARE(rm_->get_installed_versions("node").value(0).date, m.captured(1));

        QVERIFY(!QFileInfo::exists(RuntimeManager::TEMP_DOWNLOAD_DIR()));
        QVERIFY(!QFileInfo::exists(target + "/_temp_extract"));
        // Exactly two requests, sums before archive: the digest is known before the archive
        // download begins.
        QCOMPARE(site.server.requested_paths(), (QStringList{"/dist/v22.22.1/SHASUMS256.txt", path}));

        const QStringList lines = log.texts();
        QCOMPARE(lines.value(0), QStringLiteral("Installing node 22.22.1..."));
        // The archive unpacks as it arrives, into the install's scratch directory.
        QVERIFY2(QRegularExpression("^Downloading " + QRegularExpression::escape(site.server.url(path)) + " to " +
                                    QRegularExpression::escape(base_->file("runtime/_temp_dl/")) + ".+/_temp_extract$")
                     .match(lines.value(1))
                     .hasMatch(),
                 qPrintable(lines.value(1)));
        // The third log line names the final target, after the scratch extraction.
        QVERIFY2(lines.value(2).startsWith("Extracting ") && lines.value(2).endsWith(" to " + target), qPrintable(lines.value(2)));
    }

    // While a version downloads and unpacks, nothing of it is at its place: the listing, and
    // so the default version, never offer a half-made runtime, and an install that dies
    // at any of these points leaves nothing behind at the target.
    void version_appears_only_once_complete() {
        // Reports are compared as text lines; `seen` keeps a line only when it differs from the
        // previous one, so repeated download reports collapse to one entry.
        Site site;
        site.publish_node("22.22.1", node_like("n", random_bytes(700000, 5)).tar_gz());
        const QString target = rm_->get_runtime_path("node", "22.22.1");
        QStringList seen;
        rm_->install_version("node", "22.22.1", [&](const ProgressReport& r) {
            const bool listed = !rm_->get_installed_versions("node").isEmpty();
            // Any of the target directory, `is_installed` or a default version counts as present;
            // none of them may show before the "done" report.
            const bool present = QFileInfo::exists(target) || rm_->is_installed("node", "22.22.1") ||
                                 rm_->get_default_version("node").has_value();
            QString line = r.stage;
            if (listed) line += " listed";
            if (present) line += " present";
            if (QFileInfo::exists(target + "/install_info.json")) line += " with marker";
            if (seen.isEmpty() || seen.last() != line) seen << line;
        });
        // Only at "done" does the version become listed, present and marked, all in the same
        // report.
        QCOMPARE(seen, (QStringList{"prepare", "download", "extract", "done listed present with marker"}));
        QCOMPARE(rm_->get_default_version("node"), std::optional<QString>("22.22.1"));
    }

    // Layout rule the rows pin down: a single top folder is stripped (one level only, as the last
    // row shows), while several top entries, a single top file, or a top folder beside a hidden
    // file are kept as they are.
    void archive_layouts_data() {
        QTest::addColumn<ArchiveBuilder>("archive");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("single top folder") << ArchiveBuilder().file("top/a", "1").file("top/sub/b", "2")
                                           << QStringList{"a", "sub", "sub/b"};
        QTest::newRow("several top entries") << ArchiveBuilder().file("top/a", "1").file("other/b", "2").file("c", "3")
                                             << QStringList{"c", "other", "other/b", "top", "top/a"};
        QTest::newRow("single top file") << ArchiveBuilder().file("uv", "binary") << QStringList{"uv"};
        QTest::newRow("top folder and a hidden file") << ArchiveBuilder().file("top/a", "1").file(".meta", "m")
                                                      << QStringList{".meta", "top", "top/a"};
        QTest::newRow("folder inside the top folder") << ArchiveBuilder().dir("top/").dir("top/only/").file("top/only/x", "1")
                                                      << QStringList{"only", "only/x"};
    }

    void archive_layouts() {
        QFETCH(ArchiveBuilder, archive);
        QFETCH(QStringList, expected);
        Site site;
        site.publish_uv("0.10.10", archive.tar_gz());
        rm_->install_version("uv", "0.10.10");
        QStringList got = tree(rm_->get_runtime_path("uv", "0.10.10"));
        // The marker is written by the installer, not by the archive, so it is dropped before
        // comparing.
        got.removeAll("install_info.json");
        QCOMPARE(got, expected);
    }

    void managed_application_archives_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("development branch") << "main";
        QTest::newRow("release tag") << "v2026.3.12";
    }

    // Source archives are ZIP files without a published sum.
    void managed_application_archives() {
        QFETCH(QString, version);
        Site site;
        const QString path = site.publish_vintrell(
            version, ArchiveBuilder().file("vintrell-x/package.json", "{}").file("vintrell-x/vintrell.mjs", "//", 0755).zip());
        Recorder rec;
        rm_->install_version("vintrell", version, rec.callback());
        // Only the ZIP is requested: no sum file is fetched for these archives.
        QCOMPARE(site.server.requested_paths(), QStringList{path});
        const QString target = rm_->get_runtime_path("vintrell", version);
        QCOMPARE(read_file(target + "/package.json"), QByteArray("{}"));
        // The extract message names the file as "vintrell-<version>.zip", not the served path's
        // name.
        QCOMPARE(rec.stage("extract").first().message, "Extracting vintrell-" + version + ".zip");
        // For this software the executable path is the version directory itself.
        QCOMPARE(rm_->get_executable_path("vintrell", version), target);
    }

    void python_uses_the_release_sums() {
        Site site;
        const QString path = site.publish_python("3.10.11", "20230507",
                                                 ArchiveBuilder().file("python/bin/python3", "py", 0755).tar_gz());
        rm_->install_version("python", "3.10.11");
        QVERIFY(site.server.requested_paths().contains(path));
        // The Python sums come from the release's shared SHA256SUMS file in the same tag
        // directory.
        QVERIFY(site.server.requested_paths().contains("/gh/tarnwick/python-build-standalone/releases/download/20230507/SHA256SUMS"));
        QCOMPARE(rm_->get_executable_path("python", "3.10.11"), rm_->get_runtime_path("python", "3.10.11") + "/bin/python3");
    }

    void sum_file_lines_data() {
        QTest::addColumn<QByteArray>("sums");
        QTest::addColumn<bool>("lone_ok");
        QTest::addColumn<QString>("expected");  // empty: no digest
        // A 64-character hex digest ending in 'b', so a match of the wrong line or a truncated
        // digest is noticed.
        const QByteArray d = QByteArray(63, 'a') + "b";
        // Rows show the name must match exactly after an optional "./" and the separators "  " or
        // " *"; upper-case digests come back lower-case, CR LF is accepted, a lone digest counts
        // only when `lone_ok` is set, and a 63-character digest is rejected.
        QTest::newRow("two blanks") << "x  other.tgz\n" + d + "  file.tgz\n" << false << QString(d);
        QTest::newRow("binary marker") << d + " *file.tgz" << false << QString(d);
        QTest::newRow("dot slash, upper case, CR LF") << d.toUpper() + "  ./file.tgz\r\n" << false << QString(d);
        QTest::newRow("other names only") << d + "  file.tgz.sig\n" + d + "  xfile.tgz" << false << QString();
        QTest::newRow("lone digest allowed") << d + "\n" << true << QString(d);
        QTest::newRow("lone digest not allowed") << d << false << QString();
        QTest::newRow("short digest") << QByteArray(63, 'a') + "  file.tgz" << false << QString();
        QTest::newRow("empty") << QByteArray() << true << QString();
    }

    void sum_file_lines() {
        QFETCH(QByteArray, sums);
        QFETCH(bool, lone_ok);
        QFETCH(QString, expected);
        // No digest becomes an empty string, matching the rows whose expected value is empty.
        QCOMPARE(VerifiedDownload::find_digest(sums, "file.tgz", lone_ok).value_or(QString()), expected);
    }

    // A directory with a marker counts as installed: one "done" report, one log line, no request,
    // and the existing files untouched.
    void already_installed_downloads_nothing() {
        Site site;
        const QString target = rm_->get_runtime_path("node", "22.22.1");
        write_file(target + "/install_info.json", "{}");
        write_file(target + "/bin/node", "old");
        Recorder rec;
        LogCapture log("runtime_manager");
        rm_->install_version("node", "22.22.1", rec.callback());
        QCOMPARE(rec.recs(), (QList<Rec>{{"done", 1, 1, "node 22.22.1 already installed"}}));
        QCOMPARE(log.texts(), QStringList{"node 22.22.1 already installed."});
        QVERIFY(site.server.requests().isEmpty());
        QCOMPARE(read_file(target + "/bin/node"), QByteArray("old"));
    }

    // A target without a marker is an unfinished install and is replaced whole, even a
    // subdirectory the owner can read and enter but not write.
    void unfinished_directory_is_replaced() {
        Site site;
        site.publish_node("22.22.1", node_like("node-v22.22.1-linux-x64").tar_gz());
        const QString target = rm_->get_runtime_path("node", "22.22.1");
        write_file(target + "/stale.txt", "left over");
        write_file(target + "/bin/node", "half written");
        QDir().mkpath(target + "/locked");
        QFile::setPermissions(target + "/locked", QFile::ReadOwner | QFile::ExeOwner);
        rm_->install_version("node", "22.22.1");
        QVERIFY(!QFileInfo::exists(target + "/stale.txt"));
        QVERIFY(!QFileInfo::exists(target + "/locked"));
        QCOMPARE(read_file(target + "/bin/node"), QByteArray("#!/bin/sh\necho node\n"));
        QVERIFY(QFileInfo::exists(target + "/install_info.json"));
    }

    void follows_redirects() {
        Site site;
        const QByteArray archive = node_like("n").tar_gz();
        const QString path = site.publish_node("22.22.1", archive);
        // The archive path answers with a redirect to another path, which the download must
        // follow.
        site.server.redirect(path, "/files/real.tar.gz");
        site.server.serve_bytes("/files/real.tar.gz", archive);
        rm_->install_version("node", "22.22.1");
        QVERIFY(QFileInfo::exists(rm_->get_runtime_path("node", "22.22.1") + "/bin/node"));
    }

    void failures_clean_up_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("software");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("error");  // regular expression for the whole text
        // Matches the local server's address with any port in the expected error texts.
        const QString base = "http://127\\.0\\.0\\.1:\\d+";
        // Each row names a scenario that `failures_clean_up` sets up, and a pattern the whole
        // error text must match.
        QTest::newRow("archive missing") << "archive 404" << "node" << "22.22.1"
                                         << ".*" + base + "/dist/v22\\.22\\.1/node-v22\\.22\\.1-linux-x64\\.tar\\.gz.*Not Found.*";
        QTest::newRow("sum file missing") << "sums 404" << "node" << "22.22.1"
                                          << "Cannot fetch the SHA-256 sums from " + base + "/dist/v22\\.22\\.1/SHASUMS256\\.txt: .+";
        QTest::newRow("no line for the archive") << "sums without line" << "node" << "22.22.1"
                                                 << "No SHA-256 sum for node-v22\\.22\\.1-linux-x64\\.tar\\.gz in " + base +
                                                        "/dist/v22\\.22\\.1/SHASUMS256\\.txt";
        QTest::newRow("wrong checksum") << "wrong sum" << "node" << "22.22.1"
                                        << "SHA-256 mismatch for node-v22\\.22\\.1-linux-x64\\.tar\\.gz: expected 0{64}, got [0-9a-f]{64}";
        // Unpacking fails half-way through the download; the sum still decides the refusal.
        QTest::newRow("corrupt and a wrong checksum") << "corrupt, wrong sum" << "node" << "22.22.1"
                                                      << "SHA-256 mismatch for node-v22\\.22\\.1-linux-x64\\.tar\\.gz: .+";
        QTest::newRow("uv sum file missing") << "uv sums 404" << "uv" << "0.10.10"
                                             << "Cannot fetch the SHA-256 sums from " + base +
                                                    "/gh/astral-sh/uv/releases/download/0\\.10\\.10/uv-x86_64-unknown-linux-gnu\\.tar\\.gz\\.sha256: .+";
        QTest::newRow("stalled transfer") << "stall" << "node" << "22.22.1" << "Download stalled: .+";
        QTest::newRow("trickling transfer") << "trickle" << "node" << "22.22.1"
                                            << "Download stalled: less than 1024 bytes per second for 0\\.3 seconds from .+";
        QTest::newRow("path traversal") << "traversal" << "node" << "22.22.1"
                                        << "Archive member leaves the extraction directory: \\.\\./\\.\\./evil";
        QTest::newRow("link leading out") << "link out" << "node" << "22.22.1"
                                          << "Archive member links outside the extraction directory: .+";
        // The link's target is missing inside the archive, so turning the link into a copy fails.
        QTest::newRow("dangling link") << "dangling" << "node" << "22.22.1" << "Cannot copy .+: the link's target does not exist";
        QTest::newRow("corrupt archive") << "corrupt" << "node" << "22.22.1" << ".+";
        // Unknown software fails before any download.
        QTest::newRow("unknown software") << "none" << "ruby" << "3.3.0" << "No download URL for ruby 3\\.3\\.0";
    }

    void failures_clean_up() {
        QFETCH(QString, scenario);
        QFETCH(QString, software);
        QFETCH(QString, version);
        QFETCH(QString, error);
        Site site;
        const QByteArray good = node_like("node").tar_gz();
        if (scenario == "archive 404") {
            site.publish_node("22.22.1", good);
            site.server.remove("/dist/v22.22.1/" + NODE_FILE);
        } else if (scenario == "sums 404") {
            site.publish_node("22.22.1", good);
            site.server.remove("/dist/v22.22.1/SHASUMS256.txt");
        } else if (scenario == "sums without line") {
            site.publish_node("22.22.1", good);
            site.server.serve_bytes("/dist/v22.22.1/SHASUMS256.txt", sha256_hex(good) + "  node-v22.22.1-darwin-x64.tar.gz\n");
        } else if (scenario == "wrong sum") {
            site.publish_node("22.22.1", good);
            site.server.serve_bytes("/dist/v22.22.1/SHASUMS256.txt", QByteArray(64, '0') + "  " + NODE_FILE.toUtf8() + "\n");
        } else if (scenario == "uv sums 404") {
            site.publish_uv("0.10.10", good);
            site.server.remove("/gh/astral-sh/uv/releases/download/0.10.10/uv-x86_64-unknown-linux-gnu.tar.gz.sha256");
        } else if (scenario == "stall") {
            // The stall scenarios shorten the timeout to 300 ms so the test ends quickly;
            // `cleanup` restores it.
            RuntimeManager::set_download_stall_timeout_ms(300);
            site.publish_node("22.22.1", good);
            site.server.set_response("/dist/v22.22.1/" + NODE_FILE, HttpResponse::stalled(good, good.size() / 2));
        } else if (scenario == "corrupt, wrong sum") {
            const QByteArray big = node_like("node", random_bytes(2000000, 6)).tar_gz();
            // Keeps the first 300000 bytes of a real archive and pads with 'x' to the original
            // size, while the sums name the real archive; unpacking breaks mid-stream, yet the
            // reported error must be the sum mismatch.
            site.publish_node("22.22.1", big.left(300000) + QByteArray(big.size() - 300000, 'x'));
            site.server.serve_bytes("/dist/v22.22.1/SHASUMS256.txt", sha256_hex(big) + "  " + NODE_FILE.toUtf8() + "\n");
        } else if (scenario == "trickle") {
            RuntimeManager::set_download_stall_timeout_ms(300);
            site.publish_node("22.22.1", good);
            site.server.set_response("/dist/v22.22.1/" + NODE_FILE, HttpResponse::trickle(good, 10, 50));
        } else if (scenario == "traversal") {
            site.publish_node("22.22.1", ArchiveBuilder().file("node/bin/node", "x").file("../../evil", "x").tar_gz());
        } else if (scenario == "link out") {
            site.publish_node("22.22.1", ArchiveBuilder().file("node/bin/node", "x").symlink("node/etc", "../../../..").tar_gz());
        } else if (scenario == "dangling") {
            site.publish_node("22.22.1", ArchiveBuilder().file("node/bin/node", "x").symlink("node/bin/npm", "missing.js").tar_gz());
        } else if (scenario == "corrupt") {
            // Only the last 40 bytes are overwritten, so the damage is found near the end of the
            // stream; any error text is accepted.
            site.publish_node("22.22.1", good.left(good.size() - 40) + QByteArray(40, 'x'));
        }
        Recorder rec;
        LogCapture log("runtime_manager");
        const QString got = install_error(software, version, rec.callback());
        // The whole error text must match, not just a part of it.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(error)).match(got).hasMatch(), qPrintable(got));
        verify_nothing_left(software, version);
        // The traversal member must not have been written beside or above the runtime directory.
        QVERIFY(!QFileInfo::exists(base_->file("evil")));
        QVERIFY(!QFileInfo::exists(base_->file("runtime/evil")));
        // A failure is logged as critical with exactly the thrown text.
        QVERIFY(log.has(QtCriticalMsg, "Installation failed: " + got));
        // Even failures report "prepare" first, and none of them ever report "done".
        QCOMPARE(rec.recs().value(0).stage, QStringLiteral("prepare"));
        QVERIFY(rec.stage("done").isEmpty());
    }

    // Versions that would climb out of the runtime directory, contain a separator or are empty.
    void invalid_versions_are_refused_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("climbing") << "../../outside";
        QTest::newRow("separator") << "22/1";
        QTest::newRow("empty") << "";
        QTest::newRow("dot-dot") << "..";
    }

    void invalid_versions_are_refused() {
        QFETCH(QString, version);
        Site site;
        QVERIFY(install_error("node", version).startsWith("Invalid version for node"));
        QVERIFY(site.server.requests().isEmpty());
        // Refusal happens before any request or directory creation; only the runtime directory
        // itself exists.
        QCOMPARE(tree(base_->path()), QStringList{"runtime"});
    }

    // The callback throws on every report; the install must still finish and write its marker.
    void failing_callback_is_ignored() {
        Site site;
        site.publish_node("22.22.1", node_like("n").tar_gz());
        int calls = 0;
        rm_->install_version("node", "22.22.1", [&](const ProgressReport&) {
            ++calls;
            throw std::runtime_error("receiver gone");
        });
        // At least prepare, a download report, two extract reports and done: five calls.
        QVERIFY(calls >= 5);
        QVERIFY(QFileInfo::exists(rm_->get_runtime_path("node", "22.22.1") + "/install_info.json"));
    }

    // Each source setting reroutes its own downloads only, through the real address table.
    void proxy_and_mirror_route_their_own_downloads_data() {
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<bool>("mirror");
        QTest::newRow("proxy") << true << false;
        QTest::newRow("mirror") << false << true;
        QTest::newRow("both, official roots untouched") << true << true;
    }

    void proxy_and_mirror_route_their_own_downloads() {
        QFETCH(bool, proxy);
        QFETCH(bool, mirror);
        Site site;
        // With a source setting in place the official address is never contacted.
        if (proxy) {
            // The official roots point at the public hosts, so only the proxy or mirror setting
            // can bring these requests to the local server.
            RuntimeManager::set_github_web_root("https://github.com");
            Config::set_setting("github_proxy", to_std(site.server.url("/proxy/")));
        }
        if (mirror) {
            RuntimeManager::set_node_dist_root("https://nodejs.org/dist");
            Config::set_setting("node_mirror", to_std(site.server.url("/mirror")));
        }
        // Where each kind of download is expected: GitHub-hosted ones under the proxy or /gh,
        // Node.js ones under the mirror or /dist.
        const QString gh = proxy ? "/proxy" : "/gh";
        const QString node = mirror ? "/mirror" : "/dist";
        const QByteArray archive = node_like("top").tar_gz();
        const QStringList archives = {
            site.publish_node("24.14.0", archive, true, node),
            site.publish_uv("0.10.10", archive, gh),
            site.publish_python("3.12.1", "20240107", archive, gh),
            site.publish_vintrell("main", ArchiveBuilder().file("v/package.json", "{}").zip(), gh),
        };
        rm_->install_version("node", "24.14.0");
        rm_->install_version("uv", "0.10.10");
        rm_->install_version("python", "3.12.1");
        rm_->install_version("vintrell", "main");

        const QStringList requested = site.server.requested_paths();
        for (const QString& path : archives) QVERIFY2(requested.contains(path), qPrintable(path));
        for (const QString& path : requested) {
            // Node.js requests are recognised by the archive name or the sums file; every other
            // request must use the GitHub route.
            const bool node_request = path.contains("node-v24.14.0") || path.contains("SHASUMS256");
            QVERIFY2(path.startsWith(node_request ? node + "/" : gh + "/"), qPrintable(path));
        }
        QCOMPARE(rm_->get_installed_versions("node").size(), 1);
        QCOMPARE(rm_->get_installed_versions("vintrell").size(), 1);
    }

    // Two versions of one software install at the same time into different targets, sharing the
    // scratch parent directory.
    void different_versions_install_side_by_side() {
        Site site;
        site.publish_node("22.22.1", node_like("a", random_bytes(600000, 2)).tar_gz());
        site.publish_node("24.14.0", node_like("b", random_bytes(600000, 3)).tar_gz());
        QSemaphore reached_a, reached_b;
        // Each callback, on its first download report only, signals its own semaphore and waits up
        // to 10 seconds for the other's, so both downloads are under way together.
        auto meet = [](QSemaphore& mine, QSemaphore& other) {
            bool first = true;
            return [&mine, &other, first](const ProgressReport& r) mutable {
                if (r.stage != "download" || !first) return;
                first = false;
                mine.release();
                other.tryAcquire(1, 10000);  // both downloads are under way at once
            };
        };
        // "not run" tells a thread that never reached the install apart from a successful one,
        // which leaves an empty string.
        QString error_a = "not run", error_b = "not run";
        QThread* a = test::create_thread([&] { error_a = install_error("node", "22.22.1", meet(reached_a, reached_b)); });
        QThread* b = test::create_thread([&] { error_b = install_error("node", "24.14.0", meet(reached_b, reached_a)); });
        a->start();
        b->start();
        QVERIFY(test::join_thread(a, test::kWaitMs));
        QVERIFY(test::join_thread(b, test::kWaitMs));
        delete a;
        delete b;
        QCOMPARE(error_a, QString());
        QCOMPARE(error_b, QString());
        QCOMPARE(read_file(rm_->get_runtime_path("node", "22.22.1") + "/share/payload.bin"), random_bytes(600000, 2));
        QCOMPARE(read_file(rm_->get_runtime_path("node", "24.14.0") + "/share/payload.bin"), random_bytes(600000, 3));
        // The shared scratch directory is removed once both installs are done.
        QVERIFY(!QFileInfo::exists(RuntimeManager::TEMP_DOWNLOAD_DIR()));
    }

    // Two manager objects install the same version: the second must wait for the first, then find
    // it installed, and the archive is fetched once.
    void same_target_waits_for_the_first_install() {
        Site site;
        const QString path = site.publish_node("22.22.1", node_like("n").tar_gz());
        QSemaphore downloading, go_on;
        Recorder first_rec, second_rec;
        QString error_first = "not run", error_second = "not run";
        QThread* first = test::create_thread([&] {
            bool once = true;
            error_first = install_error("node", "22.22.1", first_rec.callback([&](const ProgressReport& r) {
                if (r.stage == "download" && once) {
                    once = false;
                    downloading.release();
                    // The first install stays inside its download until the test releases it; the
                    // timeout keeps a failed test from hanging.
                    go_on.tryAcquire(1, 10000);
                }
            }));
        });
        // A second object, as another panel or service would have.
        RuntimeManager other;
        other.set_platform("linux", "x86_64");
        QThread* second = test::create_thread([&] {
            try {
                other.install_version("node", "22.22.1", second_rec.callback());
                error_second.clear();
            } catch (const std::exception& e) {
                error_second = e.what();
            }
        });
        first->start();
        QVERIFY(downloading.tryAcquire(1, 10000));
        second->start();
        // After 300 ms the second install has sent no report at all: it waits before even
        // reporting "prepare".
        QTest::qWait(300);
        QVERIFY(second_rec.recs().isEmpty());  // still waiting
        go_on.release();
        QVERIFY(test::join_thread(first, test::kWaitMs));
        QVERIFY(test::join_thread(second, test::kWaitMs));
        delete first;
        delete second;
        QCOMPARE(error_first, QString());
        QCOMPARE(error_second, QString());
        // Once the first finishes, the second sees the marker and reports only "already
        // installed".
        QCOMPARE(second_rec.recs(), (QList<Rec>{{"done", 1, 1, "node 22.22.1 already installed"}}));
        QCOMPARE(site.server.request_count(path), 1);
    }

    void stop_request_ends_the_install() {
        Site site;
        const QByteArray archive = node_like("n", random_bytes(900000, 4)).tar_gz();
        site.publish_node("22.22.1", archive);
        // The stalled response keeps the download open, with the 60-second stall timeout, so only
        // the stop request can end it.
        site.server.set_response("/dist/v22.22.1/" + NODE_FILE, HttpResponse::stalled(archive, 300000));
        Recorder rec;
        QString error = "not run";
        QThread* worker = test::create_thread([&] { error = install_error("node", "22.22.1", rec.callback()); });
        worker->start();
        // Waits until the download is reported before asking the worker thread to stop.
        QTRY_VERIFY_WITH_TIMEOUT(!rec.stage("download").isEmpty(), vintrell::test::kWaitMs);
        worker->requestInterruption();
        QVERIFY(test::join_thread(worker, test::kWaitMs));
        delete worker;
        // Interruption of the installing thread ends the install with this exact text and leaves
        // nothing behind.
        QCOMPARE(error, QStringLiteral("Download cancelled"));
        verify_nothing_left("node", "22.22.1");
    }
};

QTEST_GUILESS_MAIN(TestRuntimeInstall)
#include "test_runtime_install.moc"
