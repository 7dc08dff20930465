// Backup and restore against Info-ZIP: a tree shaped like an instance of the managed
// application (about 100 MB in about 3,000 files: sources, bundles, binary assets) is
// backed up with the launcher's writer and with `zip -r -q`, and the launcher's archive is
// unpacked with the launcher's restore and with `unzip -q`. Each side runs as a process of
// its own, started the same way, in alternating pairs after a warm-up; the figures are
// medians of the pairs. A second pass adds node_modules trees, which the backup leaves
// out (zip is told to leave them out too).
//
// Runs without arguments. The last line holds the ratios: "restore_ratio R backup_ratio R2".
// With "--backup TREE ZIP" or "--restore ZIP DIR" it runs one side only (what the
// benchmark starts, and what a whole-process timer can time).
#include "core/archive/backup_archive.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace ba = vintrell::backup_archive;

namespace {

constexpr int ROUNDS = 5;

// ---------------------------------------------------------------- the tree

void write(const QString& path, const QByteArray& bytes) {
    // Creates any missing parent directories first, so callers can write deep paths such as
    // src/m3/p1/file8.ts into an empty tree. A file that cannot be opened is skipped without
    // notice.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// Source-like text: identifiers drawn from a vocabulary with Zipf-like frequencies (a few
// names everywhere, most rarely), keywords, numbers and punctuation, so that it deflates
// about as well as real JavaScript (3 to 4 times).
class TextMaker {
public:
    // Builds 4000 random words of 3 to 12 letters. Word of rank r gets weight 1/r, and cumulative_
    // holds the running sums divided by their total (about 8.87), so it rises to 1. Rank 1 then
    // takes about 11% of word draws, and rank 4000 about 0.003%.
    explicit TextMaker(quint32 seed) : rng_(seed) {
        static const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
        double sum = 0;
        for (int rank = 1; rank <= 4000; ++rank) {
            QByteArray word;
            const int length = 3 + int(rng_.bounded(10));
            for (int j = 0; j < length; ++j) word += letters[rng_.bounded(53)];
            vocabulary_.append(word);
            sum += 1.0 / rank;
            cumulative_.push_back(sum);
        }
        for (double& c : cumulative_) c /= sum;
    }

    // Each step appends a token: 50% a vocabulary word, 45% a keyword or punctuation piece, 5% a
    // number below 1000. The last token usually overshoots, so the result is cut to exactly `size`
    // bytes.
    QByteArray make(qsizetype size) {
        static const char* keywords[] = {"const ", "return ", "function ", "export ", "import ", "await ", "if (", ") {\n",
                                         "}\n", " = ", ", ", ";\n", ".", "(", ")", " => ", "    ", "\"", "[", "]"};
        QByteArray out;
        out.reserve(size + 32);
        while (out.size() < size) {
            const quint32 pick = rng_.bounded(100);
            if (pick < 50) {
                // Inverse-CDF sampling: lower_bound finds the first running sum at or above a
                // uniform draw in [0, 1). A draw of 0.05 lands on rank 1, whose share is about
                // 0.113. The min keeps the index in range should lower_bound return end.
                const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), rng_.generateDouble());
                out += vocabulary_[int(std::min<ptrdiff_t>(at - cumulative_.begin(), vocabulary_.size() - 1))];
            } else if (pick < 95) {
                out += keywords[rng_.bounded(20)];
            } else {
                out += QByteArray::number(rng_.bounded(1000));
            }
        }
        out.truncate(size);
        return out;
    }

    // Fills whole 32-bit words, so the buffer is rounded up by 4 bytes and then truncated. Random
    // bytes barely deflate, like PNG or WASM assets.
    QByteArray noise(qsizetype size) {
        QByteArray out(size + 4, Qt::Uninitialized);
        rng_.fillRange(reinterpret_cast<quint32*>(out.data()), out.size() / 4);
        out.truncate(size);
        return out;
    }

    // Sizes spread evenly on a log scale between low and high. With 400 and 110000, a draw of 0.5
    // gives 400 × √275 ≈ 6633 bytes.
    qsizetype log_uniform(qsizetype low, qsizetype high) {
        const double f = rng_.generateDouble();
        return qsizetype(double(low) * std::pow(double(high) / double(low), f));
    }

private:
    QRandomGenerator rng_;
    QList<QByteArray> vocabulary_;
    std::vector<double> cumulative_;
};

struct TreeStats {
    qint64 files = 0;
    qint64 bytes = 0;
};

