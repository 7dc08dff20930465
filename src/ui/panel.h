#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace vintrell {

// Base of every panel in the main window's page stack.
class Panel : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Re-applies every visible text after a language change.
    virtual void update_ui_texts() {}
    // Ends the panel's timers and workers; called once at exit.
    virtual void shutdown() {}

    // How a panel finds the other panels of the window by their panel names (null for a
    // name that is not registered). The main window sets it when it registers the panel.
    using PanelLookup = std::function<Panel*(const QString& name)>;
    void set_panel_lookup(PanelLookup lookup) { panel_lookup_ = std::move(lookup); }
    Panel* sibling_panel(const QString& name) const { return panel_lookup_ ? panel_lookup_(name) : nullptr; }

Q_SIGNALS:
    // Asks the window to show the panel registered under `name`.
    void navigate_to_panel(const QString& name);

private:
    PanelLookup panel_lookup_;
};

}  // namespace vintrell
