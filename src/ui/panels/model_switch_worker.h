#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include "ui/worker_thread.h"

#include <utility>

namespace vintrell {

// A provider the model switch offers: the base address of its OpenAI-compatible API, the
// model chosen by default, and whether it needs an API key. The providers that need no
// key are the local servers (Ollama, llama.cpp).
struct ProviderPreset {
    QString id;
    QString base_url;
    QString default_model;
    bool requires_key = true;

    bool is_local() const { return !requires_key; }

    // Every preset, in the order of the provider list.
    static const QList<ProviderPreset>& ONLINE_PROVIDERS();
    // The preset of an id; nullptr for an id outside the table.
    static const ProviderPreset* find(const QString& id);
    // Ids outside the table count as needing a key.
    static bool requires_key_for(const QString& id);
};

// The form's values when the user applies a switch.
struct SwitchRequest {
    QString base_url;
    QString api_key;
    QString model_id;
    QString model_name;
    bool use_vision_input = false;
};

// Points one instance at one model: stops the instance when it runs (and leaves it
// stopped), then rewrites the model area of its configuration document. Every failure
// ends in error_occurred with its description.
class ModelSwitchWorker : public WorkerThread {
    Q_OBJECT

public:
    static constexpr int STOP_POLLS = 30;
    static constexpr int STOP_POLL_INTERVAL_MS = 1000;

    ModelSwitchWorker(const QString& instance_name, const QString& provider_id, const SwitchRequest& request,
                      QObject* parent = nullptr);

    // Edits the instance's document: the provider entry goes first in models.providers,
    // agents.defaults points at provider/model (and its image model too, for image input).
    // A document that fails to load is left untouched. Throws std::runtime_error.
    static void _update_vintrell_config(const QString& instance_name, const QString& provider_id,
                                        const SwitchRequest& request);

Q_SIGNALS:
    void progress(const QString& text);
    void finished_success();
    void error_occurred(const QString& message);

protected:
    void work() override;

private:
    QString instance_name_;
    QString provider_id_;
    SwitchRequest request_;
};

// The model-list request of a provider's API ("<base>/models"), off the GUI thread.
// Answers with the ids of the first LISTED_MODELS models (empty when the list is empty or
// missing), or with the description of what failed.
class ApiTestWorker : public WorkerThread {
    Q_OBJECT

public:
    static constexpr int TIMEOUT_MS = 8000;
    static constexpr int LISTED_MODELS = 20;

    ApiTestWorker(const QString& url, const QList<std::pair<QByteArray, QByteArray>>& headers,
                  QObject* parent = nullptr);

    // The base address without trailing slashes, then "/models".
    static QString models_url(const QString& base_url);
    // The ids of the first LISTED_MODELS entries of the answer's `data` array ("unknown" for
    // an entry without one); empty when `data` is missing, empty or not an array. Throws
    // std::runtime_error for a body that is not a JSON object or an entry that is not one.
    static QStringList parse_model_list(const QByteArray& body);

Q_SIGNALS:
    void models_listed(const QStringList& ids);
    void failed(const QString& message);

protected:
    void work() override;

private:
    QString url_;
    QList<std::pair<QByteArray, QByteArray>> headers_;
};

}  // namespace vintrell