// The fixed seed makes every run build the same tree. Files: 2900 sources, 8 bundles of 4 MiB (32
// MiB), 90 assets and 2 config files, 3000 in all.
TreeStats build_instance(const QString& root) {
    TextMaker maker(42);
    TreeStats stats;
    const auto add = [&](const QString& relative, const QByteArray& data) {
        write(root + QLatin1Char('/') + relative, data);
        ++stats.files;
        stats.bytes += data.size();
    };
    for (int i = 0; i < 2900; ++i) {
        // 37 and 5 share no factor, so i spreads the sources over 185 distinct directories.
        const QString dir = QStringLiteral("src/m%1/p%2").arg(i % 37).arg(i % 5);
        add(QStringLiteral("%1/file%2.ts").arg(dir).arg(i), maker.make(maker.log_uniform(400, 110000)));
    }
    for (int i = 0; i < 8; ++i) add(QStringLiteral("dist/bundle%1.js").arg(i), maker.make(4 << 20));
    for (int i = 0; i < 90; ++i)
        add(QStringLiteral("dist/assets/a%1.%2").arg(i).arg(i % 2 ? "png" : "wasm"), maker.noise(maker.log_uniform(40000, 420000)));
    add(QStringLiteral(".env.local"), "VINTRELL_PORT=18789\nVINTRELL_GATEWAY_TOKEN=abc\n");
    add(QStringLiteral(".vintrell/vintrell.json"), maker.make(3000));
    return stats;
}

// Another seed, so this text differs from the instance's. Two thirds of the files go under the
// top-level node_modules and one third under packages/ui/node_modules. These are the two shapes
// the zip -x patterns in main match.
TreeStats add_node_modules(const QString& root) {
    TextMaker maker(7);
    TreeStats stats;
    for (int i = 0; i < 3000; ++i) {
        const QString base = i % 3 ? QStringLiteral("node_modules") : QStringLiteral("packages/ui/node_modules");
        const QByteArray data = maker.make(maker.log_uniform(300, 30000));
        write(QStringLiteral("%1/%2/pkg%3/lib/index%4.js").arg(root, base).arg(i % 400).arg(i), data);
        ++stats.files;
        stats.bytes += data.size();
    }
    return stats;
}

// ---------------------------------------------------------------- child processes

struct Run {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time
    long peak_kb = 0;
    int status = -1;
};

// posix_spawnp searches PATH for argv[0], so "zip" and "unzip" resolve like a shell would. The
// steady clock spans spawn to reap. wait4 also returns the child's rusage. A failed spawn returns
// a Run with status -1 and zero times.
Run run(const std::vector<std::string>& args, const QString& working_dir = {}) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Kept in a named variable because the file action only stores a pointer to this path until
    // the spawn.
    const QByteArray dir = QFile::encodeName(working_dir);
    if (!working_dir.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, dir.constData());

    Run out;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return out;
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.peak_kb = usage.ru_maxrss;
    out.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A child killed by a signal also reads as -1, so Pairing counts it as failed.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return out;
}

// Takes a copy so sorting leaves the caller's order intact. With 5 values the third sorted value
// is returned. With 4 values the mean of the second and third is returned.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string s(const QString& text) { return QFile::encodeName(text).toStdString(); }

// One vector entry per round, with index i holding the launcher's side (ours) and the other tool's
// side (theirs) of round i. Peak RSS is tracked for the launcher's side only. failed stays true
// once any run in any round exits nonzero.
struct Pairing {
    std::vector<double> ours, theirs, ratios, ours_cpu, theirs_cpu;
    long peak_kb = 0;
    bool failed = false;

    void add(const Run& a, const Run& b) {
        failed = failed || a.status != 0 || b.status != 0;
        ours.push_back(a.seconds);
        theirs.push_back(b.seconds);
        // A per-pair ratio below 1 means the launcher was faster in that round. The median of
        // these ratios is less swayed by one slow round than a ratio of medians.
        ratios.push_back(a.seconds / b.seconds);
        ours_cpu.push_back(a.cpu_seconds);
        theirs_cpu.push_back(b.cpu_seconds);
        peak_kb = std::max(peak_kb, a.peak_kb);
    }
    void print(const char* what, const char* other) const {
        std::printf("%-26s ours %.3f s, %s %.3f s, ratio %.2f (pairs %.2f..%.2f); CPU ours %.3f s, %s %.3f s; "
                    "our peak RSS %.1f MB%s\n",
                    what, median(ours), other, median(theirs), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    median(ours_cpu), other, median(theirs_cpu), peak_kb / 1024.0, failed ? "  (A RUN FAILED)" : "");
    }
};

// Restores must write into an empty directory each time, or later runs would overwrite files
// instead of creating them.
void remove_dir(const QString& path) { QDir(path).removeRecursively(); }

