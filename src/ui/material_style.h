#pragma once

#include <QString>

namespace vintrell {

// A teal Material-design base stylesheet for the widgets the launcher uses.
class MaterialStyle {
public:
    MaterialStyle() = delete;

    // The stylesheet for "light_teal.xml" or "dark_teal.xml"; empty for an unknown theme.
    static QString stylesheet(const QString& theme_file);
};

}  // namespace vintrell
