#pragma once

#include "core/runtimes/runtime_manager.h"
#include "ui/panel.h"
#include "ui/panels/download_worker.h"
#include "ui/panels/release_list_worker.h"
#include "ui/panels/transfer_meter.h"

#include <QList>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace vintrell {

class RuntimeManager;
class SoftwareCard;

// The "dependencies" page: one card per software with its installed and
// downloadable versions, downloads on a worker thread behind a progress
// dialog with a Cancel button (one at a time), the choice of each software's
// default version, and the release list fetched on a worker thread.
class DependencyPanel : public Panel {
    Q_OBJECT

public:
    explicit DependencyPanel(QWidget* parent = nullptr);
    ~DependencyPanel() override;

    void start_download(const QString& software, const QString& version);
    bool is_downloading_version(const QString& software, const QString& version) const;
    void set_default_version(const QString& software, const QString& version);
    void refresh_all_cards(bool force_remote_refresh = false);
    void update_ui_texts() override;
    void shutdown() override;

    void on_download_progress(qint64 current, qint64 total, const QString& message);
    void on_download_stage(const QString& stage);
    void on_download_finished();
    void on_download_error(const QString& error_text);
    // A download that could not reach its server or stopped receiving data.
    void on_download_network_error(const QString& error_text);
    // Asks the running download to stop; it then removes everything it had written.
    void cancel_download();

    // Whether any gateway runs; tests replace it.
    static std::function<bool()> running_instances_probe;

    // Waits when the worker does not stop at once at shutdown.
    static constexpr int STOP_WAIT_MS = 2000;
    static constexpr int END_WAIT_MS = 1000;

    const QList<SoftwareCard*>& cards() const { return cards_; }
    SoftwareCard* card(const QString& software) const;
    QProgressDialog* progress_dialog() const { return progress_dialog_; }
    DownloadWorker* download_worker() const { return download_worker_; }
    // Stage of the last report of the running download.
    QString current_stage() const { return current_stage_; }
    QLabel* last_refresh_label() const { return last_refresh_label_; }
    // Shown while the last fetch of the release list failed, with its reason.
    QLabel* refresh_error_label() const { return refresh_error_label_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    // The running fetch of the release list, or null.
    ReleaseListWorker* release_list_worker() const { return release_worker_; }
    std::shared_ptr<RuntimeManager> runtime_manager() const { return runtime_manager_; }

private:
    void update_last_refresh_label();
    void update_refresh_button();
    void start_release_refresh();
    void on_release_list_fetched(const VersionList& versions);
    void on_release_list_failed(const QString& reason);
    void finish_release_refresh();
    void finish_download();
    QString progress_label(qint64 current, const QString& message) const;

    std::shared_ptr<RuntimeManager> runtime_manager_;
    QPointer<DownloadWorker> download_worker_;
    QPointer<QProgressDialog> progress_dialog_;
    QString current_download_software_;
    QString current_download_version_;
    QString current_stage_;
    bool cancel_requested_ = false;
    TransferMeter meter_;
    QPointer<ReleaseListWorker> release_worker_;
    QString refresh_error_;

    QList<SoftwareCard*> cards_;
    QLabel* last_refresh_label_ = nullptr;
    QLabel* refresh_error_label_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
};

}  // namespace vintrell
