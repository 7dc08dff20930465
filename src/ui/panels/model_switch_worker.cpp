/*
 * Holds the table of provider presets and the two background tasks behind the model switch.
 * ModelSwitchWorker reports each phase through progress. If the process manager reports the
 * instance running, it stops it and polls until it is not. It then fills blanks in the request
 * from the preset and rewrites the instance's document through InstanceConfigDocument::edit,
 * ending in finished_success or error_occurred. ApiTestWorker fetches the address it was given
 * with the given headers and turns the body into model ids for models_listed, or sends the error
 * text through failed.
 */
#include "ui/panels/model_switch_worker.h"

#include "core/instances/instance_config_document.h"
#include "core/net/http_client.h"
#include "core/processes/process_manager.h"
#include "core/settings/config.h"
#include "ui/i18n.h"

#include <exception>
#include <stdexcept>

namespace vintrell {

// ---------------------------------------------------------------- presets

const QList<ProviderPreset>& ProviderPreset::ONLINE_PROVIDERS() {
    // A function-local static is built once, on the first call, and lives until exit, so the
    // pointers that find hands out stay valid. The entry with an empty address and model leaves
    // both to the user.
    static const QList<ProviderPreset> presets = {
        {"moonshot", "https://api.moonshot.cn/v1", "kimi-k2.5", true},
        {"moonshot_intl", "https://api.moonshot.ai/v1", "kimi-k2.5", true},
        {"deepseek", "https://api.deepseek.com/v1", "deepseek-chat", true},
        {"openai", "https://api.openai.com/v1", "gpt-5.3-codex", true},
        {"gemini", "https://generativelanguage.googleapis.com/v1beta/openai", "gemini-3-flash-preview", true},
        {"grok", "https://api.x.ai/v1", "grok-4-1-fast-non-reasoning", true},
        {"glm_intl", "https://api.z.ai/api/paas", "glm-4.7", true},
        {"glm", "https://open.bigmodel.cn/api/paas/v4", "glm-4.7", true},
        {"aliyun", "https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen3-coder-next", true},
        {"aliyun_coding", "https://coding.dashscope.aliyuncs.com/v1", "qwen3-coder-next", true},
        {"doubao", "https://ark.cn-beijing.volces.com/api/v3", "doubao-seed-2.0-code", true},
        {"doubao_coding", "https://ark.cn-beijing.volces.com/api/coding/v3", "ark-code-latest", true},
        {"ollama", "http://127.0.0.1:11434/v1", "qwen3.5", false},
        {"llamacpp", "http://127.0.0.1:8989/v1", "local-model", false},
        {"custom", "", "", true},
    };
    return presets;
}

// A linear scan of the static list that returns the first match, so a duplicated id would always
// resolve to its earlier entry.
const ProviderPreset* ProviderPreset::find(const QString& id) {
    for (const ProviderPreset& preset : ONLINE_PROVIDERS())
        if (preset.id == id) return &preset;
    return nullptr;
}

bool ProviderPreset::requires_key_for(const QString& id) {
    const ProviderPreset* preset = find(id);
    // A missing preset counts as needing a key, so for an unknown id the key typed in the form is
    // written as it stands.
    return preset == nullptr || preset->requires_key;
}

// ---------------------------------------------------------------- model switch

ModelSwitchWorker::ModelSwitchWorker(const QString& instance_name, const QString& provider_id,
                                     const SwitchRequest& request, QObject* parent)
    : WorkerThread(parent), instance_name_(instance_name), provider_id_(provider_id), request_(request) {}

// Runs on the worker's thread from work(); any exception it throws reaches the catch blocks there.
void ModelSwitchWorker::_update_vintrell_config(const QString& instance_name, const QString& provider_id,
                                                const SwitchRequest& request) {
    const ProviderPreset* preset = ProviderPreset::find(provider_id);
    QString base_url = request.base_url;
    // Blank fields fall back to the preset. For an unknown id there is no preset, so a blank
    // address stays blank.
    if (base_url.isEmpty() && preset != nullptr) base_url = preset->base_url;
    QString model_id = request.model_id;
    if (model_id.isEmpty() && preset != nullptr) model_id = preset->default_model;
    // The name falls back to the model id after that id's own fallback. An empty id and an empty
    // name on a preset whose default model is "m" both become "m".
    const QString model_name = request.model_name.isEmpty() ? model_id : request.model_name;
    // A preset marked as needing no key always gets this placeholder, whatever the key field
    // holds.
    const QString api_key = ProviderPreset::requires_key_for(provider_id) ? request.api_key : QStringLiteral("not-required");

    const json entry = InstanceConfigDocument::make_provider_entry(base_url, api_key, model_id, model_name,
                                                                   request.use_vision_input);
    // For example, provider id "custom" and model "m1" give the reference "custom/m1".
    const QString model_ref = provider_id + QLatin1Char('/') + model_id;
    const QString path = InstanceConfigDocument::document_path(Config::get_instance_path(instance_name));
    InstanceConfigDocument::edit(path, [&](json& document) {
        InstanceConfigDocument::apply_model_switch(document, provider_id, entry, model_ref, request.use_vision_input);
    });
}

void ModelSwitchWorker::work() {
    try {
        Q_EMIT progress(tr_("model_switch_checking_status"));
        // Only the running status triggers a stop; any other status goes straight to the rewrite.
        if (ProcessManager::get_status(instance_name_) == ProcessManager::STATUS_RUNNING) {
            Q_EMIT progress(tr_("model_switch_stopping_instance"));
            ProcessManager::stop_instance(instance_name_);
            bool stopped = false;
            // With STOP_POLLS 30 and a 1000 ms interval there are up to 30 checks with 29 sleeps,
            // and no sleep follows the last check. The wait is therefore about 29 s plus the time
            // the checks take.
            for (int poll = 0; poll < STOP_POLLS; ++poll) {
                if (ProcessManager::get_status(instance_name_) != ProcessManager::STATUS_RUNNING) {
                    stopped = true;
                    break;
                }
                if (poll + 1 < STOP_POLLS) msleep(STOP_POLL_INTERVAL_MS);
            }
            // Throwing here skips the rewrite, so a timed-out stop leaves the document as it was.
            if (!stopped) throw std::runtime_error(to_std(tr_("model_switch_stop_timeout")));
        }
        Q_EMIT progress(tr_("model_switch_updating_config"));
        _update_vintrell_config(instance_name_, provider_id_, request_);
        Q_EMIT finished_success();
    } catch (const std::exception& e) {
        Q_EMIT error_occurred(QString::fromUtf8(e.what()));
    } catch (...) {
        Q_EMIT error_occurred(QStringLiteral("Unknown error"));
    }
}

// ---------------------------------------------------------------- API test

ApiTestWorker::ApiTestWorker(const QString& url, const QList<std::pair<QByteArray, QByteArray>>& headers,
                             QObject* parent)
    : WorkerThread(parent), url_(url), headers_(headers) {}

QString ApiTestWorker::models_url(const QString& base_url) {
    QString base = base_url;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QStringLiteral("/models");
}

QStringList ApiTestWorker::parse_model_list(const QByteArray& body) {
    // With no callback and exceptions turned off, invalid JSON yields a discarded value rather
    // than a throw.
    const json answer = json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (answer.is_discarded()) throw std::runtime_error("The answer is not valid JSON");
    if (!answer.is_object()) throw std::runtime_error("The answer is not a JSON object");
    const auto data = answer.find("data");
    QStringList ids;
    if (data == answer.end() || !data->is_array()) return ids;
    for (const json& model : *data) {
        // The count is checked at the top of the loop. A 25-entry array yields 20 ids, and entries
        // past the cap are never checked for being objects.
        if (ids.size() == LISTED_MODELS) break;
        if (!model.is_object()) throw std::runtime_error("A model entry is not a JSON object");
        const auto id = model.find("id");
        // A missing or null id lists as "unknown". A non-string id lists as its JSON text, so the
        // number 7 becomes "7".
        if (id == model.end() || id->is_null()) ids << QStringLiteral("unknown");
        else if (id->is_string()) ids << from_std(id->get<std::string>());
        else ids << from_std(id->dump());
    }
    return ids;
}

void ApiTestWorker::work() {
    try {
        HttpOptions options;
        options.headers = headers_;
        options.timeout_ms = TIMEOUT_MS;
        options.stall_timeout_ms = 0;
        // The key in the headers is meant for the address in the form, and for no other.
        options.same_origin_redirects_only = true;
        // A throw from the request or from the parse lands in the single catch below. Only
        // std::exception is caught here.
        const QByteArray body = HttpClient::get(url_, options);
        Q_EMIT models_listed(parse_model_list(body));
    } catch (const std::exception& e) {
        Q_EMIT failed(QString::fromUtf8(e.what()));
    }
}

}  // namespace vintrell
