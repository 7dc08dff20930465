// Installs a Node.js-sized archive from a loopback server through
// RuntimeManager::install_version and compares it with `curl | tar -xz`.
//
// Runs without arguments on archives it builds itself (about 50, 100 and 200 MB
// compressed). Prints, per size, the medians of paired runs, the install's CPU
// time and its peak RSS (which must not grow with the size); the last line reads
// "install_ratio R peak_rss_mb N", R being the median ratio over all pairs.

#include "core/runtimes/runtime_manager.h"
#include "core/settings/config.h"
#include "fixtures/archive_builder.h"
#include "fixtures/http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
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
    // VmHWM rather than getrusage: on Linux ru_maxrss keeps the peak of the forked
    // copy of the (large) parent from before exec.
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) std::printf("peak_rss_kb %lld\n", line.mid(6).trimmed().split(' ').value(0).toLongLong());
    // CPU time of every thread of the install: on a busy machine a steadier figure than its wall time.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    std::printf("cpu_s %.3f %.3f\n", seconds(usage.ru_utime), seconds(usage.ru_stime));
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
    // Script text: slices of one corpus of words, made once (building the tree word
    // by word would take longer than the runs it serves).
    QByteArray corpus;
    corpus.reserve(4 << 20);
    while (corpus.size() < (4 << 20)) {
        corpus.append(words[gen.bounded(20)]);
        corpus.append(' ');
    }
    auto text_block = [&](qint64 n) { return corpus.mid(gen.bounded(int(corpus.size() - n)), n); };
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Pair {
    double install_s = 0;
    double curl_s = 0;
    long peak_kb = 0;
    double user_s = 0;  // the install's CPU time
    double sys_s = 0;
};

// One install in a child process, so that its peak RSS is its own.
Pair time_install(const QString& base, const QString& dist_url) {
    QDir().mkpath(base);
    QProcess child;
    QElapsedTimer timer;
    timer.start();
    // BENCH_INSTALLER may name another build of this program, to measure its install instead.
    child.start(qEnvironmentVariable("BENCH_INSTALLER", QCoreApplication::applicationFilePath()),
                {"--install", base, dist_url});
    child.waitForFinished(-1);
    Pair p;
    p.install_s = timer.nsecsElapsed() / 1e9;
    static const QRegularExpression peak_line(QStringLiteral("^peak_rss_kb (\\d+)$"), QRegularExpression::MultilineOption);
    static const QRegularExpression cpu_line(QStringLiteral("^cpu_s ([0-9.]+) ([0-9.]+)$"), QRegularExpression::MultilineOption);
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const QRegularExpressionMatch m = peak_line.match(output);
    const QRegularExpressionMatch cpu = cpu_line.match(output);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !m.hasMatch()) {
        std::fprintf(stderr, "install run failed:\n%s\n", child.readAllStandardError().constData());
        std::exit(1);
    }
    p.peak_kb = m.captured(1).toLong();
    // An older build given as BENCH_INSTALLER may not tell its CPU time (0 then).
    p.user_s = cpu.captured(1).toDouble();
    p.sys_s = cpu.captured(2).toDouble();
    QDir(base).removeRecursively();
    return p;
}

double time_curl_tar(const QString& dest, const QString& archive_url) {
    QDir().mkpath(dest);
    QProcess shell;
    QElapsedTimer timer;
    timer.start();
    shell.start("sh", {"-c", QStringLiteral("curl -s '%1' | tar -xz -C '%2'").arg(archive_url, dest)});
    shell.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (shell.exitCode() != 0) {
        std::fprintf(stderr, "curl | tar failed\n");
        std::exit(1);
    }
    QDir(dest).removeRecursively();
    return seconds;
}

// Builds a tree of `size_mb`, serves its archive, and times `pairs` pairs of runs,
// alternating which of the two goes first. Returns each pair's ratio.
std::vector<double> measure(test::HttpServer& server, const QString& work, qint64 size_mb, int pairs, long& peak_kb) {
    const QString tree = work + QStringLiteral("/tree-%1").arg(size_mb);
    const QString archive = work + QStringLiteral("/%1-%2").arg(size_mb).arg(FILE_NAME);
    make_tree(tree + "/node-v22.22.1-linux-x64", size_mb);
    test::ArchiveBuilder::tar_gz_directory(tree, QString(), archive);
    QDir(tree).removeRecursively();

    const QString root = QStringLiteral("/s%1").arg(size_mb);
    const QString archive_url = server.url(root + "/v" + VERSION + "/" + FILE_NAME);
    server.serve_file(root + "/v" + VERSION + "/" + FILE_NAME, archive);
    server.serve_bytes(root + "/v" + VERSION + "/SHASUMS256.txt",
                       test::sha256_file_hex(archive) + "  " + FILE_NAME.toUtf8() + "\n");

    std::vector<double> installs, curls, ratios, users, syss;
    long peak = 0;
    for (int i = 0; i < pairs; ++i) {
        const QString base = work + QStringLiteral("/base-%1-%2").arg(size_mb).arg(i);
        const QString dest = work + QStringLiteral("/curl-%1-%2").arg(size_mb).arg(i);
        Pair p;
        if (i % 2 == 1) p.curl_s = time_curl_tar(dest, archive_url);
        const Pair install = time_install(base, server.url(root));
        p.install_s = install.install_s;
        p.peak_kb = install.peak_kb;
        users.push_back(install.user_s);
        syss.push_back(install.sys_s);
        if (i % 2 == 0) p.curl_s = time_curl_tar(dest, archive_url);
        installs.push_back(p.install_s);
        curls.push_back(p.curl_s);
        ratios.push_back(p.install_s / p.curl_s);
        peak = std::max(peak, p.peak_kb);
    }
    const double archive_mb = QFileInfo(archive).size() / 1048576.0;
    QFile::remove(archive);
    std::printf("tree %4lld MB, archive %5.1f MB: install %.3f s (cpu %.2f user %.2f sys), curl|tar %.3f s "
                "(medians of %d pairs), ratio %.2f, peak_rss_mb %ld\n",
                size_mb, archive_mb, median(installs), median(users), median(syss), median(curls), pairs,
                median(ratios), peak / 1024);
    std::fflush(stdout);
    peak_kb = std::max(peak_kb, peak);
    return ratios;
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
    QTemporaryDir work;
    test::HttpServer server;

    // Trees of these sizes compress to about 50, 100 and 200 MB.
    std::vector<double> ratios;
    long peak_kb = 0;
    for (const auto& [size_mb, pairs] : {std::pair<qint64, int>{120, 3}, {240, 3}, {480, 2}}) {
        const std::vector<double> r = measure(server, work.path(), size_mb, pairs, peak_kb);
        ratios.insert(ratios.end(), r.begin(), r.end());
    }
    std::printf("install_ratio %.2f peak_rss_mb %ld\n", median(ratios), peak_kb / 1024);
    return 0;
}
