/*
 * Keeps at most one of Qt's translators installed, in a process-wide State that apply, active and
 * set_directory share. apply first removes and deletes the translator in force, then tries the
 * directories in order and keeps the first translator that both loads and installs.
 */
#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QStringList>
#include <QTranslator>

namespace vintrell::qt_translations {

namespace {

struct State {
    // QPointer becomes null when its translator is destroyed, so after the delete in apply,
    // active() reports false unless a new one is installed.
    QPointer<QTranslator> translator;
    QString dir;
};

State& state() {
    static State s;
    return s;
}

// Qt names its catalogues by locale; the launcher's languages are plain codes.
QString locale_name(const QString& lang) {
    // "zh" looks for qtbase_zh_CN; any other code is used as it is, so "de" looks for qtbase_de.
    if (lang == QLatin1String("zh")) return QStringLiteral("zh_CN");
    return lang;
}

QStringList directories() {
    if (!state().dir.isEmpty()) return {state().dir};
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

}  // namespace

bool apply(const QString& lang) {
    State& s = state();
    if (s.translator != nullptr) {
        QCoreApplication::removeTranslator(s.translator);
        delete s.translator;
    }
    // English, or no application object: nothing is installed, and the earlier translator is
    // already gone.
    if (lang == QLatin1String("en") || QCoreApplication::instance() == nullptr) return false;
    // Parented to the application object, so it is destroyed with it if apply never replaces it.
    auto* translator = new QTranslator(QCoreApplication::instance());
    for (const QString& dir : directories()) {
        if (translator->load(QStringLiteral("qtbase_") + locale_name(lang), dir) &&
            QCoreApplication::installTranslator(translator)) {
            s.translator = translator;
            return true;
        }
    }
    // No directory had a catalogue that loaded and installed.
    delete translator;
    return false;
}

bool active() { return state().translator != nullptr; }

void set_directory(const QString& dir) { state().dir = dir; }

}  // namespace vintrell::qt_translations
