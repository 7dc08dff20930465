#pragma once

#include "core/settings/json_text.h"

#include <QString>

#include <string>

namespace vintrell {

// The launcher's settings store (config.json) and its storage layout.
// Every call reads or rewrites the file afresh; nothing is cached.
class Config {
public:
    Config() = delete;

    static const QString APP_NAME;

    // Storage layout. The base directory is the working directory at first use,
    // unless the entry point or a test fixes it with set_base_dir first. The first use
    // prints "Base Dir: <directory>" to standard output.
    static QString BASE_DIR();
    static QString INSTANCES_DIR();
    static QString LOGS_DIR();
    static QString CONFIG_FILE();
    static void set_base_dir(const QString& dir);

    static json get_setting(const std::string& key, const json& default_value = nullptr);
    static void set_setting(const std::string& key, const json& value);

    // Typed reads: a value of another type counts as the default; booleans by their truth value.
    static QString get_string(const std::string& key, const QString& default_value = {});
    static bool get_bool(const std::string& key, bool default_value);

    static QString get_language();
    static void set_language(const QString& lang);

    static void ensure_dirs();
    static QString get_instance_path(const QString& instance_name);
    static QString get_log_file(const QString& instance_name);

    // The exact bytes config.json holds for a top-level value.
    static QByteArray serialize(const json& value);
};

// Truth value of a stored JSON value: null, false, 0 (however written), "" and empty
// containers are false.
bool json_truthy(const json& value);

// UTF-8 conversions between Qt strings and JSON strings.
inline std::string to_std(const QString& s) { return s.toStdString(); }
inline QString from_std(const std::string& s) { return QString::fromStdString(s); }

}  // namespace vintrell