// Backup and restore of `tree`, paired with zip and unzip; `zip_excludes` leaves out what
// the launcher leaves out.
std::pair<Pairing, Pairing> measure(const QString& self, const QString& tree, const QString& work,
                                    const std::vector<std::string>& zip_excludes) {
    const QString ours_zip = work + QStringLiteral("/ours.zip");
    const QString info_zip = work + QStringLiteral("/info.zip");
    const QString ours_dir = work + QStringLiteral("/restored-ours");
    const QString info_dir = work + QStringLiteral("/restored-unzip");

    const auto backup_ours = [&] { return run({s(self), "--backup", s(tree), s(ours_zip)}); };
    const auto backup_zip = [&] {
        // zip -r adds to an existing archive, so the old one is deleted to make each run a fresh
        // backup.
        QFile::remove(info_zip);
        std::vector<std::string> args{"zip", "-r", "-q", s(info_zip), "."};
        if (!zip_excludes.empty()) {
            args.push_back("-x");
            args.insert(args.end(), zip_excludes.begin(), zip_excludes.end());
        }
        // zip runs inside the tree and archives ".", so its entry names are relative to the tree
        // like the launcher's.
        return run(args, tree);
    };
    const auto restore_ours = [&] {
        remove_dir(ours_dir);
        return run({s(self), "--restore", s(ours_zip), s(ours_dir)});
    };
    const auto restore_unzip = [&] {
        remove_dir(info_dir);
        // unzip unpacks the launcher's archive, not zip's, so both restores read the same input.
        return run({"unzip", "-q", s(ours_zip), "-d", s(info_dir)});
    };

    Pairing backup, restore;
    // The warm-up also leaves ours.zip in place, which the first restore of the timed loop needs.
    backup_ours();  // warm-up: page cache, archive in place
    backup_zip();
    restore_ours();
    restore_unzip();
    for (int round = 0; round < ROUNDS; ++round) {
        // Alternate which side goes first, so that neither always meets a warmer machine.
        if (round % 2 == 0) {
            const Run a = backup_ours();
            backup.add(a, backup_zip());
        } else {
            const Run b = backup_zip();
            backup.add(backup_ours(), b);
        }
        if (round % 2 == 0) {
            const Run a = restore_ours();
            restore.add(a, restore_unzip());
        } else {
            const Run b = restore_unzip();
            restore.add(restore_ours(), b);
        }
    }
    // Read after the last round, so these are the sizes from the final backups.
    const double ours_size = QFileInfo(ours_zip).size(), info_size = QFileInfo(info_zip).size();
    std::printf("archive size: ours %.1f MB, zip %.1f MB (ours/zip %.3f)\n", ours_size / 1048576.0,
                info_size / 1048576.0, ours_size / info_size);
    remove_dir(ours_dir);
    remove_dir(info_dir);
    return {backup, restore};
}

// Child mode. Exit code 0 means done, 1 means the archive code threw, and 2 means bad arguments or
// a target directory that could not be created.
int run_one_side(const QStringList& args) {
    try {
        if (args.size() == 4 && args[1] == QLatin1String("--backup")) {
            ba::write_archive(args[3], ba::collect_files(args[2]));
            return 0;
        }
        if (args.size() == 4 && args[1] == QLatin1String("--restore")) {
            if (!QDir().mkpath(args[3])) return 2;
            ba::unpack_archive(args[2], args[3]);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s [--backup TREE ZIP | --restore ZIP DIR]\n", qPrintable(args.value(0)));
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Any argument at all selects child mode. measure starts this same binary with --backup or
    // --restore.
    if (args.size() > 1) return run_one_side(args);

    for (const char* tool : {"zip", "unzip"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "%s is needed for the comparison\n", tool);
            return 1;
        }
    }
    const QString self = QCoreApplication::applicationFilePath();
    // The tree, both archives and restored copies all live here, and are deleted when dir goes out
    // of scope.
    QTemporaryDir dir;
    const QString tree = dir.path() + QStringLiteral("/instance");
    const TreeStats stats = build_instance(tree);
    std::printf("tree: %lld files, %.1f MB; %d paired runs after a warm-up, medians\n", (long long)stats.files,
                stats.bytes / 1048576.0, ROUNDS);

    const auto [backup, restore] = measure(self, tree, dir.path(), {});
    backup.print("backup vs zip -r -q:", "zip");
    restore.print("restore vs unzip -q:", "unzip");

    // Adds the new trees to the existing one, so the second pass measures the same instance plus
    // node_modules.
    const TreeStats modules = add_node_modules(tree);
    std::printf("\nwith node_modules (%lld files, %.1f MB, left out by the backup; zip -x leaves them out):\n",
                (long long)modules.files, modules.bytes / 1048576.0);
    // The first pattern matches the top-level node_modules and the second matches nested ones such
    // as packages/ui/node_modules.
    const auto [backup_nm, restore_nm] = measure(self, tree, dir.path(), {"node_modules/*", "*/node_modules/*"});
    backup_nm.print("backup vs zip -r -q -x:", "zip");
    restore_nm.print("restore vs unzip -q:", "unzip");

    // Both ratios come from the first pass, without node_modules.
    std::printf("restore_ratio %.2f backup_ratio %.2f\n", median(restore.ratios), median(backup.ratios));
    return backup.failed || restore.failed ? 1 : 0;
}
