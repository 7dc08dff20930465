#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include "core/settings/config.h"

namespace vintrell::test {

// A fresh base directory for one test: the settings store and all storage hang from it.
class TempBase {
public:
    TempBase();
    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
};

QByteArray read_file(const QString& path);
void write_file(const QString& path, const QByteArray& bytes);

// Records what a panel asks the desktop to open: GUI tests hand it to
// QDesktopServices::setUrlHandler with the slot name "open".
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

}  // namespace vintrell::test

// Compares two JSON values by their compact text (QCOMPARE cannot take JSON values directly).
#define QCOMPARE_JSON(actual, expected) \
    QCOMPARE(QString::fromStdString(::vintrell::json(actual).dump()), QString::fromStdString(::vintrell::json(expected).dump()))
