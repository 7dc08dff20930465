/*
 * Loads every .json file in the catalogue directory as a flat map from key to text, named by the
 * file's base name. It picks the start language from the settings, falling back to zh and then en.
 * t() translates a key, falling back to English and then to the key itself, and fills {name}
 * placeholders through format_text. Catalogues are written only in the constructor. The current
 * language is read and written under a mutex. i18n() builds one instance on first use from
 * default_directory().
 */
#include "ui/i18n.h"

#include "core/settings/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <mutex>

namespace vintrell {

namespace {

QString& default_dir_storage() {
    // A function-local static, so set_default_directory works even before i18n() is first called.
    static QString dir;
    return dir;
}

void print_line(const QString& line) {
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

}  // namespace

I18nManager::I18nManager(const QString& catalogue_dir, QObject* parent) : QObject(parent) {
    QDir dir(catalogue_dir);
    if (!dir.exists()) {
        print_line(QStringLiteral("Warning: i18n directory not found at ") + QDir::toNativeSeparators(catalogue_dir));
    } else {
        // Unsorted, so available_ follows the order in which the directory lists the files.
        const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Unsorted);
        for (const QFileInfo& info : files) {
            if (!info.fileName().endsWith(QStringLiteral(".json"))) continue;
            // For example, "zh.json" gives "zh" and "pt.BR.json" gives "pt.BR".
            const QString code = info.completeBaseName();
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly)) {
                print_line(QStringLiteral("Error loading translation for ") + code + QStringLiteral(": ") + file.errorString());
                continue;
            }
            const QByteArray bytes = file.readAll();
            try {
                // A file that fails to parse is reported and skipped; the other files still load.
                const json doc = json::parse(bytes.constBegin(), bytes.constEnd());
                if (!doc.is_object()) throw std::runtime_error("top level is not an object");
                QHash<QString, QString> texts;
                for (auto it = doc.begin(); it != doc.end(); ++it) {
                    // Values that are not strings, such as numbers or nested objects, are dropped
                    // without a message.
                    if (it.value().is_string()) texts.insert(from_std(it.key()), from_std(it.value().get<std::string>()));
                }
                catalogues_.insert(code, texts);
                available_.append(code);
            } catch (const std::exception& e) {
                print_line(QStringLiteral("Error loading translation for ") + code + QStringLiteral(": ") + QString::fromUtf8(e.what()));
            }
        }
    }

    // If neither the configured code nor zh nor en loaded, the configured code is kept and t()
    // returns keys.
    QString lang = Config::get_language();
    if (!available_.contains(lang)) {
        if (available_.contains(QStringLiteral("zh"))) lang = QStringLiteral("zh");
        else if (available_.contains(QStringLiteral("en"))) lang = QStringLiteral("en");
    }
    current_ = lang;
}

QString I18nManager::current_lang() const {
    std::lock_guard locker(lang_lock_);
    return current_;
}

QString I18nManager::lookup(const QString& lang, const QString& key) const {
    const auto catalogue = catalogues_.constFind(lang);
    if (catalogue == catalogues_.constEnd()) return {};
    return catalogue->value(key);
}

// For example, a key missing from "zh" but present in "en" gives the English text; a key missing
// from both gives the key itself.
QString I18nManager::t(const QString& translation_key, const Fields& fields) const {
    const QString lang = current_lang();
    QString text;
    const auto catalogue = catalogues_.constFind(lang);
    if (catalogue != catalogues_.constEnd() && catalogue->contains(translation_key)) {
        text = catalogue->value(translation_key);
    } else {
        const auto english = catalogues_.constFind(QStringLiteral("en"));
        if (english != catalogues_.constEnd() && english->contains(translation_key)) text = english->value(translation_key);
        else text = translation_key;
    }
    // With no fields the text is returned as is, so doubled braces stay doubled.
    if (fields.isEmpty()) return text;
    return format_text(text, fields);
}

// For example, "Hi {name}, {{x}}" with name=Ann gives "Hi Ann, {x}". An unclosed brace, an empty
// or nested name, an unknown name or a lone '}' returns the input unchanged.
QString I18nManager::format_text(const QString& text, const Fields& fields) {
    QString out;
    out.reserve(text.size() + 16);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('{')) {
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('{')) {
                out += QLatin1Char('{');
                ++i;
                continue;
            }
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            if (close < 0) return text;
            const QString name = text.mid(i + 1, close - i - 1);
            if (name.isEmpty() || name.contains(QLatin1Char('{'))) return text;
            bool found = false;
            for (const auto& field : fields) {
                if (field.first == name) {
                    // If a name repeats, the first field wins; QVariant converts its value, so 3
                    // becomes "3".
                    out += field.second.toString();
                    found = true;
                    break;
                }
            }
            if (!found) return text;
            // The loop's ++i then steps past the closing brace.
            i = close;
        } else if (c == QLatin1Char('}')) {
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('}')) {
                out += QLatin1Char('}');
                ++i;
                continue;
            }
            return text;
        } else {
            out += c;
        }
    }
    return out;
}

void I18nManager::set_language(const QString& lang) {
    if (!available_.contains(lang) || lang == current_lang()) return;
    {
        // The lock covers only the write; saving to the settings and emitting the signal happen
        // outside it.
        std::lock_guard locker(lang_lock_);
        current_ = lang;
    }
    Config::set_language(lang);
    Q_EMIT language_changed(lang);
}

void I18nManager::set_default_directory(const QString& dir) { default_dir_storage() = dir; }

QString I18nManager::default_directory() {
    const QString& dir = default_dir_storage();
    if (!dir.isEmpty()) return dir;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/i18n");
}

I18nManager& i18n() {
    // Built on the first call; later calls to set_default_directory do not affect it.
    static I18nManager instance(I18nManager::default_directory());
    return instance;
}

}  // namespace vintrell
