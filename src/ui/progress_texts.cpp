/*
 * Turns the install service's fixed English progress messages into catalogue texts.
 * install_progress tries each pattern in turn, and the first one that matches picks the key, with
 * its captures as the fields; a message that no pattern matches becomes a verbatim text. A
 * software id is turned into its display name before it becomes the "name" field, and version_date
 * does the same for the one fixed date word.
 */
#include "ui/progress_texts.h"

#include "core/runtimes/runtime_manager.h"

#include <QRegularExpression>

namespace vintrell::progress_texts {

namespace {

// The display name of a software id; an unknown id stays as it is.
QString software_name(const QString& id) {
    if (id == RuntimeManager::SOFTWARE_NODE) return tr_("runtime_node");
    if (id == RuntimeManager::SOFTWARE_PYTHON) return tr_("runtime_python");
    if (id == RuntimeManager::SOFTWARE_UV) return tr_("runtime_uv");
    if (id == RuntimeManager::SOFTWARE_VINTRELL) return tr_("runtime_vintrell");
    return id;
}

}  // namespace

TrText install_progress(const QString& message) {
    // Each pattern is static, so it is compiled on the first call and reused after that. With \S+,
    // "Preparing node 22.1.0" captures "node" and "22.1.0"; a name or version that contains a
    // space does not match and falls through to the verbatim text.
    static const QRegularExpression preparing(QStringLiteral("^Preparing (\\S+) (\\S+)$"));
    static const QRegularExpression installed(QStringLiteral("^Installed (\\S+) (\\S+)$"));
    static const QRegularExpression already(QStringLiteral("^(\\S+) (\\S+) already installed$"));
    // The file patterns use (.+), so a file name with spaces is captured whole.
    static const QRegularExpression downloading(QStringLiteral("^Downloading (.+)$"));
    static const QRegularExpression extracting(QStringLiteral("^Extracting (.+)$"));
    static const QRegularExpression extracted(QStringLiteral("^Extracted (.+)$"));
    const auto software = [](const QRegularExpressionMatch& m) {
        // Capture 1 goes through software_name, so "node" becomes runtime_node's text; the version
        // is passed on unchanged.
        return Fields{{QStringLiteral("name"), software_name(m.captured(1))}, {QStringLiteral("version"), m.captured(2)}};
    };
    const auto file = [](const QRegularExpressionMatch& m) { return Fields{{QStringLiteral("file"), m.captured(1)}}; };
    // The first match wins; each match object lives only for its own test.
    if (auto m = preparing.match(message); m.hasMatch()) return tr_text("progress_install_preparing", software(m));
    if (auto m = installed.match(message); m.hasMatch()) return tr_text("progress_install_done", software(m));
    if (auto m = already.match(message); m.hasMatch()) return tr_text("progress_install_already", software(m));
    if (auto m = downloading.match(message); m.hasMatch()) return tr_text("progress_install_downloading", file(m));
    if (auto m = extracting.match(message); m.hasMatch()) return tr_text("progress_install_extracting", file(m));
    if (auto m = extracted.match(message); m.hasMatch()) return tr_text("progress_install_extracted", file(m));
    // Not one of the install's texts: shown as it came, whatever the language.
    return tr_text(QStringLiteral("progress_verbatim"), {{QStringLiteral("text"), message}});
}

QString version_date(const QString& date) {
    // Only the exact, case-sensitive "Unknown" is translated; "unknown" or an empty date is
    // returned as it is.
    return date == QLatin1String("Unknown") ? tr_("lbl_date_unknown") : date;
}

}  // namespace vintrell::progress_texts
