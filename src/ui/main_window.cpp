#include "ui/main_window.h"

#include "core/config.h"

namespace vintrell {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(Config::APP_NAME);
    resize(1200, 700);
    Config::ensure_dirs();
}

}  // namespace vintrell
