#pragma once

#include <QMainWindow>

namespace vintrell {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace vintrell
