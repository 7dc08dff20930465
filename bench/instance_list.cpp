// The instance list with 100 instances: building its rows from nothing (the panel's
// construction, less that of the panel without instances), a refresh pass that finds no
// change, a pass that finds one new instance, and the start of the whole main window with
// 100 instances against one with none. Runs offscreen with the application's theme, on a
// base directory of its own; the rows are built once more without the theme's style sheet,
// to show its share.
#include "core/settings/config.h"
#include "ui/dialogs.h"
#include "ui/i18n.h"
#include "ui/main_window.h"
#include "ui/panels/instance_panel.h"
#include "ui/theme_manager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

using namespace vintrell;

namespace {

constexpr int kInstances = 100;
constexpr int kRuns = 9;

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The CPU time of this thread: on a busy machine the wall clock counts the other
// programs' turns as well. Zero where the system has no such clock.
double cpu_ms() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
#else
    return 0;
#endif
}

double last_cpu_ms = 0;  // the CPU time of the last elapsed_ms()

double elapsed_ms(const std::function<void()>& work) {
    QElapsedTimer clock;
    const double cpu_start = cpu_ms();
    clock.start();
    work();
    const double wall = clock.nsecsElapsed() / 1e6;
    last_cpu_ms = cpu_ms() - cpu_start;
    return wall;
}

void make_instances(const QString& base, int count, int first = 0) {
    for (int i = first; i < first + count; ++i) {
        const QString dir = base + QStringLiteral("/instance/instance-%1").arg(i, 3, 10, QLatin1Char('0'));
        QDir().mkpath(dir);
        QFile env(dir + QStringLiteral("/.env.local"));
        if (env.open(QIODevice::WriteOnly)) env.write("VINTRELL_PORT=" + QByteArray::number(20000 + i) + "\n");
    }
}

// A panel built, shown and laid out: what the first frame of its page needs.
double panel_ms() {
    return elapsed_ms([] {
        InstancePanel panel;
        panel.resize(1000, 700);
        panel.show();
        QApplication::processEvents();
    });
}

double window_ms() {
    return elapsed_ms([] {
        MainWindow window;
        window.show();
        QApplication::processEvents();
        window.shutdown();
    });
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    I18nManager::set_default_directory(QStringLiteral(VINTRELL_SOURCE_DIR "/src/ui/i18n"));
    MainWindow::tray_available = [] { return false; };
    Dialogs::set_test_mode(true);
    theme_manager().initialize(&app);

    QTemporaryDir empty_dir;
    QTemporaryDir full_dir;
    if (!empty_dir.isValid() || !full_dir.isValid()) return 1;
    for (const QTemporaryDir* dir : {&empty_dir, &full_dir}) {
        // No update check and no sample start: only what the window builds.
        QFile config(dir->filePath(QStringLiteral("config.json")));
        if (config.open(QIODevice::WriteOnly)) config.write(R"({"check_updates": false})");
    }
    make_instances(full_dir.path(), kInstances);

    // Warm-up: the first window pays for fonts, the style and the catalogues once.
    Config::set_base_dir(empty_dir.path());
    window_ms();

    QList<double> empty_panel, full_panel, empty_window, full_window, empty_panel_cpu, full_panel_cpu;
    for (int run = 0; run < kRuns; ++run) {
        Config::set_base_dir(empty_dir.path());
        empty_panel << panel_ms();
        empty_panel_cpu << last_cpu_ms;
        empty_window << window_ms();
        Config::set_base_dir(full_dir.path());
        full_panel << panel_ms();
        full_panel_cpu << last_cpu_ms;
        full_window << window_ms();
    }

    Config::set_base_dir(full_dir.path());
    QList<double> unchanged, one_new;
    {
        InstancePanel panel;
        panel.resize(1000, 700);
        panel.show();
        QApplication::processEvents();
        // The refresh timer at zero fires once in each round of the event loop.
        panel.refresh_timer()->setInterval(0);
        for (int run = 0; run < kRuns; ++run) {
            unchanged << elapsed_ms([] { QApplication::processEvents(); });
            make_instances(full_dir.path(), 1, kInstances + run);
            one_new << elapsed_ms([&panel] {
                panel.refresh_instances();
                QApplication::processEvents();
            });
        }
        if (panel.instance_list()->count() != kInstances + kRuns) {
            std::printf("unexpected row count %d\n", panel.instance_list()->count());
            return 1;
        }
    }

    // The same panels once more without the application's style sheet: how much of a
    // rebuild is the theme's. Under a style sheet Qt polishes and paints every widget
    // through its style-sheet style; the figure shows what is left without it.
    const QString theme_sheet = app.styleSheet();
    app.setStyleSheet(QString());
    QList<double> plain_empty_panel, plain_full_panel;
    for (int run = 0; run < kRuns; ++run) {
        Config::set_base_dir(empty_dir.path());
        plain_empty_panel << panel_ms();
        Config::set_base_dir(full_dir.path());
        plain_full_panel << panel_ms();
    }
    app.setStyleSheet(theme_sheet);

    const double rebuild = median(full_panel) - median(empty_panel);
    const double rebuild_plain = median(plain_full_panel) - median(plain_empty_panel);
    const double rebuild_cpu = median(full_panel_cpu) - median(empty_panel_cpu);
    const double start_ratio = median(full_window) / median(empty_window);
    std::printf("panel without instances      %8.2f ms\n", median(empty_panel));
    std::printf("panel with %d instances     %8.2f ms\n", kInstances, median(full_panel));
    std::printf("rows of %d instances        %8.2f ms\n", kInstances, rebuild);
    std::printf("rows of %d instances, CPU   %8.2f ms\n", kInstances, rebuild_cpu);
    std::printf("rows of %d, no style sheet  %8.2f ms\n", kInstances, rebuild_plain);
    std::printf("refresh pass, no change      %8.2f ms\n", median(unchanged));
    std::printf("refresh pass, one new row    %8.2f ms\n", median(one_new));
    std::printf("window without instances     %8.2f ms\n", median(empty_window));
    std::printf("window with %d instances    %8.2f ms\n", kInstances, median(full_window));
    std::printf(
        "rebuild_100_ms %.2f rebuild_100_cpu_ms %.2f rebuild_100_unstyled_ms %.2f start_100_ratio %.2f "
        "refresh_unchanged_ms %.2f\n",
        rebuild, rebuild_cpu, rebuild_plain, start_ratio, median(unchanged));
    return 0;
}
