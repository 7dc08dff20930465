#pragma once

#include "core/settings/config.h"

#include <QString>

#include <functional>

namespace vintrell {

// The managed application's configuration document .vintrell/vintrell.json of an instance.
// The one reader and writer every editor uses: members keep their order, members the
// launcher does not know are carried through with every number's text as it was read,
// and a document that fails to load (including one nested deeper than
// json_text::MAX_DEPTH) is never written. Holds no state and no lock.
class InstanceConfigDocument {
public:
    InstanceConfigDocument() = delete;

    static constexpr const char* DEFAULT_MODEL_REF = "llamacpp/local-model";
    static constexpr const char* REDACTED = "__VINTRELL_REDACTED__";

    struct LoadResult {
        enum class Status { Missing, Loaded, Failed };
        Status status = Status::Missing;
        json document = json::object();  // Loaded: the top-level object; otherwise empty
        QString error;                   // Failed: description of the read or parse error

        bool missing() const { return status == Status::Missing; }
        bool loaded() const { return status == Status::Loaded; }
        bool failed() const { return status == Status::Failed; }
    };

    // <instance>/.vintrell/vintrell.json
    static QString document_path(const QString& instance_path);

    // Reads the document; a top level that is not an object gives an empty object.
    // Never creates or changes anything.
    static LoadResult load_document(const QString& path);

    // Writes the whole object (2-space layout, non-ASCII as is, one final line break,
    // platform line ends) through a temporary file that replaces the document only once
    // complete. Creates the parent directory. Throws std::runtime_error with the failure.
    static void save_document(const QString& path, const json& document);

    // The exact bytes save_document writes.
    static QByteArray serialize(const json& document);

    // One read-change-write cycle: creates the .vintrell directory, loads (a missing
    // document is an empty object), calls `change`, saves. A document that fails to load
    // throws std::runtime_error with the error's description and is left untouched.
    static void edit(const QString& path, const std::function<void(json&)>& change);

    // --- Merge rules -------------------------------------------------------------------
    // 1. Default configuration: tools, browser, commands, channels (feishu only), models
    //    (the local llamacpp provider) and agents.defaults, in this order.
    static void apply_default_config(json& document);

    // 2. Model switch: models.providers gets the new provider first, then the other old
    //    providers; agents.defaults gets model, models and (for image input) imageModel.
    static void apply_model_switch(json& document, const QString& provider_id, const json& provider_entry,
                                   const QString& model_ref, bool image_input);

    // 3. Channel save: the given members overwrite or extend the existing entry; enabled
    //    becomes true.
    static void merge_channel_entry(json& document, const QString& channel_key, const json& members);

    // 4. Plugin defaults: default members are added only where absent; enabled becomes true.
    static void apply_channel_defaults(json& document, const QString& channel_key, const json& defaults);

    // A provider entry with its single model entry, members in the document's order.
    static json make_provider_entry(const QString& base_url, const QString& api_key, const QString& model_id,
                                    const QString& model_name, bool image_input);
};

}  // namespace vintrell
