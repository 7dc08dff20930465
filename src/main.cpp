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

    theme_manager().initialize(&app);

    const QIcon logo = find_logo();
    if (!logo.isNull()) QApplication::setWindowIcon(logo);

    MainWindow window;
    if (!logo.isNull()) window.setWindowIcon(logo);
    watch_first_frame(&window);
    if (Config::get_bool("start_minimized", false)) window.showMinimized();
    else window.show();
    return app.exec();
}
