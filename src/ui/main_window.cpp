#include "ui/main_window.h"

#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "ui/deferred_page.h"
#include "ui/dialogs.h"
#include "ui/focus_order.h"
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
#include "ui/qt_translations.h"
#include "ui/sidebar_nav.h"
#include "ui/startup_tasks.h"
#include "ui/theme_manager.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vintrell {

std::function<bool()> MainWindow::tray_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

namespace {

// Order in which panels receive new texts and the shutdown call.
const QStringList kPanelOrder = {"onboard", "instances", "dependencies", "backups", "logs", "plugins",
                                 "env_vars", "channels", "llamacpp", "model_switch", "advanced"};

// Order in which the waiting pages are built: the advanced panel before the model panels,
// although its page comes last.
const QStringList kBuildOrder = {"instances", "dependencies", "backups", "logs", "plugins", "env_vars",
                                 "channels", "advanced", "llamacpp", "model_switch"};

// A window that draws no frame (one never shown) starts what waits for its first frame
// after this long all the same.
constexpr int kUndrawnStartMs = 1000;

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(Config::APP_NAME);
    fit_to_screen();
    Config::ensure_dirs();

    build_widgets();
    build_panels();

    connect(&i18n(), &I18nManager::language_changed, this, &MainWindow::on_language_changed);
    connect(&theme_manager(), &ThemeManager::theme_mode_changed, this, &MainWindow::on_theme_mode_changed);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MainWindow::shutdown);

    // Also builds the sidebar's sections.
    update_ui_texts();
    // The onboarding page opens first, marked in the sidebar.
    switch_to_panel(QStringLiteral("onboard"));

    // A settings file that could not be read is moved aside when the settings are next
    // written, from whatever thread: the user hears of it once, here.
    Config::set_kept_aside_handler([this](const QString& kept_path) {
        QMetaObject::invokeMethod(this, [this, kept_path] { warn_settings_reset(kept_path); }, Qt::QueuedConnection);
    });

    // The start-up tasks and the other pages wait for the first frame (see event()).
    startup_tasks_ = new StartupTasks(this);
    QTimer::singleShot(kUndrawnStartMs, this, &MainWindow::start_after_first_frame);
}

MainWindow::~MainWindow() { Config::set_kept_aside_handler({}); }

void MainWindow::warn_settings_reset(const QString& kept_path) {
    Dialogs::warning(this, tr_("title_warning"),
                     tr_("msg_settings_file_reset", {{QStringLiteral("path"), QDir::toNativeSeparators(kept_path)}}));
}

QSize MainWindow::fitted_size(const QSize& wanted, const QSize& available) {
    const QSize room = (available - FRAME_ALLOWANCE).expandedTo(QSize(1, 1));
    return wanted.boundedTo(room);
}

void MainWindow::fit_to_screen() {
    // At a large scale factor a screen may be smaller than the window would like to be: the
    // window then opens as large as the screen allows and can still be made smaller.
    QSize available = PREFERRED_SIZE + FRAME_ALLOWANCE;
    QRect area;
    if (const QScreen* shown_on = screen()) {
        area = shown_on->availableGeometry();
        available = area.size();
    }
    setMinimumSize(fitted_size(MINIMUM_SIZE, available));
    resize(fitted_size(PREFERRED_SIZE, available));
    if (area.isValid()) {
        const QSize outer = size() + FRAME_ALLOWANCE;
        move(area.left() + std::max(0, (area.width() - outer.width()) / 2),
             area.top() + std::max(0, (area.height() - outer.height()) / 2));
    }
}

