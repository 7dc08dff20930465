#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <mutex>

namespace vintrell {

// Named placeholder values for I18nManager::t, e.g. {{"name", name}, {"count", 3}}.
using Fields = QList<QPair<QString, QVariant>>;

// Translation catalogues: one JSON file per language in the catalogue directory.
class I18nManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString current_lang READ current_lang NOTIFY language_changed)
    Q_PROPERTY(QStringList available_languages READ available_languages CONSTANT)

public:
    explicit I18nManager(const QString& catalogue_dir, QObject* parent = nullptr);

    QString t(const QString& translation_key, const Fields& fields = {}) const;
    void set_language(const QString& lang);
    QString current_lang() const;
    QStringList available_languages() const { return available_; }

    // Fills {name} placeholders and folds doubled braces; the text unchanged when it cannot be filled.
    static QString format_text(const QString& text, const Fields& fields);

    // Where the shared object looks for its catalogues; call before the first i18n().
    static void set_default_directory(const QString& dir);
    static QString default_directory();

Q_SIGNALS:
    void language_changed(const QString& lang);

private:
    QString lookup(const QString& lang, const QString& key) const;

    QHash<QString, QHash<QString, QString>> catalogues_;
    QStringList available_;
    mutable std::mutex lang_lock_;
    QString current_;
};

// The one catalogue object of the process.
I18nManager& i18n();

// Shorthand for i18n().t(...).
inline QString tr_(const QString& key, const Fields& fields = {}) { return i18n().t(key, fields); }

// A text kept as its key and fields rather than as the words of one language, so that a
// status line can be shown again in the language chosen after it was set.
struct TrText {
    QString key;
    Fields fields = {};
    // The text in the current language; empty for no key.
    QString text() const { return key.isEmpty() ? QString() : i18n().t(key, fields); }
    bool operator==(const TrText&) const = default;
};

// Shorthand for a TrText (the catalogue test finds its keys as it finds those of tr_).
inline TrText tr_text(const QString& key, const Fields& fields = {}) { return {key, fields}; }

}  // namespace vintrell
