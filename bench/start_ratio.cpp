// Start to first frame: the launcher against a minimal Qt Widgets window, each started as a
// new process and timed from the start of the process to its first drawn frame. The launcher
// starts from a copy of the program in a fresh base directory: an empty one, and one with 100
// instances. Runs are paired (minimal window, empty launcher, launcher with 100 instances,
// one after the other) and the medians compared. The last line gives the launcher's ratio.
//
// Both programs report their first frame through watch_first_frame (ui/first_frame_probe.h),
// on the platform in QT_QPA_PLATFORM (offscreen when there is no display). The minimal window
// is bench/start/minimal_window.cpp, linked against Qt Widgets alone.
#include "core/settings/config.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kPairs = 15;
constexpr int kWarmUp = 2;
constexpr int kInstances = 100;

// A base directory holding what an installed launcher has beside it (the program, its
// catalogues and its logo) and nothing else.
bool install_launcher(const QString& base) {
    const QString app_dir = QStringLiteral(VINTRELL_APP_DIR);
    if (!QDir().mkpath(base + QStringLiteral("/i18n"))) return false;
    if (!QFile::copy(app_dir + QStringLiteral("/vintrell-launcher"), base + QStringLiteral("/vintrell-launcher"))) return false;
    QFile::copy(app_dir + QStringLiteral("/logo.png"), base + QStringLiteral("/logo.png"));
    for (const QString& name : QDir(app_dir + QStringLiteral("/i18n")).entryList(QDir::Files))
        QFile::copy(app_dir + QStringLiteral("/i18n/") + name, base + QStringLiteral("/i18n/") + name);
    return true;
}

// Puts the base directory back as it was before the launcher's first start (the launcher
// writes its settings and folders), with `instances` instance folders.
bool reset_base(const QString& base, int instances) {
    const QStringList keep = {QStringLiteral("vintrell-launcher"), QStringLiteral("logo.png"), QStringLiteral("i18n")};
    QDir dir(base);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (keep.contains(entry.fileName())) continue;
        if (entry.isDir() ? !QDir(entry.filePath()).removeRecursively() : !QFile::remove(entry.filePath())) return false;
    }
    vintrell::Config::set_base_dir(base);
    for (int i = 0; i < instances; ++i)
        if (!QDir().mkpath(vintrell::Config::get_instance_path(QStringLiteral("instance-%1").arg(i, 3, 10, QLatin1Char('0')))))
            return false;
    return true;
}

// Milliseconds from the start of `program` to its first frame; negative on a failure.
double first_frame_ms(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    double ms = -1;
    QByteArray out;
    while (process.waitForReadyRead(30000)) {
        out += process.readAllStandardOutput();
        if (out.contains("first_frame")) {
            ms = clock.nsecsElapsed() / 1e6;
            break;
        }
    }
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    return ms;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VINTRELL_FIRST_FRAME_PROBE", "1");

    QTemporaryDir empty_dir, full_dir;
    const QString empty_base = empty_dir.path() + QStringLiteral("/launcher");
    const QString full_base = full_dir.path() + QStringLiteral("/launcher");
    if (!install_launcher(empty_base) || !install_launcher(full_base)) {
        std::fprintf(stderr, "start_ratio: cannot copy the launcher from %s\n", VINTRELL_APP_DIR);
        return 1;
    }
    struct Subject {
        const char* name;
        QString program;
        QStringList arguments;
        QString base;
        int instances;
        QList<double> times;
    };
    QList<Subject> subjects = {
        {"minimal window", QStringLiteral(VINTRELL_MINIMAL_WINDOW), {}, {}, 0, {}},
        {"launcher, empty base", empty_base + QStringLiteral("/vintrell-launcher"), {}, empty_base, 0, {}},
        {"launcher, 100 instances", full_base + QStringLiteral("/vintrell-launcher"), {}, full_base, kInstances, {}},
    };
    std::printf("platform %s, %d paired runs after %d warm-up runs\n", qgetenv("QT_QPA_PLATFORM").constData(), kPairs,
                kWarmUp);
    for (int run = 0; run < kWarmUp + kPairs; ++run) {
        for (Subject& subject : subjects) {
            if (!subject.base.isEmpty() && !reset_base(subject.base, subject.instances)) {
                std::fprintf(stderr, "start_ratio: cannot prepare %s\n", qPrintable(subject.base));
                return 1;
            }
            const double ms = first_frame_ms(subject.program, subject.arguments);
            if (ms < 0) {
                std::fprintf(stderr, "start_ratio: %s drew no frame\n", subject.name);
                return 1;
            }
            if (run >= kWarmUp) subject.times << ms;
        }
    }
    QList<double> medians;
    for (const Subject& subject : subjects) {
        medians << median(subject.times);
        std::printf("%-26s median %7.1f ms  (min %7.1f, max %7.1f)\n", subject.name, medians.last(),
                    *std::min_element(subject.times.begin(), subject.times.end()),
                    *std::max_element(subject.times.begin(), subject.times.end()));
    }
    std::printf("launcher with 100 instances / empty: %.2f\n", medians[2] / medians[1]);
    std::printf("start_ratio %.2f\n", medians[1] / medians[0]);
    return 0;
}
