#pragma once

#include "core/settings/config.h"
#include "ui/i18n.h"
#include "ui/panel.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include "ui/worker_thread.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace vintrell {

class InstanceSelectorRow;

// Stops a running gateway before the channel settings are written, off the GUI thread:
// asks the process manager to stop it, then looks at its status up to POLL_ATTEMPTS
// times, POLL_INTERVAL_MS apart, until it no longer reads "Running".
class ChannelStopWorker : public WorkerThread {
    Q_OBJECT

public:
    explicit ChannelStopWorker(const QString& instance_name, QObject* parent = nullptr);

    QString instance_name() const { return instance_name_; }

    static constexpr int POLL_ATTEMPTS = 30;
    static constexpr int POLL_INTERVAL_MS = 1000;

Q_SIGNALS:
    void stopped();
    void timed_out();
    void failed(const QString& error);

protected:
    void work() override;

private:
    const QString instance_name_;
};

// Credentials of the Discord, Telegram, Feishu, DingTalk and QQ channels of one instance,
// read from and merged into its configuration document. The DingTalk and QQ fields open
// only while their channel plugin is installed in the instance.
class ChannelConfigPanel : public Panel {
    Q_OBJECT

public:
    explicit ChannelConfigPanel(QWidget* parent = nullptr);
    ~ChannelConfigPanel() override;

    static const QString DINGTALK_PLUGIN;     // "@dingtalk-real-ai/dingtalk-connector"
    static const QString QQ_PLUGIN;           // "@morvane/qqbot"
    static const QStringList TELEGRAM_KEYS;   // channel keys of a Telegram entry, tried in order

    void update_ui_texts() override;
    void shutdown() override;

    // Widgets and state, for tests.
    QComboBox* instance_selector() const;
    QPushButton* refresh_button() const;
    QPushButton* save_button() const { return btn_save_; }
    QLabel* status_label() const { return status_label_; }
    QProgressBar* busy_bar() const { return busy_bar_; }
    QWidget* field_container() const { return field_container_; }
    QLabel* dingtalk_hint() const { return dingtalk_hint_; }
    QLabel* qq_hint() const { return qq_hint_; }
    // The fields in form order; each carries its object name (for example "discord_token").
    const QList<QLineEdit*>& fields() const { return fields_; }
    QLineEdit* field(const QString& object_name) const;
    WorkerThread* stop_worker() const { return stop_worker_.data(); }
    bool dingtalk_available() const { return dingtalk_available_; }
    bool qq_available() const { return qq_available_; }
    QString telegram_key() const { return telegram_key_; }

public Q_SLOTS:
    void refresh();
    void save_channel_config();

private:
    // The field values, plugin flags and Telegram key a save writes.
    struct SaveRequest {
        QString instance;
        QStringList values;  // in form order, trimmed
        bool dingtalk = false;
        bool qq = false;
        QString telegram_key;
    };

    void build_widgets();
    void apply_texts();
    void update_enabled_state();
    void load_values();
    void check_plugins();
    void set_status(const QString& key, const Fields& fields = {});
    void set_busy(bool busy);
    void start_stop(const SaveRequest& request);
    void write_document(const SaveRequest& request);
    void report_save_failure(const QString& error);

    InstanceSelectorRow* selector_row_ = nullptr;
    QLabel* status_label_ = nullptr;
    QProgressBar* busy_bar_ = nullptr;
    QWidget* field_container_ = nullptr;
    QList<QLabel*> field_labels_;
    QList<QLineEdit*> fields_;
    QLabel* dingtalk_hint_ = nullptr;
    QLabel* qq_hint_ = nullptr;
    QPushButton* btn_save_ = nullptr;

    QString status_key_;
    Fields status_fields_;
    QString telegram_key_;
    bool dingtalk_available_ = false;
    bool qq_available_ = false;
    QPointer<ChannelStopWorker> stop_worker_;
    bool shut_down_ = false;
};

}  // namespace vintrell