bool MainWindow::focusNextPrevChild(bool next) {
    return focus_order::move_focus(centralWidget(), next) || QMainWindow::focusNextPrevChild(next);
}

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
    // Pages other than the first fill themselves when first shown (see deferred_page.h).
    const deferred_page::Scope deferred;
    // The first page is built now; the others after the first frame, in kBuildOrder, or
    // when something looks them up first.
    auto* onboard = new OnboardPanel(stack_);
    // A page still waiting to be built reads the fresh state when it is.
    connect(onboard, &OnboardPanel::dependencies_ready, this, [this] {
        if (auto* dependencies = qobject_cast<DependencyPanel*>(built_panel(QStringLiteral("dependencies"))))
            dependencies->refresh_all_cards();
    });
    connect(onboard, &OnboardPanel::sample_ready, this, [this] {
        if (auto* instances = qobject_cast<InstancePanel*>(built_panel(QStringLiteral("instances"))))
            instances->refresh_instances();
    });
    connect(onboard, &OnboardPanel::navigate_to_tab, this, &MainWindow::switch_to_tab);
    register_panel(QStringLiteral("onboard"), onboard);
    add_waiting_page(QStringLiteral("instances"), [this]() -> Panel* {
        auto* instances = new InstancePanel;
        // A gateway that ends by itself while the window is hidden in the tray is told there.
        connect(instances, &InstancePanel::gateway_exited, this, [this](const QString& title, const QString& text) {
            if (!isVisible() && tray_icon() != nullptr && tray_icon_->isVisible())
                tray_icon_->showMessage(title, text, QSystemTrayIcon::Warning);
        });
        return instances;
    });
    add_waiting_page(QStringLiteral("dependencies"), [] { return new DependencyPanel; });
    add_waiting_page(QStringLiteral("backups"), [] { return new BackupPanel; });
    add_waiting_page(QStringLiteral("logs"), [] { return new LogPanel; });
    add_waiting_page(QStringLiteral("plugins"), [] { return new PluginPanel; });
    add_waiting_page(QStringLiteral("env_vars"), [] { return new EnvVarPanel; });
    add_waiting_page(QStringLiteral("channels"), [] { return new ChannelConfigPanel; });
    add_waiting_page(QStringLiteral("llamacpp"), [this] { return new LlamaCppTab(this); });
    add_waiting_page(QStringLiteral("model_switch"), [this] { return new ModelSwitchTab(this); });
    add_waiting_page(QStringLiteral("advanced"), [] { return new AdvancedPanel; });
}

void MainWindow::add_waiting_page(const QString& name, std::function<Panel*()> make) {
    panel_map_.append({name, nullptr});
    page_makers_.insert(name, std::move(make));
}

Panel* MainWindow::build_waiting_page(const QString& name) {
    // Taken out first: a page is built once, even if building it looks it up.
    const std::function<Panel*()> make = page_makers_.take(name);
    if (!make) return built_panel(name);
    // A page built late fills itself when first shown, as the ones built at start do.
    const deferred_page::Scope deferred;
    Panel* built = make();
    register_panel(name, built);
    return built;
}

void MainWindow::build_next_waiting_page() {
    if (shutting_down_ || page_makers_.isEmpty()) return;
    QString next = page_makers_.constBegin().key();
    for (const QString& name : kBuildOrder) {
        if (!page_makers_.contains(name)) continue;
        next = name;
        break;
    }
    build_waiting_page(next);
    // One page per turn: the window answers input between them.
    if (!page_makers_.isEmpty()) QTimer::singleShot(0, this, &MainWindow::build_next_waiting_page);
}

void MainWindow::start_after_first_frame() {
    if (first_frame_started_ || shutting_down_) return;
    first_frame_started_ = true;
    Q_EMIT first_frame_done();
    // Qt's own texts (standard buttons, context menus) appear in no first frame.
    qt_translations::apply(i18n().current_lang());
    setup_tray();
    startup_tasks_->schedule();
    QTimer::singleShot(0, this, &MainWindow::build_next_waiting_page);
}

