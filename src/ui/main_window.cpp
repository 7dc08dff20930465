#include "ui/main_window.h"

#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "ui/i18n.h"
#include "ui/panel.h"
#include "ui/panels/advanced_panel.h"
#include "ui/panels/backup_panel.h"
#include "ui/panels/channel_config_panel.h"
#include "ui/panels/dependency_panel.h"
#include "ui/panels/env_var_panel.h"
#include "ui/panels/instance_panel.h"
#include "ui/panels/llamacpp_panel.h"
#include "ui/panels/log_panel.h"
#include "ui/panels/model_switch_tab.h"
#include "ui/panels/onboard_panel.h"
#include "ui/panels/plugin_panel.h"
#include "ui/sidebar_nav.h"
#include "ui/startup_tasks.h"
#include "ui/theme_manager.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace vintrell {

std::function<bool()> MainWindow::tray_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

namespace {

// Order in which panels receive new texts and the shutdown call.
const QStringList kPanelOrder = {"onboard", "instances", "dependencies", "backups", "logs", "plugins",
                                 "env_vars", "channels", "llamacpp", "model_switch", "advanced"};

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(Config::APP_NAME);
    resize(1200, 700);
    Config::ensure_dirs();

    build_widgets();
    build_panels();
    update_sidebar_texts();
    setup_tray();

    connect(&i18n(), &I18nManager::language_changed, this, &MainWindow::on_language_changed);
    connect(&theme_manager(), &ThemeManager::theme_mode_changed, this, &MainWindow::on_theme_mode_changed);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MainWindow::shutdown);

    update_ui_texts();
    // The onboarding page opens first, marked in the sidebar.
    switch_to_panel(QStringLiteral("onboard"));

    startup_tasks_ = new StartupTasks(this);
    startup_tasks_->schedule();
}

MainWindow::~MainWindow() = default;

void MainWindow::build_widgets() {
    auto* root = new QWidget(this);
    root->setObjectName(QStringLiteral("MainRoot"));
    auto* root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->setSpacing(0);

    auto* top_bar = new QWidget(root);
    top_bar->setObjectName(QStringLiteral("TopBar"));
    top_bar->setAttribute(Qt::WA_StyledBackground, true);
    auto* top_layout = new QHBoxLayout(top_bar);
    top_layout->setContentsMargins(10, 5, 10, 5);

    sidebar_toggle_ = new QPushButton(QStringLiteral("\u2630"), top_bar);
    sidebar_toggle_->setObjectName(QStringLiteral("SidebarToggleButton"));
    sidebar_toggle_->setFixedSize(34, 34);
    sidebar_toggle_->setCursor(Qt::PointingHandCursor);
    connect(sidebar_toggle_, &QPushButton::clicked, this, &MainWindow::toggle_sidebar);
    top_layout->addWidget(sidebar_toggle_);
    top_layout->addSpacing(10);

    title_label_ = new QLabel(top_bar);
    title_label_->setObjectName(QStringLiteral("AppTitleLabel"));
    top_layout->addWidget(title_label_);
    top_layout->addStretch();

    theme_button_ = new QPushButton(top_bar);
    theme_button_->setObjectName(QStringLiteral("ToolButton"));
    theme_button_->setCursor(Qt::PointingHandCursor);
    connect(theme_button_, &QPushButton::clicked, this, &MainWindow::toggle_theme_mode);
    top_layout->addWidget(theme_button_);

    language_button_ = new QPushButton(top_bar);
    language_button_->setObjectName(QStringLiteral("ToolButton"));
    language_button_->setCursor(Qt::PointingHandCursor);
    connect(language_button_, &QPushButton::clicked, this, &MainWindow::toggle_language);
    top_layout->addWidget(language_button_);
    root_layout->addWidget(top_bar);

    auto* content = new QWidget(root);
    auto* content_layout = new QHBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);

    sidebar_ = new SidebarNav(content);
    sidebar_->setObjectName(QStringLiteral("Sidebar"));
    sidebar_->setMinimumWidth(kSidebarWidth);
    sidebar_->setMaximumWidth(kSidebarWidth);
    connect(sidebar_, &SidebarNav::panel_selected, this, &MainWindow::switch_to_panel);
    content_layout->addWidget(sidebar_);

    stack_ = new QStackedWidget(content);
    stack_->setObjectName(QStringLiteral("PanelsContainer"));
    content_layout->addWidget(stack_, 1);
    root_layout->addWidget(content, 1);

    setCentralWidget(root);
}

