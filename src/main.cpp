#include "core/platform/single_launcher.h"
#include "core/platform/termination_signals.h"
#include "core/settings/config.h"
#include "ui/base_dir_check.h"
#include "ui/first_frame_probe.h"
#include "ui/main_window.h"
#include "ui/theme_manager.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

using namespace vintrell;

namespace {

// The desktop entry and AppStream id; lets the desktop match the window to its entry.
const QString DESKTOP_ID = QStringLiteral("io.vintrell.launcher");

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

// Only informational options: everything the launcher does is configured in config.json.
void add_options(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Installs, configures and runs local instances of the Vintrell gateway.\n"
        "Settings, runtimes, instances, logs and backups live in the program's own directory."));
    parser.addHelpOption();
    parser.addVersionOption();
}

// --help and --version answered before the application object exists, so that they work
// without a display. Qt's own options (-platform, -style, ...) are unknown here: a command
// line holding one is left to answer_options, after the application has taken them out.
void answer_options_early(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    add_options(parser);
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) return;
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) ||
        parser.isSet(QStringLiteral("version"))) {
        QCoreApplication core(argc, argv);  // no display needed; names the program in the usage line
        parser.process(core);               // prints and exits
    }
}

// The full check: unknown options and stray arguments are refused with a message and
// status 1; --help and --version print and exit with 0.
void answer_options() {
    QCommandLineParser parser;
    add_options(parser);
    parser.process(QCoreApplication::arguments());  // exits on an unknown option, --help or --version
    const QStringList extra = parser.positionalArguments();
    if (extra.isEmpty()) return;
    const QString message = QStringLiteral("Unexpected argument '%1'; the launcher takes no arguments "
                                           "(see --help).")
                                .arg(extra.first());
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    std::exit(EXIT_FAILURE);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(Config::APP_NAME);
    QCoreApplication::setApplicationVersion(QStringLiteral(VINTRELL_VERSION));
    answer_options_early(argc, argv);

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(DESKTOP_ID);
    answer_options();

    // All storage hangs from the directory that holds the program and its resources (catalogues
    // and logo), whether it runs from the build tree or from an unpacked bundle. The settings
    // store takes the working directory as its base at first use and reports it.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    const QString base_dir = Config::BASE_DIR();

    // One launcher per base directory: a second one brings the first one's window up and
    // leaves, since its instance states would be wrong.
    SingleLauncher single(Config::BASE_DIR());
    if (!single.acquire()) return 0;

    theme_manager().initialize(&app);

    // The logo is read once the first frame is up: reading an image first looks through
    // every image format plugin, which the first frame does not need.
    const auto use_logo = [](QWidget* window) {
        const QIcon logo = find_logo();
        if (logo.isNull()) return;
        QApplication::setWindowIcon(logo);
        if (window != nullptr) window->setWindowIcon(logo);
    };

    // A bundle unpacked where the user cannot write is reported now, not by the first panel
    // that stores something; the box carries the logo.
    if (!base_dir_writable(base_dir)) {
        use_logo(nullptr);
        if (!check_base_dir_at_start(base_dir)) return EXIT_FAILURE;
    }

    MainWindow window;
    QObject::connect(&single, &SingleLauncher::activation_requested, &window, &MainWindow::show_from_tray);
    QObject::connect(&window, &MainWindow::first_frame_done, &window, [&window, use_logo] { use_logo(&window); });
    // Ended by the system (kill, Ctrl+C, log-out): the same way out as Quit, so that the
    // gateways are stopped rather than orphaned.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::termination_requested, &window, &MainWindow::quit_from_tray);
    watch_first_frame(&window);
    if (Config::get_bool("start_minimized", false)) window.showMinimized();
    else window.show();
    return app.exec();
}
