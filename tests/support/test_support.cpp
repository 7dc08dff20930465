#include "support/test_support.h"

#include "core/settings/config.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <stdexcept>

#ifndef _WIN32
#include <cerrno>
#include <sys/wait.h>
#endif

namespace vintrell::test {

TempBase::TempBase() {
    if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary directory");
    Config::set_base_dir(dir_.path());
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write test file");
    file.write(bytes);
}

int free_port() {
    QTcpServer server;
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
        QTimer::singleShot(qMax<qint64>(deadline.remainingTime(), 1), &loop, &QEventLoop::quit);
        loop.exec();
        const bool answered = reply->isFinished() && reply->error() == QNetworkReply::NoError;
        const QByteArray body = answered ? reply->readAll() : QByteArray();
        reply->abort();
        reply->deleteLater();
        if (answered || deadline.hasExpired()) return body;
        QTest::qWait(200);
    }
}

bool is_reaped(qint64 pid) {
#ifndef _WIN32
    errno = 0;
    return ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) == -1 && errno == ECHILD;
#else
    Q_UNUSED(pid);
    return true;
#endif
}

bool chattr(const QString& flag, const QString& path) {
    QProcess p;
    p.start(QStringLiteral("chattr"), {flag, path});
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace vintrell::test
