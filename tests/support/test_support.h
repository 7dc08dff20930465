#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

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

// A TCP port on 127.0.0.1 that was free when asked.
int free_port();
// The body of a GET of `url`, asking again for up to `wait_ms` while nothing answers (a
// server that is still starting); empty when no answer came.
QByteArray http_get(const QString& url, int wait_ms = 10000);

// True when the process number no longer names a child of ours (reaped, no zombie left).
// POSIX only.
bool is_reaped(qint64 pid);

// Runs chattr with one flag ("+i" pins a file even against root); false when the file
// system or the machine cannot do it, so that the test can skip.
bool chattr(const QString& flag, const QString& path);

}  // namespace vintrell::test

// Compares two JSON values by their compact text (QCOMPARE cannot take JSON values directly).
#define QCOMPARE_JSON(actual, expected) \
    QCOMPARE(QString::fromStdString(::vintrell::json(actual).dump()), QString::fromStdString(::vintrell::json(expected).dump()))
