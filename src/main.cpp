#include "core/platform/single_launcher.h"
#include "core/platform/termination_signals.h"
#include "core/settings/config.h"
#include "ui/first_frame_probe.h"
#include "ui/main_window.h"
#include "ui/theme_manager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

using namespace vintrell;

namespace {

// The logo beside the program, two levels above it (a development tree), or in the working directory.
QIcon find_logo() {
    const QString app_dir = QCoreApplication::applicationDirPath();
    const QStringList candidates = {
        app_dir + QStringLiteral("/logo.png"),
        QDir(app_dir + QStringLiteral("/../..")).absoluteFilePath(QStringLiteral("logo.png")),
        QDir::current().absoluteFilePath(QStringLiteral("logo.png")),
    };
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path)) continue;
        QIcon icon(path);
        if (!icon.isNull()) return icon;
    }
    return {};
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // All storage hangs from the directory that holds the program and its resources.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    Config::set_base_dir(QCoreApplication::applicationDirPath());
    QApplication::setApplicationName(Config::APP_NAME);

    // One launcher per base directory: a second one brings the first one's window up and
    // leaves, since its instance states would be wrong.
    SingleLauncher single(Config::BASE_DIR());
    if (!single.acquire()) return 0;

    theme_manager().initialize(&app);

    const QIcon logo = find_logo();
    if (!logo.isNull()) QApplication::setWindowIcon(logo);

    MainWindow window;
    QObject::connect(&single, &SingleLauncher::activation_requested, &window, &MainWindow::show_from_tray);
    if (!logo.isNull()) window.setWindowIcon(logo);
    // Ended by the system (kill, Ctrl+C, log-out): the same way out as Quit, so that the
    // gateways are stopped rather than orphaned.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::termination_requested, &window, &MainWindow::quit_from_tray);
    watch_first_frame(&window);
    if (Config::get_bool("start_minimized", false)) window.showMinimized();
    else window.show();
    return app.exec();
}
