#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

class QApplication;

namespace vintrell {

// The colours of one look, as they go into the override rules.
struct ThemePalette {
    QString bg, surface, surface_alt, surface_hover, surface_pressed, outline;
    QString primary, primary_soft, text_primary, text_secondary;
    // Text in the accent colour on `primary_soft`, where `primary` itself is too light to read.
    QString primary_text;
};

// Light, dark, or following the desktop: the base stylesheet plus the launcher's own rules.
class ThemeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString current_mode READ current_mode NOTIFY theme_mode_changed)

public:
    static const QString MODE_LIGHT;
    static const QString MODE_DARK;
    static const QString MODE_SYSTEM;

    // Reads the stored mode; any unknown value counts as system.
    explicit ThemeManager(QObject* parent = nullptr);

    QString current_mode() const { return mode_; }
    void initialize(QApplication* application);
    void set_mode(const QString& mode);
    void apply_current_theme();

    // "light" or "dark" for the present mode and desktop.
    QString resolved_look() const;
    bool system_listener_connected() const { return static_cast<bool>(listener_); }

    static ThemePalette palette_for(const QString& look);
    // The whole application style sheet of a look: the base one, then the override rules.
    static QString stylesheet_for(const QString& look);
    static QString override_rules(const ThemePalette& palette);
    static QString normalize_mode(const QString& mode);

Q_SIGNALS:
    void theme_mode_changed(const QString& mode);

private:
    void update_system_listener();

    QApplication* application_ = nullptr;
    QString mode_;
    QMetaObject::Connection listener_;
};

// The one theme manager of the process.
ThemeManager& theme_manager();

}  // namespace vintrell
