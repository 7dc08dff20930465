#pragma once

#include "ui/panel.h"
#include "ui/panels/onboard_workers.h"
#include "ui/panels/transfer_meter.h"

#include <QPointer>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vintrell {

// Addresses that the onboarding page opens. Until pages of their own exist, all of them
// lead to the project's home page.
namespace onboard_links {
inline constexpr const char* PROJECT_PAGE = "https://github.com/vintrell/vintrell";
inline constexpr const char* SUPPORT_AFDIAN = "https://github.com/vintrell/vintrell";
inline constexpr const char* SUPPORT_BILIBILI = "https://github.com/vintrell/vintrell";
inline constexpr const char* SUPPORT_KOFI = "https://github.com/vintrell/vintrell";
}  // namespace onboard_links

// The first page a user sees: six steps from nothing to a running sample instance (install
// Node.js and the managed application, create the sample, configure a model and channels,
// start it, open its web UI). The steps are worked out afresh from the disk, the settings
// and the process table at construction, every 2 s and after every action, so that whatever
// is done on other pages shows here too.
class OnboardPanel : public Panel {
    Q_OBJECT

public:
    explicit OnboardPanel(QWidget* parent = nullptr);
    ~OnboardPanel() override;

    static inline const QString SAMPLE_INSTANCE_NAME = QStringLiteral("vintrell");
    static constexpr int SAMPLE_INSTANCE_PORT = 18789;
    static constexpr int REFRESH_INTERVAL_MS = 2000;
    // How long the shutdown waits for a task, and then once more.
    static constexpr int SHUTDOWN_WAIT_MS = 1000;
    static constexpr int SHUTDOWN_EXTRA_WAIT_MS = 500;

    void update_ui_texts() override;
    void shutdown() override;

    // The state of the steps as the last evaluation found it.
    bool dependencies_done() const { return dependencies_done_; }
    bool sample_done() const { return sample_done_; }
    bool start_done() const { return start_done_; }

    QTimer* refresh_timer() const { return refresh_timer_; }
    InstallDependenciesWorker* dep_worker() const { return dep_worker_.data(); }
    CreateSampleWorker* sample_worker() const { return sample_worker_.data(); }

Q_SIGNALS:
    // The dependencies were installed and the user has read the success message.
    void dependencies_ready();
    // The sample instance was created and the user has read the success message.
    void sample_ready();
    // A step asks for another page: "llamacpp", "model_switch" or "channels".
    void navigate_to_tab(const QString& tab_key);

public Q_SLOTS:
    void refresh_status();
    void install_dependencies();
    void create_sample();
    void start_sample_instance();
    void open_sample_webui();
    void open_llamacpp_tab();
    void open_model_switch_tab();
    void open_channel_config_tab();
    // Opens an address in the default browser; says so when the desktop cannot.
    bool open_url(const QString& url);

private:
    // Works the step conditions out afresh, without touching a widget.
    void evaluate();
    void build_widgets();
    QWidget* add_step_row(QLayout* layout, QLabel*& title, const char* title_name);
    void update_fixed_texts();
    void _apply_step_style(QLabel* title, QLabel* status, bool done);
    void set_status_line(const QString& text);

    void on_dep_progress(const QString& text);
    void on_dep_transfer(qint64 received, qint64 total);
    void on_dep_completed();
    void on_dep_error(const QString& message);
    void on_sample_completed();
    void on_sample_error(const QString& message);

    // Waits for a task that the shutdown has asked to stop; one that still runs afterwards
    // ends on its own and deletes itself.
    static void end_at_shutdown(WorkerThread* task);

    QLabel* lbl_title_ = nullptr;
    QLabel* lbl_desc_ = nullptr;
    QPushButton* btn_wiki_ = nullptr;

    QLabel* lbl_step_dep_ = nullptr;
    QLabel* lbl_dep_status_ = nullptr;
    QPushButton* btn_install_deps_ = nullptr;
    QProgressBar* progress_dep_ = nullptr;

    QLabel* lbl_step_sample_ = nullptr;
    QLabel* lbl_sample_status_ = nullptr;
    QPushButton* btn_create_sample_ = nullptr;
    QProgressBar* progress_sample_ = nullptr;

    QLabel* lbl_step_model_ = nullptr;
    QPushButton* btn_open_llamacpp_ = nullptr;
    QPushButton* btn_open_model_switch_ = nullptr;

    QLabel* lbl_step_channel_ = nullptr;
    QPushButton* btn_open_channel_config_ = nullptr;

    QLabel* lbl_step_start_ = nullptr;
    QLabel* lbl_start_status_ = nullptr;
    QPushButton* btn_start_sample_ = nullptr;

    QLabel* lbl_step_webui_ = nullptr;
    QPushButton* btn_open_webui_ = nullptr;

    QLabel* lbl_status_ = nullptr;
    QLabel* lbl_support_ = nullptr;
    QPushButton* btn_afdian_ = nullptr;
    QPushButton* btn_bilibili_ = nullptr;
    QPushButton* btn_kofi_ = nullptr;

    QTimer* refresh_timer_ = nullptr;
    QPointer<InstallDependenciesWorker> dep_worker_;
    QPointer<CreateSampleWorker> sample_worker_;

    // The running dependency task's last step text and its download so far.
    QString dep_progress_text_;
    TransferMeter dep_meter_;

    bool dependencies_done_ = false;
    bool sample_done_ = false;
    bool start_done_ = false;
    bool shut_down_ = false;
};

}  // namespace vintrell
