/*
 * Helpers shared by the test programs: reading and writing files, base directories and instances
 * laid out through Config, inspection of processes and descriptors through /proc, scopes for
 * locale and dropped permissions, threads ThreadSanitizer can follow, free ports and an HTTP poll.
 * The helpers that build paths with Config (make_release_instance, set_fixture_switch,
 * restore_work_dirs) act on whichever base directory the latest TempBase set. The /proc readers
 * give empty or false results where that listing does not exist.
 */
#include "support/test_support.h"

#include "core/instances/instance_name.h"
#include "core/platform/file_ops.h"
#include "core/settings/config.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <exception>
#include <stdexcept>
#include <thread>

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(Q_OS_UNIX)
#include <unistd.h>
#endif

#ifndef _WIN32
#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace vintrell::test {

// Config's base directory is set for the whole process; it is not put back when this object is
// destroyed and its directory removed.
TempBase::TempBase() {
    if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary directory");
    Config::set_base_dir(dir_.path());
}

// A missing or unreadable file gives the same empty result as an empty file.
QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void write_file(const QString& path, const QByteArray& bytes) {
    // The parent directories are made first; a failure there surfaces as the open failure below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write test file");
    file.write(bytes);
}

#ifdef Q_OS_UNIX
InheritableDescriptor::InheritableDescriptor() {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("cannot create a pipe");
    // dup2 does not carry close-on-exec to the new number, so children inherit 200; whatever
    // descriptor 200 held before is replaced.
    number_ = ::dup2(ends[1], 200);
    ::close(ends[0]);
    ::close(ends[1]);
    // Both pipe ends are already closed here, so a failed dup2 leaves nothing open.
    if (number_ < 0) throw std::runtime_error("cannot place a descriptor at 200");
}

InheritableDescriptor::~InheritableDescriptor() {
    // Only reached for a constructed object, so number_ is normally 200.
    if (number_ >= 0) ::close(number_);
}
#endif

QList<int> open_descriptors(qint64 pid) {
    QList<int> numbers;
    const QStringList names =
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) numbers.append(name.toInt());
    // entryList orders names as text ("10" before "2"), hence the numeric sort.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

int file_mode(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st {};
    // lstat reads the link itself; the 07777 mask keeps permission, setuid, setgid and sticky bits
    // and drops the type, e.g. st_mode 0100644 gives 0644.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
#else
    Q_UNUSED(path);
    return -1;
#endif
}

// The name is copied at once because the string setlocale returns may be overwritten by its next
// call.
ScopedCtype::ScopedCtype(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
}

ScopedCtype::~ScopedCtype() {
    // Nothing is restored when the constructor's change failed, since nothing was changed.
    if (ok_) std::setlocale(LC_CTYPE, saved_.c_str());
}

