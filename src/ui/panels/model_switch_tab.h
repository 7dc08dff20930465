#pragma once

#include "ui/panel.h"
#include "ui/panels/model_switch_worker.h"

#include <QPointer>
#include <QProgressDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vintrell {

class CredentialStore;

// Points an instance at an AI model: the user picks an instance and a provider preset,
// adjusts address, key, model id and name, may test the provider's model list, and
// applies. Applying stops the instance when it runs and rewrites the model area of its
// configuration document on a ModelSwitchWorker. The form is remembered per provider in
// the settings, except the API key, which goes to the system's credential store.
class ModelSwitchTab : public Panel {
    Q_OBJECT

public:
    explicit ModelSwitchTab(QWidget* main_window = nullptr);
    ~ModelSwitchTab() override;

    void update_ui_texts() override;
    void shutdown() override;

    static constexpr int SHUTDOWN_WAIT_MS = 3000;

    // The catalogue's name of a provider, or the id itself when the catalogue has none.
    static QString get_provider_display_name(const QString& provider_id);
    // A label style with its named colours lightened on the dark look, where plain blue
    // and green are hard to read.
    static QString label_style(const QString& style);

    // Widgets and tasks, for tests.
    QComboBox* instance_list() const { return instance_combo_; }
    QComboBox* provider_list() const { return provider_combo_; }
    QLabel* current_model_label() const { return current_model_label_; }
    QLabel* provider_type_label() const { return provider_type_label_; }
    QLabel* info_label() const { return info_label_; }
    QLineEdit* base_url_edit() const { return base_url_edit_; }
    QLineEdit* api_key_edit() const { return api_key_edit_; }
    QLineEdit* model_id_edit() const { return model_id_edit_; }
    QLineEdit* model_name_edit() const { return model_name_edit_; }
    QPushButton* show_key_button() const { return show_key_button_; }
    QCheckBox* vision_check() const { return vision_check_; }
    QPushButton* test_button() const { return test_button_; }
    QPushButton* apply_button() const { return apply_button_; }
    QProgressDialog* progress_dialog() const { return progress_dialog_; }
    ModelSwitchWorker* worker() const { return worker_; }
    ApiTestWorker* api_test_worker() const { return api_test_worker_; }
    // Whether the credential store turned out to be unreachable during this session.
    bool key_store_unavailable() const { return key_store_unavailable_; }

public Q_SLOTS:
    void refresh_instance_list();
    void apply_model_switch();
    void test_api();
    void load_saved_config();

Q_SIGNALS:
    // The credential store answered a key read or write (tests wait for it).
    void key_store_answered();

private:
    void build_widgets();
    void apply_texts();
    void rebuild_provider_list();
    void on_provider_changed();
    void on_instance_changed();
    void on_show_key_toggled(bool shown);
    void update_show_key_text();
    void update_test_button_text();
    void set_provider_type(const QString& text, const QString& style);
    void set_info(const QString& text, const QString& style);
    void apply_label_styles();
    void show_info();

    QString selected_instance() const;
    QString selected_provider() const;

    void save_request(const QString& provider_id, const SwitchRequest& request);
    void store_key(const QString& provider_id, const QString& key);
    void on_key_store_unavailable();

    void on_switch_progress(const QString& text);
    void on_switch_success();
    void on_switch_error(const QString& message);
    void finish_switch();

    void on_models_listed(const QStringList& ids);
    void on_api_test_failed(const QString& message);
    void finish_api_test();

    CredentialStore* key_store_ = nullptr;

    QGroupBox* instance_group_ = nullptr;
    QLabel* select_instance_label_ = nullptr;
    QComboBox* instance_combo_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QLabel* current_model_label_ = nullptr;

    QGroupBox* provider_group_ = nullptr;
    QLabel* provider_label_ = nullptr;
    QComboBox* provider_combo_ = nullptr;
    QLabel* provider_type_label_ = nullptr;

    QGroupBox* config_group_ = nullptr;
    QLabel* base_url_label_ = nullptr;
    QLineEdit* base_url_edit_ = nullptr;
    QLabel* api_key_label_ = nullptr;
    QLineEdit* api_key_edit_ = nullptr;
    QPushButton* show_key_button_ = nullptr;
    QLabel* model_id_label_ = nullptr;
    QLineEdit* model_id_edit_ = nullptr;
    QLabel* model_name_label_ = nullptr;
    QLineEdit* model_name_edit_ = nullptr;
    QCheckBox* vision_check_ = nullptr;

    QLabel* info_label_ = nullptr;
    QPushButton* test_button_ = nullptr;
    QPushButton* apply_button_ = nullptr;
    QLabel* warning_label_ = nullptr;

    QString provider_type_style_;
    QString info_text_;  // the provider's information, shown above the store notice
    QString info_style_;
    bool key_store_unavailable_ = false;
    // Counts the user's edits of the key field; a key read that answers after an edit
    // leaves the field alone.
    int key_edits_ = 0;

    QPointer<QProgressDialog> progress_dialog_;
    QPointer<ModelSwitchWorker> worker_;
    QPointer<ApiTestWorker> api_test_worker_;
    bool shut_down_ = false;
};

}  // namespace vintrell
