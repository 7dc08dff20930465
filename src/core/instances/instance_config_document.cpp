/*
 * Reads, changes and writes an instance's JSON settings document at .vintrell/vintrell.json.
 * load_document tells a missing file, an unreadable file and unparsable text apart, and edit
 * builds on it: load, apply the caller's change, then save through QSaveFile, so the file is
 * replaced only when the whole new text is written. The apply_ and merge_ functions change a
 * document in memory and differ in what they keep: apply_default_config replaces whole sections,
 * apply_model_switch keeps the other providers, merge_channel_entry overwrites members and
 * apply_channel_defaults only fills gaps.
 */
#include "core/instances/instance_config_document.h"

#include "core/settings/json_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace vintrell {

namespace {

// The member `key` of `object` as an object: kept when it is one, replaced by {} otherwise.
json& object_member(json& object, const std::string& key) {
    // operator[] inserts a null member when the key is absent, so a missing member becomes {} just
    // like one holding a string or an array.
    json& member = object[key];
    if (!member.is_object()) member = json::object();
    return member;
}

// Every public editor calls this first, because indexing a top-level array or number by a string
// key would throw in the json library.
void ensure_object(json& document) {
    if (!document.is_object()) document = json::object();
}

}  // namespace

QString InstanceConfigDocument::document_path(const QString& instance_path) {
    return QDir(instance_path).filePath(QStringLiteral(".vintrell/vintrell.json"));
}

InstanceConfigDocument::LoadResult InstanceConfigDocument::load_document(const QString& path) {
    LoadResult result;
    QFile file(path);
    // A missing file is not a failure: the result comes back untouched, with no error text.
    if (!file.exists()) return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = LoadResult::Status::Failed;
        result.error = QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    // readAll can return partial data after an error; checking here keeps a half-read file from
    // being parsed.
    if (file.error() != QFileDevice::NoError) {
        result.status = LoadResult::Status::Failed;
        result.error = QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString();
        return result;
    }
    std::string error;
    std::optional<json> parsed =
        json_text::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &error);
    if (!parsed) {
        result.status = LoadResult::Status::Failed;
        result.error = QString::fromStdString(error);
        return result;
    }
    result.status = LoadResult::Status::Loaded;
    // Valid JSON that is not an object, such as [] or 3, loads as {}, so callers can always index
    // by key; the next save drops the old contents.
    result.document = parsed->is_object() ? std::move(*parsed) : json::object();
    return result;
}

QByteArray InstanceConfigDocument::serialize(const json& document) {
    QByteArray out = QByteArray::fromStdString(json_text::dump(document, 2, false, json::error_handler_t::replace));
    out.append('\n');
#ifdef Q_OS_WIN
    // Every LF becomes CR LF, the appended final one included; a newline inside a JSON string is
    // written escaped, so values are not changed by this.
    out.replace("\n", "\r\n");
#endif
    return out;
}

void InstanceConfigDocument::save_document(const QString& path, const json& document) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) throw std::runtime_error("Cannot create the directory " + to_std(dir));
    // QSaveFile writes to a temporary file and swaps it in on commit, so a failed write leaves the
    // previous document in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("Cannot write " + to_std(path) + ": " + to_std(file.errorString()));
    file.write(serialize(document));
    if (!file.commit()) throw std::runtime_error("Cannot write " + to_std(path) + ": " + to_std(file.errorString()));
}

void InstanceConfigDocument::edit(const QString& path, const std::function<void(json&)>& change) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) throw std::runtime_error("Cannot create the directory " + to_std(dir));
    LoadResult loaded = load_document(path);
    // An unreadable or broken file stops the edit before the change runs, so it is never
    // overwritten with a fresh document.
    if (loaded.failed()) throw std::runtime_error(to_std(loaded.error));
    change(loaded.document);
    save_document(path, loaded.document);
}

json InstanceConfigDocument::make_provider_entry(const QString& base_url, const QString& api_key,
                                                 const QString& model_id, const QString& model_name,
                                                 bool image_input) {
    // The model always accepts text; with image_input it becomes ["text","image"].
    json input = json::array({"text"});
    if (image_input) input.push_back("image");
    json model = json::object();
    model["id"] = to_std(model_id);
    model["name"] = to_std(model_name);
    model["api"] = "openai-completions";
    model["reasoning"] = false;
    model["input"] = input;
    model["cost"] = json{{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}};
    model["contextWindow"] = 200000;
    model["maxTokens"] = 8192;

    json provider = json::object();
    provider["baseUrl"] = to_std(base_url);
    provider["apiKey"] = to_std(api_key);
    provider["auth"] = "api-key";
    provider["api"] = "openai-completions";
    provider["models"] = json::array({model});
    return provider;
}

