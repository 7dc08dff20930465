// Every translation key that the sources look up must exist in every shipped catalogue,
// with the same placeholders, so that a user never sees a bare key or an unfilled text.
#include "core/settings/config.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using vintrell::json;

namespace {

// Returns an empty map when the file cannot be opened, when parsing fails (exceptions are off, so
// a bad document is just not an object) or when the top level is not an object. Members whose
// values are not strings are dropped.
QMap<QString, QString> load_catalogue(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    QMap<QString, QString> out;
    if (!doc.is_object()) return out;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.value().is_string()) out.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
    return out;
}

QSet<QString> placeholders(const QString& text) {
    // Matches {name} but not {{name}}: the look-behind and look-ahead reject doubled braces. For
    // "Hi {name}, {{raw}}" the set is {"name"}.
    static const QRegularExpression re(QStringLiteral("(?<!\\{)\\{([A-Za-z_][A-Za-z0-9_]*)\\}(?!\\})"));
    QSet<QString> out;
    for (auto it = re.globalMatch(text); it.hasNext();) out.insert(it.next().captured(1));
    return out;
}

// Keys passed as string literals to tr_(...), t(...) or tr_text(...).
QMap<QString, QString> keys_used_in_sources() {
    // The key must be a literal starting with a lowercase letter, optionally wrapped in
    // QStringLiteral( or QString( or prefixed by u. For example tr_(QStringLiteral("btn_save")
    // yields btn_save; keys built at run time are not found.
    static const QRegularExpression re(
        QStringLiteral(R"re(\b(?:tr_|t|tr_text)\(\s*(?:QStringLiteral\(|QString\(|u)?"([a-z][a-z0-9_]*)")re"));
    QMap<QString, QString> keys;
    // VINTRELL_SOURCE_DIR is a string macro joined to "/src" at compile time; every .cpp and .h
    // below it is scanned.
    QDirIterator it(QStringLiteral(VINTRELL_SOURCE_DIR "/src"), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        // The value is the source path relative to the source root, kept only for the failure
        // message; a key found in several files keeps the last file seen.
        for (auto m = re.globalMatch(text); m.hasNext();) keys.insert(m.next().captured(1), QDir(VINTRELL_SOURCE_DIR).relativeFilePath(path));
    }
    return keys;
}

}  // namespace

class CatalogueKeysTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void every_used_key_is_translated() {
        const auto en = load_catalogue(QStringLiteral(VINTRELL_SOURCE_DIR "/src/ui/i18n/en.json"));
        const auto zh = load_catalogue(QStringLiteral(VINTRELL_SOURCE_DIR "/src/ui/i18n/zh.json"));
        QVERIFY(!en.isEmpty());
        QVERIFY(!zh.isEmpty());
        const auto used = keys_used_in_sources();
        // A pattern that silently matched nothing would make the test pass with nothing checked,
        // so a minimum count of keys is required.
        QVERIFY2(used.size() > 10, "the key scan found almost nothing; is the pattern still right?");
        QStringList missing;
        for (auto it = used.begin(); it != used.end(); ++it) {
            // A key missing from both catalogues is reported twice, once per language, each with
            // the file that uses it.
            if (!en.contains(it.key())) missing << QStringLiteral("en: %1 (%2)").arg(it.key(), it.value());
            if (!zh.contains(it.key())) missing << QStringLiteral("zh: %1 (%2)").arg(it.key(), it.value());
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
    }

    void catalogues_agree() {
        const auto en = load_catalogue(QStringLiteral(VINTRELL_SOURCE_DIR "/src/ui/i18n/en.json"));
        const auto zh = load_catalogue(QStringLiteral(VINTRELL_SOURCE_DIR "/src/ui/i18n/zh.json"));
        QStringList problems;
        for (auto it = en.begin(); it != en.end(); ++it) {
            if (!zh.contains(it.key())) {
                problems << "missing in zh: " + it.key();
                continue;
            }
            // Placeholders are compared as sets, so order and repeats do not matter, only which
            // names appear.
            if (placeholders(it.value()) != placeholders(zh.value(it.key())))
                problems << "placeholders differ: " + it.key();
        }
        // The second pass finds keys that exist only in the zh catalogue, which the first pass
        // cannot see.
        for (auto it = zh.begin(); it != zh.end(); ++it)
            if (!en.contains(it.key())) problems << "missing in en: " + it.key();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }
};

QTEST_GUILESS_MAIN(CatalogueKeysTest)
#include "test_catalogue_keys.moc"
