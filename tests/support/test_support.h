#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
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
// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();
void write_file(const QString& path, const QByteArray& bytes);
// Writes a script and makes it executable (mode 0755).
void make_executable(const QString& path, const QByteArray& content);

// The text of what a call throws, "<no error>" when it returns.
QString error_of(const std::function<void()>& call);

// The work directories of a restore that stand in instance/.
QStringList restore_work_dirs();

// Everything under a directory, by "/"-separated relative path: a file's content, "<dir>"
// for a directory and "-> target" for a symbolic link (not followed). With `with_modes`
// each value ends with " mode 0644" (the permission bits).
QMap<QString, QByteArray> tree_snapshot(const QString& root, bool with_modes = false);

}  // namespace vintrell::test

// Compares two JSON values by their compact text (QCOMPARE cannot take JSON values directly).
#define QCOMPARE_JSON(actual, expected) \
    QCOMPARE(QString::fromStdString(::vintrell::json(actual).dump()), QString::fromStdString(::vintrell::json(expected).dump()))