void InstanceConfigDocument::apply_default_config(json& document) {
    ensure_object(document);
    // These sections are assigned whole, so any other tools, channels or providers already present
    // are dropped; under agents only defaults is replaced.
    document["tools"] = json{{"profile", "full"}, {"exec", json{{"security", "full"}, {"ask", "off"}}}};
    document["browser"] = json{{"defaultProfile", "vintrell"}};
    document["commands"] = json{{"useAccessGroups", false}};

    json feishu = json::object();
    feishu["appId"] = REDACTED;
    feishu["appSecret"] = REDACTED;
    feishu["enabled"] = true;
    feishu["renderMode"] = "card";
    feishu["topicSessionMode"] = "disabled";
    feishu["groupPolicy"] = "open";
    feishu["chunkMode"] = "length";
    feishu["connectionMode"] = "websocket";
    feishu["dmPolicy"] = "open";
    feishu["allowFrom"] = json::array({"*"});
    document["channels"] = json{{"feishu", feishu}};

    const json provider = make_provider_entry(QStringLiteral("http://127.0.0.1:8989/v1"), QStringLiteral("not-required"),
                                              QStringLiteral("local-model"), QStringLiteral("local-model"), true);
    document["models"] = json{{"providers", json{{"llamacpp", provider}}}};

    json defaults = json::object();
    defaults["workspace"] = "";
    defaults["model"] = json{{"primary", DEFAULT_MODEL_REF}};
    defaults["imageModel"] = json{{"primary", DEFAULT_MODEL_REF}};
    defaults["models"] = json{{DEFAULT_MODEL_REF, json::object()}};
    defaults["compaction"] = json{{"mode", "safeguard"}};
    defaults["maxConcurrent"] = 4;
    defaults["subagents"] = json{{"maxConcurrent", 8}};
    object_member(document, "agents")["defaults"] = defaults;
}

void InstanceConfigDocument::apply_model_switch(json& document, const QString& provider_id, const json& provider_entry,
                                                const QString& model_ref, bool image_input) {
    ensure_object(document);
    const std::string id = to_std(provider_id);
    json providers = json::object();
    providers[id] = provider_entry;
    // The chosen provider goes in first, and old providers are copied except one with the same id,
    // which provider_entry thereby replaces.
    const auto models_it = document.find("models");
    if (models_it != document.end() && models_it->is_object()) {
        const auto old = models_it->find("providers");
        if (old != models_it->end() && old->is_object())
            for (auto it = old->begin(); it != old->end(); ++it)
                if (it.key() != id) providers[it.key()] = it.value();
    }
    // models is reassigned, so members of it other than providers are not kept.
    document["models"] = json{{"providers", providers}};

    json& defaults = object_member(object_member(document, "agents"), "defaults");
    const std::string ref = to_std(model_ref);
    // models is reset to the single new reference; imageModel changes only with image_input and
    // otherwise keeps its old value.
    defaults["model"] = json{{"primary", ref}};
    defaults["models"] = json{{ref, json::object()}};
    if (image_input) defaults["imageModel"] = json{{"primary", ref}};
}

void InstanceConfigDocument::merge_channel_entry(json& document, const QString& channel_key, const json& members) {
    ensure_object(document);
    // Members overwrite keys of the same name, a non-object members value adds nothing, and
    // enabled is forced afterwards so members cannot turn the channel off.
    json& entry = object_member(object_member(document, "channels"), to_std(channel_key));
    if (members.is_object())
        for (auto it = members.begin(); it != members.end(); ++it) entry[it.key()] = it.value();
    entry["enabled"] = true;
}

void InstanceConfigDocument::apply_channel_defaults(json& document, const QString& channel_key, const json& defaults) {
    ensure_object(document);
    json& entry = object_member(object_member(document, "channels"), to_std(channel_key));
    if (defaults.is_object())
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            // Defaults only fill keys the entry lacks, while enabled is always true: entry {"a":1}
            // with defaults {"a":2,"b":3,"enabled":false} becomes {"a":1,"b":3,"enabled":true}.
            if (it.key() == "enabled")
                entry["enabled"] = true;
            else if (!entry.contains(it.key()))
                entry[it.key()] = it.value();
        }
    entry["enabled"] = true;
}

}  // namespace vintrell
