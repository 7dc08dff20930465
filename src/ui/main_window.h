#pragma once

#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;

namespace vintrell {

class Panel;
class SidebarNav;
class StartupTasks;

// The launcher's one top-level window: top bar, sidebar, panel stack and tray icon.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void switch_to_panel(const QString& panel_name);
    void switch_to_tab(const QString& tab_key);
    void toggle_language();
    void update_ui_texts();
    void on_language_changed(const QString& lang);
    void setup_tray();
    void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void show_from_tray();
    void quit_from_tray();
    void shutdown();
    void toggle_sidebar();
    void toggle_theme_mode();
    void on_theme_mode_changed(const QString& mode);
    void update_theme_button_text();

    // Adds a panel page under its name (pages keep the order of registration); a name that is
    // taken already gets the new panel in the earlier one's place, which is shut down and deleted.
    void register_panel(const QString& name, Panel* panel);
    // The panels by name, in page order.
    const QList<QPair<QString, Panel*>>& panel_map() const { return panel_map_; }
    Panel* panel(const QString& name) const;
    QString current_panel_name() const;
    bool is_shut_down() const { return shutting_down_; }
    bool is_sidebar_collapsed() const { return sidebar_collapsed_; }
    SidebarNav* sidebar() const { return sidebar_; }
    QSystemTrayIcon* tray_icon() const { return tray_icon_; }
    StartupTasks* startup_tasks() const { return startup_tasks_; }

    // Whether the desktop offers a system tray; tests replace it.
    static std::function<bool()> tray_available;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build_widgets();
    void build_panels();
    void update_sidebar_texts();
    bool tray_in_use() const;

    bool force_quit_ = false;
    bool shutting_down_ = false;
    bool sidebar_collapsed_ = false;
    static constexpr int kSidebarWidth = 200;

    QList<QPair<QString, Panel*>> panel_map_;
    QStackedWidget* stack_ = nullptr;
    SidebarNav* sidebar_ = nullptr;
    QPushButton* sidebar_toggle_ = nullptr;
    QLabel* title_label_ = nullptr;
    QPushButton* theme_button_ = nullptr;
    QPushButton* language_button_ = nullptr;

    QSystemTrayIcon* tray_icon_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    QAction* show_action_ = nullptr;
    QAction* quit_action_ = nullptr;

    StartupTasks* startup_tasks_ = nullptr;
};

}  // namespace vintrell
