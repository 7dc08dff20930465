#include "ui/theme_manager.h"

namespace vintrell {

void ThemeManager::initialize(QApplication*) {}

ThemeManager& theme_manager() {
    static ThemeManager instance;
    return instance;
}

}  // namespace vintrell