void MainWindow::build_panels() {
    // Panels are constructed in a fixed order and registered in page order; the advanced
    // panel is built before the model panels although its page comes last.
    auto* onboard = new OnboardPanel;
    auto* instances = new InstancePanel;
    auto* dependencies = new DependencyPanel;
    connect(onboard, &OnboardPanel::dependencies_ready, dependencies, [dependencies] { dependencies->refresh_all_cards(); });
    connect(onboard, &OnboardPanel::sample_ready, instances, &InstancePanel::refresh_instances);
    connect(onboard, &OnboardPanel::navigate_to_tab, this, &MainWindow::switch_to_tab);
    register_panel(QStringLiteral("onboard"), onboard);
    register_panel(QStringLiteral("instances"), instances);
    register_panel(QStringLiteral("dependencies"), dependencies);
    register_panel(QStringLiteral("backups"), new BackupPanel);
    register_panel(QStringLiteral("logs"), new LogPanel);
    register_panel(QStringLiteral("plugins"), new PluginPanel);
    register_panel(QStringLiteral("env_vars"), new EnvVarPanel);
    register_panel(QStringLiteral("channels"), new ChannelConfigPanel);
    auto* advanced = new AdvancedPanel;
    register_panel(QStringLiteral("llamacpp"), new LlamaCppTab(this));
    register_panel(QStringLiteral("model_switch"), new ModelSwitchTab(this));
    register_panel(QStringLiteral("advanced"), advanced);
}

void MainWindow::register_panel(const QString& name, Panel* panel) {
    panel->set_panel_lookup([this](const QString& other) { return this->panel(other); });
    connect(panel, &Panel::navigate_to_panel, this, &MainWindow::switch_to_panel);
    for (auto& [panel_name, registered] : panel_map_) {
        if (panel_name != name) continue;
        // A panel registered again under a taken name takes the place of the earlier one.
        const bool shown = stack_->currentWidget() == registered;
        stack_->insertWidget(stack_->indexOf(registered), panel);
        stack_->removeWidget(registered);
        registered->shutdown();
        registered->deleteLater();
        registered = panel;
        if (shown) stack_->setCurrentWidget(panel);
        return;
    }
    panel_map_.append({name, panel});
    stack_->addWidget(panel);
}

Panel* MainWindow::panel(const QString& name) const {
    for (const auto& [panel_name, panel] : panel_map_)
        if (panel_name == name) return panel;
    return nullptr;
}

QString MainWindow::current_panel_name() const {
    for (const auto& [panel_name, panel] : panel_map_)
        if (panel == stack_->currentWidget()) return panel_name;
    return {};
}

void MainWindow::switch_to_panel(const QString& panel_name) {
    Panel* target = panel(panel_name);
    if (target == nullptr) return;
    stack_->setCurrentWidget(target);
    sidebar_->select_panel(panel_name);
    if (panel_name == QStringLiteral("advanced")) QMetaObject::invokeMethod(target, "refresh_startup_samples");
}

void MainWindow::switch_to_tab(const QString& tab_key) {
    const QString key = tab_key.trimmed();
    if (key == QStringLiteral("channels") || key == QStringLiteral("llamacpp") || key == QStringLiteral("model_switch"))
        switch_to_panel(key);
}

void MainWindow::toggle_language() {
    i18n().set_language(i18n().current_lang() == QStringLiteral("en") ? QStringLiteral("zh") : QStringLiteral("en"));
}

void MainWindow::on_language_changed(const QString&) {
    update_ui_texts();
    for (const QString& name : kPanelOrder)
        if (Panel* p = panel(name)) p->update_ui_texts();
}

void MainWindow::update_ui_texts() {
    const QString title = tr_("app_title");
    setWindowTitle(title);
    title_label_->setText(title);
    update_theme_button_text();
    language_button_->setText(tr_("lang_switch"));
    update_sidebar_texts();
    if (tray_icon_ != nullptr) {
        tray_icon_->setToolTip(title);
        show_action_->setText(tr_("tray_show_window"));
        quit_action_->setText(tr_("tray_quit"));
    }
}

