#pragma once

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QSize>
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
    // Puts up the tray icon where the desktop has a tray; once. The window does so after its
    // first frame, or earlier when the tray is asked for.
    void setup_tray();
    void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void show_from_tray();
    void quit_from_tray();
    // Shuts the panels down and stops every gateway; the window stays painted meanwhile.
    void shutdown();
    // Tells the user once that the settings were reset and where the old file went.
    void warn_settings_reset(const QString& kept_path);
    void toggle_sidebar();
    void toggle_theme_mode();
    void on_theme_mode_changed(const QString& mode);
    void update_theme_button_text();

    // Adds a panel page under its name (pages keep the order of registration); a name that is
    // taken already gets the new panel in the earlier one's place, which is shut down and deleted.
    void register_panel(const QString& name, Panel* panel);
    // The panels by name, in page order. Every page is built by then.
    const QList<QPair<QString, Panel*>>& panel_map() const;
    // The panel of a page, built now if it was still waiting; null for an unknown name.
    Panel* panel(const QString& name) const;
    // Whether every page of the window has been built.
    bool all_panels_built() const { return page_makers_.isEmpty(); }
    QString current_panel_name() const;
    bool is_shut_down() const { return shutting_down_; }
    bool is_sidebar_collapsed() const { return sidebar_collapsed_; }
    SidebarNav* sidebar() const { return sidebar_; }
    // The tray icon, put up now if it is not yet; null without a tray.
    QSystemTrayIcon* tray_icon() const;
    StartupTasks* startup_tasks() const { return startup_tasks_; }

    // Whether the desktop offers a system tray; tests replace it.
    static std::function<bool()> tray_available;

    // The first size of the window and the smallest it can be made, each held within the
    // screen's available area (less room for the window frame).
    static constexpr QSize PREFERRED_SIZE{1200, 700};
    static constexpr QSize MINIMUM_SIZE{960, 600};
    static constexpr QSize FRAME_ALLOWANCE{16, 48};
    // Both sizes for a screen whose available area is `available`.
    static QSize fitted_size(const QSize& wanted, const QSize& available);

Q_SIGNALS:
    // Once, on the turn after the first frame (or, for a window that draws none, when it is
    // shown minimised or after a while): the time for what the first frame does not need.
    void first_frame_done();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Tab and Shift+Tab go through the window in reading order (see focus_order.h).
    bool focusNextPrevChild(bool next) override;

private:
    void fit_to_screen();
    void build_widgets();
    void build_panels();
    // Pages other than the first are built after the first frame, one per turn of the event
    // loop, or at once when something looks them up.
    void add_waiting_page(const QString& name, std::function<Panel*()> make);
    Panel* build_waiting_page(const QString& name);
    void build_next_waiting_page();
    Panel* built_panel(const QString& name) const;
    // What waits for the first frame: the remaining pages and the start-up tasks.
    void start_after_first_frame();
    void update_sidebar_texts();
    void update_sidebar_toggle();
    bool tray_in_use() const;

    bool force_quit_ = false;
    bool shutting_down_ = false;
    bool sidebar_collapsed_ = false;
    static constexpr int kSidebarWidth = 200;

    // Pages in order; a page still waiting to be built has no panel yet.
    QList<QPair<QString, Panel*>> panel_map_;
    QHash<QString, std::function<Panel*()>> page_makers_;
    bool first_frame_queued_ = false;
    bool first_frame_started_ = false;
    QStackedWidget* stack_ = nullptr;
    SidebarNav* sidebar_ = nullptr;
    QPushButton* sidebar_toggle_ = nullptr;
    QLabel* title_label_ = nullptr;
    QPushButton* theme_button_ = nullptr;
    QPushButton* language_button_ = nullptr;

    bool tray_set_up_ = false;
    QSystemTrayIcon* tray_icon_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    QAction* show_action_ = nullptr;
    QAction* quit_action_ = nullptr;

    StartupTasks* startup_tasks_ = nullptr;
};

}  // namespace vintrell
