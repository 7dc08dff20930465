#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <string>

#include "core/settings/config.h"

namespace vintrell::test {

// How long a test waits for something that happens on another thread or in another process
// (QTRY_*_WITH_TIMEOUT). A wait ends as soon as the condition holds; only a failing one takes
// this long, so it is set for a slow machine running a sanitized build, not for this one.
inline constexpr int kWaitMs = 30000;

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
// An instance made from the test release, with the given port (a free one for 0), ready
// for its gateway; gives its path.
QString make_release_instance(const QString& name, int port = 0);
// Turns a switch of the test release on in the instance (see release/scripts/switches.mjs).
void set_fixture_switch(const QString& instance, const QString& name, const QByteArray& value);

// Copies a directory tree (files with their permission bits, hidden entries too), creating
// the target with its parents.
void copy_tree(const QString& from, const QString& to);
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

// A descriptor opened without close-on-exec, as the launcher may inherit one from its
// parent: the write end of a pipe, at a number well above the ones in use. Closed again
// when destroyed. (POSIX systems.)
class InheritableDescriptor {
public:
    InheritableDescriptor();
    ~InheritableDescriptor();
    InheritableDescriptor(const InheritableDescriptor&) = delete;
    InheritableDescriptor& operator=(const InheritableDescriptor&) = delete;
    int number() const { return number_; }

private:
    int number_ = -1;
};

// The descriptor numbers open in process `pid`, ascending, as /proc/<pid>/fd lists them;
// empty where there is no such listing.
QList<int> open_descriptors(qint64 pid);

// Runs `work` to its end on a thread of its own that lacks the capabilities letting the
// superuser pass over permission bits (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that a
// test run as root meets the permission failures a user would. False, without running
// `work`, where they cannot be dropped; a caller then skips with that reason. An
// exception of `work` reaches the caller.
bool run_bound_by_permissions(const std::function<void()>& work);

// The permission bits (07777) of an entry itself, links not followed; -1 when it is
// missing. POSIX only.
int file_mode(const QString& path);

// Sets the character-type locale of the process (LC_CTYPE) while it lives, as LC_ALL
// would; ok() is false, with nothing changed, when the system does not have it.
class ScopedCtype {
public:
    explicit ScopedCtype(const char* name);
    ~ScopedCtype();
    ScopedCtype(const ScopedCtype&) = delete;
    ScopedCtype& operator=(const ScopedCtype&) = delete;
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

// QThread::create for tests: `fn` runs on a QThread, so that it sees requestInterruption().
// join_thread waits for it and orders everything `fn` did before the caller's next step in a
// way ThreadSanitizer sees too (QThread::wait synchronises inside Qt, where it cannot look).
QThread* create_thread(std::function<void()> fn);
// False when the thread is still running after `timeout_ms`.
bool join_thread(QThread* thread, int timeout_ms = 30000);

// A TCP port on 127.0.0.1 that was free when asked.
int free_port();
// The body of a GET of `url`, asking again for up to `wait_ms` while nothing answers (a
// server that is still starting); empty when no answer came.
QByteArray http_get(const QString& url, int wait_ms = 10000);

// True when the process number no longer names a child of ours (reaped, no zombie left).
// POSIX only.
bool is_reaped(qint64 pid);

// True while the process runs: it exists and is no zombie (an orphan that has ended may
// linger as one where nobody reaps it). Linux only; false elsewhere.
bool process_running(qint64 pid);

// Runs chattr with one flag ("+i" pins a file even against root); false when the file
// system or the machine cannot do it, so that the test can skip.
bool chattr(const QString& flag, const QString& path);

}  // namespace vintrell::test

// Compares two JSON values by their compact text (QCOMPARE cannot take JSON values directly).
#define QCOMPARE_JSON(actual, expected) \
    QCOMPARE(QString::fromStdString(::vintrell::json(actual).dump()), QString::fromStdString(::vintrell::json(expected).dump()))
