// The anchor of bench/start_ratio.cpp: a Qt Widgets application with one top-level widget of
// the launcher's size, linked against Qt Widgets only, reporting its first frame the way
// the launcher does.
#include "ui/first_frame_probe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.resize(1200, 700);
    vintrell::watch_first_frame(&window);
    window.show();
    return app.exec();
}