bool run_bound_by_permissions(const std::function<void()>& work) {
    bool dropped = false;
    std::exception_ptr failure;
    // dropped and failure are written by the thread and read only after join, which orders them.
    std::thread thread([&] {
#ifdef Q_OS_LINUX
        // Capabilities belong to each thread: the raw system call changes this one only,
        // and the thread ends with the work.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        // On failure dropped stays false and work never runs.
        if (::syscall(SYS_capget, &header, data) != 0) return;
        // Only the effective set changes; CAP_TO_INDEX picks the 32-bit word and CAP_TO_MASK the
        // bit, both in word 0 for these two.
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        if (::syscall(SYS_capset, &header, data) != 0) return;
#elif defined(Q_OS_UNIX)
        // Without per-thread capabilities, root cannot be limited, so the work is refused; any
        // other user already lacks the override.
        if (::geteuid() == 0) return;
#endif
        dropped = true;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) std::rethrow_exception(failure);
    return dropped;
}

// Only std::exception and its subclasses are caught; anything else propagates.
QString error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

QStringList restore_work_dirs() {
    QStringList out;
    for (const QString& name : QDir(Config::INSTANCES_DIR()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (is_work_dir_name(name)) out << name;
    return out;
}

void make_executable(const QString& path, const QByteArray& content) {
    write_file(path, content);
    // The bits amount to mode 0755; the result of setPermissions is not checked.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

QMap<QString, QByteArray> tree_snapshot(const QString& root, bool with_modes) {
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray value;
        // The link test comes first because isDir follows links; the iterator does not descend
        // into a linked directory.
        if (info.isSymLink()) value = "-> " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir()) value = "<dir>";
        else value = read_file(info.filePath());
        if (with_modes && !info.isSymLink())
            value += " mode 0" + QByteArray::number(int(QFile::permissions(info.filePath()) & 0x777), 16);
        out.insert(QDir(root).relativeFilePath(info.filePath()), value);
    }
    return out;
}

QString make_release_instance(const QString& name, int port) {
    const QString path = Config::get_instance_path(name);
    file_ops::copy_tree(QStringLiteral(VINTRELL_FIXTURES_DIR "/release"), path);
    // Written after the copy, so any .env.local the fixture brings is replaced; a port of 0 or
    // less takes free_port().
    write_file(path + "/.env.local", "VINTRELL_PORT=" + QByteArray::number(port > 0 ? port : free_port()) + "\n");
    return path;
}

void set_fixture_switch(const QString& instance, const QString& name, const QByteArray& value) {
    write_file(Config::get_instance_path(instance) + "/fixture-switches/" + name, value);
}

namespace {
// Every thread of create_thread adds to it as its last step; join_thread reads it after.
std::atomic<int> finished_threads{0};
}  // namespace

QThread* create_thread(std::function<void()> fn) {
    return QThread::create([fn = std::move(fn)] {
        fn();
        // The release increment after fn pairs with the acquire load in join_thread, giving
        // ThreadSanitizer an ordering it can see; the counter's value is never used.
        finished_threads.fetch_add(1, std::memory_order_release);
    });
}

bool join_thread(QThread* thread, int timeout_ms) {
    // A timed-out wait returns at once, without the acquire load.
    if (!thread->wait(timeout_ms)) return false;
    finished_threads.load(std::memory_order_acquire);
    return true;
}

int free_port() {
    QTcpServer server;
    // Port 0 lets the system choose; the server closes when it goes out of scope, so the port is
    // only free as of this call, and 0 comes back if listen failed.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QByteArray http_get(const QString& url, int wait_ms) {
    const QDeadlineTimer deadline(wait_ms);
    QNetworkAccessManager nam;
    for (;;) {
        QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(url)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Each attempt waits at most the time left, but at least 1 ms.
        QTimer::singleShot(qMax<qint64>(deadline.remainingTime(), 1), &loop, &QEventLoop::quit);
        loop.exec();
        // HTTP error statuses also set an error, so they count as no answer and are retried.
        const bool answered = reply->isFinished() && reply->error() == QNetworkReply::NoError;
        const QByteArray body = answered ? reply->readAll() : QByteArray();
        // abort stops a reply still pending when the timer fired, so it cannot finish after this
        // loop is gone.
        reply->abort();
        reply->deleteLater();
        // After the deadline the body is empty unless this attempt answered.
        if (answered || deadline.hasExpired()) return body;
        QTest::qWait(200);
    }
}

bool is_reaped(qint64 pid) {
#ifndef _WIN32
    errno = 0;
    // A running child gives 0 (false); an ended but unreaped child is reaped by this very call,
    // which returns false, and a second call returns true.
    return ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) == -1 && errno == ECHILD;
#else
    Q_UNUSED(pid);
    return true;
#endif
}

void copy_tree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    // Without QDir::System, special files and broken links are not listed and so not copied;
    // QFile::copy leaves an existing target as it is.
    const QFileInfoList infos = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& info : infos) {
        const QString target = to + QLatin1Char('/') + info.fileName();
        if (info.isDir())
            copy_tree(info.filePath(), target);
        else
            QFile::copy(info.filePath(), target);
    }
}

bool process_running(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    // "<pid> (<name>) <state> ...": the name may hold blanks and parentheses.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size()) return false;
    const char state = text.at(close + 2);
    // 'Z' is a zombie and 'X' a dead process.
    return state != 'Z' && state != 'X';
}

bool chattr(const QString& flag, const QString& path) {
    QProcess p;
    p.start(QStringLiteral("chattr"), {flag, path});
    // A missing chattr fails to start, so waitForFinished returns false.
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace vintrell::test
