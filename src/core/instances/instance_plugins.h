#pragma once

#include "core/settings/config.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vintrell::instance_plugins {

// Where an instance keeps the plugins the managed application installs, and what the
// launcher reads from there. A scoped package "@scope/name" lives in the directory
// "@scope/name" of an extension directory.

// One extension directory: its label in lists and its absolute path (links resolved as
// far as the path exists).
struct ExtensionDir {
    QString label;
    QString path;
};

// ".vintrell/extensions" (<instance>/.vintrell/extensions), then "extensions/" (<instance>/extensions).
QList<ExtensionDir> extension_dirs(const QString& instance_path);

// The pieces of a package name split at "/", empty pieces dropped.
QStringList name_pieces(const QString& package_name);

// Whether the package is installed in the instance: in one of the extension directories
// that exists, the path of all its pieces is a directory. With `accept_short_name`, a
// directory named after the last piece in lower case directly inside one also counts.
bool is_installed(const QString& instance_path, const QString& package_name, bool accept_short_name);

// A plugin found in an extension directory: the name shown ("@scope/name" for a scoped
// one) and its directory.
struct Plugin {
    QString name;
    QString path;
};

// The plugins of one existing extension directory, names compared without regard to case:
// every directory that is no scope, and every subdirectory of a scope (a directory whose
// name begins with "@"); a scope without subdirectories is listed by its own name. Files
// are skipped.
QList<Plugin> list_plugins(const QString& extension_dir);

// The channel entry that a channel plugin needs in the configuration document, as
// default members in document order (merged with InstanceConfigDocument's
// apply_channel_defaults). `needs_gateway_token`: the member "gatewayToken" is to be set
// to the instance's gateway token.
struct DefaultChannel {
    QString channel_key;
    json members;
    bool needs_gateway_token = false;
};

// Chosen by the installed name, trimmed and in lower case: "qqbot" or ".../qqbot" gives
// the qqbot entry, "dingtalk-connector" or ".../dingtalk-connector" the dingtalk-connector
// entry; other names have none.
std::optional<DefaultChannel> default_channel_for(const QString& plugin_name);

}  // namespace vintrell::instance_plugins
