// Installs a Node.js-sized archive from a loopback server through
// RuntimeManager::install_version and compares it with `curl | tar -xz`.
//
// Usage: bench_runtime_install [size_mb]   (default 50)
// Prints the wall times, their ratio and the install's peak RSS for the
// chosen size and for a quarter of it (peak RSS must not grow with the size);
// the last line reads "ratio X.XX peak_rss_mb N".

#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "fixtures/archive_builder.h"
#include "fixtures/http_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vintrell;

namespace {

const QString VERSION = QStringLiteral("22.22.1");
const QString FILE_NAME = QStringLiteral("node-v22.22.1-linux-x64.tar.gz");

// Child mode: one install into base_dir from dist_root; prints its peak RSS.
int run_install(const QString& base_dir, const QString& dist_root) {
    Config::set_base_dir(base_dir);
    RuntimeManager::set_node_dist_root(dist_root);
    RuntimeManager rm;
    rm.set_platform(QStringLiteral("linux"), QStringLiteral("x86_64"));
    QElapsedTimer clock;
    clock.start();
    const bool verbose = qEnvironmentVariableIsSet("BENCH_STAGES");
    QString last_stage;
    try {
        rm.install_version(RuntimeManager::SOFTWARE_NODE, VERSION, [&](const ProgressReport& r) {
            // With BENCH_STAGES set, the moment each stage begins goes to stderr.
            if (verbose && (r.stage != last_stage || r.stage == "extract"))
                std::fprintf(stderr, "%7.3f s %s %s\n", clock.nsecsElapsed() / 1e9, qPrintable(r.stage), qPrintable(r.message));
            last_stage = r.stage;
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "install failed: %s\n", e.what());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_kb %ld\n", usage.ru_maxrss);
    return 0;
}

void write_chunked(QFile& file, qint64 size, const std::function<QByteArray(qint64)>& make) {
    while (size > 0) {
        const qint64 n = std::min<qint64>(size, 1 << 20);
        file.write(make(n));
        size -= n;
    }
}

// A tree shaped like a Node.js distribution: one large program, many small
// script files, some binary blobs and a few links, about `total_mb` in all.
void make_tree(const QString& root, qint64 total_mb) {
    QRandomGenerator gen(42);
    const qint64 total = total_mb * 1024 * 1024;
    auto random_block = [&](qint64 n) {
        QByteArray b(n, Qt::Uninitialized);
        gen.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
        return b;
    };
    static const char* words[] = {"function", "return", "const", "module", "exports", "require", "async", "await",
                                  "this", "value", "node", "buffer", "stream", "=>", "{", "}", "(", ")", ";", "\n"};
    auto text_block = [&](qint64 n) {
        QByteArray b;
        b.reserve(n + 16);
        while (b.size() < n) {
            b.append(words[gen.bounded(20)]);
            b.append(' ');
        }
        b.truncate(n);
        return b;
    };
    // Program: half repeated segments, half noise (compresses like a real binary).
    auto program_block = [&](qint64 n) {
        QByteArray b = random_block(n / 2);
        b.append(QByteArray(n - b.size(), '\x90'));
        return b;
    };

    QDir().mkpath(root + "/bin");
    QFile program(root + "/bin/node");
    program.open(QIODevice::WriteOnly);
    write_chunked(program, total * 36 / 100, program_block);
    program.close();
    program.setPermissions(program.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);

    const qint64 blobs = total * 14 / 100;
    for (int i = 0; i < 7; ++i) {
        QDir().mkpath(root + "/lib/blobs");
        QFile f(root + QStringLiteral("/lib/blobs/blob%1.bin").arg(i));
        f.open(QIODevice::WriteOnly);
        write_chunked(f, blobs / 7, random_block);
    }

    qint64 text_left = total / 2;
    int index = 0;
    while (text_left > 0) {
        const QString dir = root + QStringLiteral("/lib/node_modules/pkg%1/lib").arg(index / 40);
        QDir().mkpath(dir);
        const qint64 n = std::min<qint64>(text_left, 4096 + gen.bounded(24576));
        QFile f(dir + QStringLiteral("/file%1.js").arg(index));
        f.open(QIODevice::WriteOnly);
        f.write(text_block(n));
        text_left -= n;
        ++index;
    }
    QFile::link("../lib/node_modules/pkg0/lib/file0.js", root + "/bin/npm");
    QFile::link("../lib/node_modules/pkg1/lib/file40.js", root + "/bin/npx");
    QFile::link("../lib/node_modules/pkg2/lib/file80.js", root + "/bin/corepack");
}

struct Round {
    double install_s = 0;
    double curl_s = 0;
    long peak_kb = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Builds an archive of `size_mb`, serves it, and times both ways `runs` times.
Round measure(test::HttpServer& server, const QString& work, qint64 size_mb, int runs) {
    const QString tree = work + QStringLiteral("/tree-%1").arg(size_mb);
    const QString archive = work + QStringLiteral("/%1-%2").arg(size_mb).arg(FILE_NAME);
    make_tree(tree + "/node-v22.22.1-linux-x64", size_mb);
    test::ArchiveBuilder::tar_gz_directory(tree, QString(), archive);
    QDir(tree).removeRecursively();

    const QString root = QStringLiteral("/s%1").arg(size_mb);
    server.serve_file(root + "/v" + VERSION + "/" + FILE_NAME, archive);
    server.serve_bytes(root + "/v" + VERSION + "/SHASUMS256.txt",
                       test::sha256_file_hex(archive) + "  " + FILE_NAME.toUtf8() + "\n");
    std::printf("archive %lld MB of files, %.1f MB compressed\n", size_mb, QFileInfo(archive).size() / 1048576.0);

    std::vector<double> installs, curls;
    long peak = 0;
    for (int i = 0; i < runs; ++i) {
        const QString base = work + QStringLiteral("/base-%1-%2").arg(size_mb).arg(i);
        QDir().mkpath(base);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        child.start(QCoreApplication::applicationFilePath(), {"--install", base, server.url(root)});
        child.waitForFinished(-1);
        installs.push_back(timer.nsecsElapsed() / 1e9);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        if (child.exitCode() != 0 || !out.startsWith("peak_rss_kb ")) {
            std::fprintf(stderr, "install run failed: %s\n", qPrintable(child.readAllStandardError()));
            std::exit(1);
        }
        peak = std::max(peak, out.mid(12).trimmed().toLong());
        QDir(base).removeRecursively();

        const QString dest = work + QStringLiteral("/curl-%1-%2").arg(size_mb).arg(i);
        QDir().mkpath(dest);
        QProcess shell;
        timer.restart();
        shell.start("sh", {"-c", QStringLiteral("curl -s '%1' | tar -xz -C '%2'")
                                     .arg(server.url(root + "/v" + VERSION + "/" + FILE_NAME), dest)});
        shell.waitForFinished(-1);
        curls.push_back(timer.nsecsElapsed() / 1e9);
        if (shell.exitCode() != 0) {
            std::fprintf(stderr, "curl | tar failed\n");
            std::exit(1);
        }
        QDir(dest).removeRecursively();
    }
    QFile::remove(archive);
    return {median(installs), median(curls), peak};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == "--install") return run_install(args[2], args[3]);
    if (args.size() == 4 && args[1] == "--make-archive") {  // for profiling by hand
        QTemporaryDir tree;
        make_tree(tree.path() + "/node-v22.22.1-linux-x64", args[3].toLongLong());
        test::ArchiveBuilder::tar_gz_directory(tree.path(), QString(), args[2]);
        return 0;
    }

    if (QStandardPaths::findExecutable("curl").isEmpty() || QStandardPaths::findExecutable("tar").isEmpty()) {
        std::fprintf(stderr, "curl and tar are needed for the comparison\n");
        return 1;
    }
    const qint64 size_mb = args.size() > 1 ? args[1].toLongLong() : 50;
    QTemporaryDir work;
    test::HttpServer server;

    const Round small = measure(server, work.path(), std::max<qint64>(size_mb / 4, 1), 5);
    std::printf("size %lld MB: install %.3f s, curl|tar %.3f s, ratio %.2f, peak_rss_mb %ld\n",
                std::max<qint64>(size_mb / 4, 1), small.install_s, small.curl_s, small.install_s / small.curl_s,
                small.peak_kb / 1024);
    const Round full = measure(server, work.path(), size_mb, 5);
    std::printf("size %lld MB: install %.3f s, curl|tar %.3f s, ratio %.2f, peak_rss_mb %ld\n", size_mb, full.install_s,
                full.curl_s, full.install_s / full.curl_s, full.peak_kb / 1024);
    std::printf("ratio %.2f peak_rss_mb %ld\n", full.install_s / full.curl_s, full.peak_kb / 1024);
    return 0;
}