void MainWindow::update_sidebar_texts() {
    const NavSections sections = {
        {tr_("sidebar_section_main"),
         {{tr_("tab_onboard"), "onboard"},
          {tr_("tab_channels"), "channels"},
          {tr_("tab_llamacpp"), "llamacpp"},
          {tr_("tab_model_switch"), "model_switch"}}},
        {tr_("sidebar_section_data"),
         {{tr_("tab_instances"), "instances"},
          {tr_("tab_instance_env"), "env_vars"},
          {tr_("tab_dependencies"), "dependencies"},
          {tr_("tab_backups"), "backups"}}},
        {tr_("sidebar_section_advanced"),
         {{tr_("tab_logs"), "logs"}, {tr_("tab_plugins"), "plugins"}, {tr_("tab_advanced"), "advanced"}}},
    };
    sidebar_->update_ui_texts(sections);
}

void MainWindow::toggle_sidebar() {
    sidebar_collapsed_ = !sidebar_collapsed_;
    const int width = sidebar_collapsed_ ? 0 : kSidebarWidth;
    sidebar_->setMinimumWidth(width);
    sidebar_->setMaximumWidth(width);
    sidebar_->set_collapsed(sidebar_collapsed_);
    sidebar_toggle_->setText(sidebar_collapsed_ ? QStringLiteral("\u25B6") : QStringLiteral("\u2630"));
}

void MainWindow::toggle_theme_mode() {
    const QString mode = theme_manager().current_mode();
    QString next = ThemeManager::MODE_LIGHT;
    if (mode == ThemeManager::MODE_LIGHT) next = ThemeManager::MODE_DARK;
    else if (mode == ThemeManager::MODE_DARK) next = ThemeManager::MODE_SYSTEM;
    theme_manager().set_mode(next);
}

void MainWindow::on_theme_mode_changed(const QString&) { update_theme_button_text(); }

void MainWindow::update_theme_button_text() {
    const QString mode = theme_manager().current_mode();
    QString mode_text = tr_("opt_theme_system");
    if (mode == ThemeManager::MODE_LIGHT) mode_text = tr_("opt_theme_light");
    else if (mode == ThemeManager::MODE_DARK) mode_text = tr_("opt_theme_dark");
    theme_button_->setText(tr_("btn_theme_mode", {{"mode", mode_text}}));
}

void MainWindow::setup_tray() {
    if (!tray_available()) return;
    tray_icon_ = new QSystemTrayIcon(this);
    QIcon icon = windowIcon();
    if (icon.isNull()) {
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
        setWindowIcon(icon);
    }
    tray_icon_->setIcon(icon);
    tray_icon_->setToolTip(tr_("app_title"));

    tray_menu_ = new QMenu(this);
    show_action_ = tray_menu_->addAction(tr_("tray_show_window"));
    tray_menu_->addSeparator();
    quit_action_ = tray_menu_->addAction(tr_("tray_quit"));
    tray_icon_->setContextMenu(tray_menu_);

    connect(tray_icon_, &QSystemTrayIcon::activated, this, &MainWindow::on_tray_activated);
    connect(show_action_, &QAction::triggered, this, &MainWindow::show_from_tray);
    connect(quit_action_, &QAction::triggered, this, &MainWindow::quit_from_tray);
    tray_icon_->show();
}

void MainWindow::on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) show_from_tray();
}

void MainWindow::show_from_tray() {
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::quit_from_tray() {
    force_quit_ = true;
    QCoreApplication::quit();
}

bool MainWindow::tray_in_use() const {
    return Config::get_bool("minimize_to_tray", false) && tray_icon_ != nullptr && tray_icon_->isVisible();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_in_use())
        QTimer::singleShot(0, this, &QWidget::hide);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (force_quit_) {
        shutdown();
        event->accept();
        return;
    }
    if (tray_in_use()) {
        hide();
        event->ignore();
        return;
    }
    shutdown();
    QMainWindow::closeEvent(event);
}

void MainWindow::shutdown() {
    if (shutting_down_) return;
    shutting_down_ = true;
    if (startup_tasks_ != nullptr) startup_tasks_->end_update_check();
    for (const QString& name : kPanelOrder) {
        Panel* p = panel(name);
        if (p == nullptr) continue;
        try {
            p->shutdown();
        } catch (...) {
            // One panel's failure must not keep the others running.
        }
    }
    try {
        ProcessManager::stop_all_instances();
    } catch (...) {
        // Stopping goes on for the other gateways; nothing is left to do for this one.
    }
    if (tray_icon_ != nullptr) tray_icon_->hide();
}

}  // namespace vintrell
