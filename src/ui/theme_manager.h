#pragma once

#include <QObject>
#include <QString>

class QApplication;

namespace vintrell {

class ThemeManager : public QObject {
    Q_OBJECT
public:
    void initialize(QApplication* application);
};

ThemeManager& theme_manager();

}  // namespace vintrell