bool MainWindow::event(QEvent* event) {
    // The first paint fills the first frame, which reaches the screen right after it: what
    // waits for the frame starts on the next turn of the event loop.
    if (event->type() == QEvent::Paint && !first_frame_queued_) {
        first_frame_queued_ = true;
        QTimer::singleShot(0, this, &MainWindow::start_after_first_frame);
    }
    return QMainWindow::event(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window shown minimised draws no frame to wait for.
    if (isMinimized() && !first_frame_queued_) {
        first_frame_queued_ = true;
        QTimer::singleShot(0, this, &MainWindow::start_after_first_frame);
    }
}

void MainWindow::register_panel(const QString& name, Panel* panel) {
    // A page that another one uses (to select an instance in it, say) is filled first.
    panel->set_panel_lookup([this](const QString& other) {
        Panel* found = this->panel(other);
        deferred_page::run_now(found);
        return found;
    });
    connect(panel, &Panel::navigate_to_panel, this, &MainWindow::switch_to_panel);
    // A page registered while it waits is not built any more: the new panel takes its place.
    page_makers_.remove(name);
    int stack_index = 0;
    for (auto& [panel_name, registered] : panel_map_) {
        if (panel_name != name) {
            if (registered != nullptr) ++stack_index;
            continue;
        }
        if (registered == nullptr) {
            // The stack keeps the pages in page order.
            registered = panel;
            stack_->insertWidget(stack_index, panel);
            return;
        }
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

const QList<QPair<QString, Panel*>>& MainWindow::panel_map() const {
    // Every waiting page is built first; building one shows nothing new, hence const.
    auto* self = const_cast<MainWindow*>(this);
    for (const QString& name : kBuildOrder)
        if (page_makers_.contains(name)) self->build_waiting_page(name);
    while (!page_makers_.isEmpty()) self->build_waiting_page(page_makers_.constBegin().key());
    return panel_map_;
}

Panel* MainWindow::panel(const QString& name) const {
    if (page_makers_.contains(name)) return const_cast<MainWindow*>(this)->build_waiting_page(name);
    return built_panel(name);
}

Panel* MainWindow::built_panel(const QString& name) const {
    for (const auto& [panel_name, panel] : panel_map_)
        if (panel_name == name) return panel;
    return nullptr;
}

QString MainWindow::current_panel_name() const {
    for (const auto& [panel_name, panel] : panel_map_)
        if (panel != nullptr && panel == stack_->currentWidget()) return panel_name;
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

void MainWindow::on_language_changed(const QString& lang) {
    qt_translations::apply(lang);
    update_ui_texts();
    // A page still waiting takes the language when it is built.
    for (const QString& name : kPanelOrder)
        if (Panel* p = built_panel(name)) p->update_ui_texts();
}

void MainWindow::update_ui_texts() {
    const QString title = tr_("app_title");
    setWindowTitle(title);
    title_label_->setText(title);
    update_theme_button_text();
    language_button_->setText(tr_("lang_switch"));
    update_sidebar_toggle();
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
    update_sidebar_toggle();
}

void MainWindow::update_sidebar_toggle() {
    // The button shows only a symbol: its name says what it does.
    const QString name = sidebar_collapsed_ ? tr_("btn_show_sidebar") : tr_("btn_hide_sidebar");
    sidebar_toggle_->setAccessibleName(name);
    sidebar_toggle_->setToolTip(name);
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

QSystemTrayIcon* MainWindow::tray_icon() const {
    // Putting the icon up changes nothing of the window itself, hence const.
    const_cast<MainWindow*>(this)->setup_tray();
    return tray_icon_;
}

void MainWindow::setup_tray() {
    if (tray_set_up_) return;
    tray_set_up_ = true;
    if (!tray_available()) return;
    tray_icon_ = new QSystemTrayIcon(this);
    QIcon icon = windowIcon();
    if (icon.isNull()) {
        icon = QIcon(QStringLiteral(":/vintrell/logo.png"));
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
    // A window that has shut down keeps its icon out of the tray (see shutdown()).
    if (!shutting_down_) tray_icon_->show();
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
    return Config::get_bool("minimize_to_tray", false) && tray_icon() != nullptr && tray_icon_->isVisible();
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
        Panel* p = built_panel(name);  // a page never built has nothing to end
        if (p == nullptr) continue;
        try {
            p->shutdown();
        } catch (...) {
            // One panel's failure must not keep the others running.
        }
    }
    // The gateways get their stop time together on a thread of their own; meanwhile the
    // window keeps painting (it takes no input any more).
    if (QWidget* central = centralWidget()) central->setEnabled(false);
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread stopper([&] {
        try {
            ProcessManager::stop_all_instances();
        } catch (...) {
            // Stopping goes on for the other gateways; nothing is left to do for this one.
        }
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        ended.notify_all();
    });
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::unique_lock<std::mutex> guard(lock);
        if (ended.wait_for(guard, std::chrono::milliseconds(20), [&] { return done; })) break;
    }
    stopper.join();
    if (tray_icon_ != nullptr) tray_icon_->hide();
}

}  // namespace vintrell
