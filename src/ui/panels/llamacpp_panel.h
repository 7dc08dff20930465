#pragma once

#include "core/settings/config.h"
#include "ui/panel.h"
#include "ui/panels/llamacpp_worker.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace vintrell {

// The local model server: picks a GGUF model from llama/, runs llama.cpp's llama-server on
// it through LlamaCppProcessWorker, shows the server's output and stops it. Once the
// process runs, the panel asks the server's /health address until the model is loaded.
class LlamaCppTab : public Panel {
    Q_OBJECT

public:
    // `main_window` is the hosting window; the panel does not use it beyond being shown in it.
    explicit LlamaCppTab(QWidget* main_window = nullptr);
    ~LlamaCppTab() override;

    void update_ui_texts() override;
    void shutdown() override;

    enum class ServerState { Stopped, Loading, Running };

    static constexpr int MAX_OUTPUT_LINES = 5000;
    static constexpr int HEALTH_INTERVAL_MS = 500;
    static constexpr int HEALTH_LIMIT_MS = 60000;
    static constexpr int SHUTDOWN_WAIT_MS = 3000;

    // The path a model or projector text stands for: relative texts inside the model
    // directory, absolute ones unchanged, blank ones nothing (empty).
    static QString resolve_model_text(const QString& text);

    // Widgets and state, for tests.
    QComboBox* model_combo() const { return model_combo_; }
    QComboBox* mmproj_combo() const { return mmproj_combo_; }
    QSpinBox* port_spin() const { return port_spin_; }
    QSpinBox* gpu_layers_spin() const { return gpu_spin_; }
    QLineEdit* api_address() const { return api_address_; }
    QPlainTextEdit* extra_params_edit() const { return extra_params_; }
    QPushButton* start_button() const { return btn_start_; }
    QPushButton* stop_button() const { return btn_stop_; }
    QLabel* status_value() const { return status_value_; }
    QPlainTextEdit* output_box() const { return output_; }
    LlamaCppProcessWorker* worker() const { return worker_; }
    ServerState server_state() const { return state_; }
    bool is_running() const { return state_ != ServerState::Stopped; }

public Q_SLOTS:
    void refresh_model_list();
    void browse_model();
    void browse_mmproj();
    void open_model_dir();
    void start_server();
    void stop_server();
    void load_config();

private:
    void build_widgets();
    void update_api_address();
    void set_state(ServerState state);
    void append_output(const QString& line);
    void save_config(const json& config);
    json current_config() const;

    void on_process_started();
    void on_process_stopped();
    void on_error(const QString& message);
    void poll_health();
    void end_health_polling();
    void release_worker();

    QWidget* main_window_;
    QGroupBox* model_group_ = nullptr;
    QGroupBox* runtime_group_ = nullptr;
    QLabel* model_label_ = nullptr;
    QComboBox* model_combo_ = nullptr;
    QPushButton* btn_browse_model_ = nullptr;
    QLabel* mmproj_label_ = nullptr;
    QComboBox* mmproj_combo_ = nullptr;
    QPushButton* btn_browse_mmproj_ = nullptr;
    QPushButton* btn_refresh_ = nullptr;
    QPushButton* btn_open_dir_ = nullptr;
    QLabel* port_label_ = nullptr;
    QSpinBox* port_spin_ = nullptr;
    QLabel* gpu_label_ = nullptr;
    QSpinBox* gpu_spin_ = nullptr;
    QLabel* api_label_ = nullptr;
    QLineEdit* api_address_ = nullptr;
    QLabel* extra_desc_ = nullptr;
    QPlainTextEdit* extra_params_ = nullptr;
    QPushButton* btn_start_ = nullptr;
    QPushButton* btn_stop_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* status_value_ = nullptr;
    QLabel* output_label_ = nullptr;
    QPlainTextEdit* output_ = nullptr;

    QPointer<LlamaCppProcessWorker> worker_;
    ServerState state_ = ServerState::Stopped;
    json pending_config_;  // what the fields held when Start was pressed, saved once the server runs

    QNetworkAccessManager* network_ = nullptr;
    QTimer* health_timer_ = nullptr;
    QPointer<QNetworkReply> health_reply_;
    QElapsedTimer health_clock_;
    int health_port_ = 0;
};

}  // namespace vintrell
