/*
 * Finds an instance's two extension directories, tells whether a package is installed in them,
 * lists the plugins of one such directory, and supplies default channel entries for two known
 * channel plugins. Paths are resolved through existing links, so one directory reached by
 * different routes gives the same string. Nothing here writes to disk.
 */
#include "core/instances/instance_plugins.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace vintrell::instance_plugins {

namespace {

// The absolute form of a path with links resolved in the part of it that exists.
QString resolved_path(const QString& path) {
    // Walks up from the absolute path, collecting the missing trailing pieces until an existing
    // ancestor is found. Example: for /a/link/x/y where only /a/link exists, rest becomes [x, y].
    // If even the root is missing (the parent equals the path), the plain cleaned absolute path is
    // returned.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.path();
        if (parent == existing) return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        rest.prepend(info.fileName());
        existing = parent;
    }
    // canonicalFilePath resolves links only for a path that exists, which is why the missing
    // pieces are split off and re-appended afterwards.
    QString out = QFileInfo(existing).canonicalFilePath();
    for (const QString& piece : std::as_const(rest)) out += QLatin1Char('/') + piece;
    return QDir::cleanPath(out);
}

bool is_dir(const QString& path) { return QFileInfo(path).isDir(); }

// The subdirectories of a directory, sorted by name without regard to case.
QFileInfoList subdirectories(const QString& dir) {
    // NoSort followed by a stable case-insensitive sort keeps names that differ only in case in
    // the order the system listed them.
    QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return QString::compare(a.fileName(), b.fileName(), Qt::CaseInsensitive) < 0;
    });
    return entries;
}

}  // namespace

QList<ExtensionDir> extension_dirs(const QString& instance_path) {
    const QDir instance(instance_path);
    return {{QStringLiteral(".vintrell/extensions"), resolved_path(instance.filePath(QStringLiteral(".vintrell/extensions")))},
            {QStringLiteral("extensions/"), resolved_path(instance.filePath(QStringLiteral("extensions")))}};
}

QStringList name_pieces(const QString& package_name) {
    return package_name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool is_installed(const QString& instance_path, const QString& package_name, bool accept_short_name) {
    const QStringList pieces = name_pieces(package_name);
    // A name made only of slashes has no pieces and so is never installed.
    if (pieces.isEmpty()) return false;
    // Re-joining the pieces drops empty ones, so "@s//n/" is checked as "@s/n".
    const QString full = pieces.join(QLatin1Char('/'));
    // Example: "@Scope/MyPlugin" gives "myplugin", which is tried only when accept_short_name is
    // set.
    const QString short_name = pieces.last().toLower();
    for (const ExtensionDir& dir : extension_dirs(instance_path)) {
        // An extension directory that does not exist is skipped rather than treated as an error.
        if (!is_dir(dir.path)) continue;
        if (is_dir(dir.path + QLatin1Char('/') + full)) return true;
        if (accept_short_name && is_dir(dir.path + QLatin1Char('/') + short_name)) return true;
    }
    return false;
}

QList<Plugin> list_plugins(const QString& extension_dir) {
    QList<Plugin> out;
    for (const QFileInfo& entry : subdirectories(extension_dir)) {
        // Any entry not starting with "@" is a plugin in its own right. A scope's subdirectories
        // become "@scope/name", and a scope with none is listed by its own name.
        if (!entry.fileName().startsWith(QLatin1Char('@'))) {
            out.append({entry.fileName(), entry.filePath()});
            continue;
        }
        const QFileInfoList members = subdirectories(entry.filePath());
        if (members.isEmpty()) out.append({entry.fileName(), entry.filePath()});
        for (const QFileInfo& member : members)
            out.append({entry.fileName() + QLatin1Char('/') + member.fileName(), member.filePath()});
    }
    return out;
}

std::optional<DefaultChannel> default_channel_for(const QString& plugin_name) {
    // Example: " @org/QQBot " becomes "@org/qqbot" and matches qqbot through the "/" suffix test,
    // while "myqqbot" matches nothing because no slash precedes the short name.
    const QString name = plugin_name.trimmed().toLower();
    const auto matches = [&name](const QString& short_name) {
        return name == short_name || name.endsWith(QLatin1Char('/') + short_name);
    };
    if (matches(QStringLiteral("qqbot"))) {
        json members = json::object();
        members["enabled"] = true;
        members["appId"] = "Your AppID";
        members["clientSecret"] = "Your AppSecret";
        return DefaultChannel{QStringLiteral("qqbot"), members, false};
    }
    if (matches(QStringLiteral("dingtalk-connector"))) {
        json members = json::object();
        members["enabled"] = true;
        members["clientId"] = "Your client id";
        members["clientSecret"] = "your secret";
        // Left empty here; needs_gateway_token below tells the caller to fill it with the
        // instance's token.
        members["gatewayToken"] = "";
        return DefaultChannel{QStringLiteral("dingtalk-connector"), members, true};
    }
    return std::nullopt;
}

}  // namespace vintrell::instance_plugins
