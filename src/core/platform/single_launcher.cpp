#include "core/platform/single_launcher.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>

namespace vintrell {

Q_LOGGING_CATEGORY(lc_single, "vintrell.single_launcher")

namespace {

const QByteArray kShowRequest = "show\n";

}  // namespace

SingleLauncher::SingleLauncher(const QString& base_dir, QObject* parent)
    : QObject(parent), base_dir_(QDir(base_dir).absolutePath()), lock_(lock_path(base_dir)) {
    // A lock is stale only when the process it names is gone, never because of its age:
    // a launcher runs for days.
    lock_.setStaleLockTime(0);
}

SingleLauncher::~SingleLauncher() = default;

QString SingleLauncher::lock_path(const QString& base_dir) {
    return QDir(base_dir).absoluteFilePath(QStringLiteral("launcher.lock"));
}

QString SingleLauncher::server_name(const QString& base_dir) {
    // Socket names are short on some systems; a digest of the path is unique enough and
    // the same for every launcher of the directory.
    const QByteArray digest = QCryptographicHash::hash(QDir(base_dir).absolutePath().toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("vintrell-launcher-") + QString::fromLatin1(digest.toHex().left(24));
}

bool SingleLauncher::acquire() {
    if (lock_.tryLock(0)) {
        listen();
        return true;
    }
    if (lock_.error() != QLockFile::LockFailedError) {
        qCWarning(lc_single) << "Cannot use the lock file" << lock_path(base_dir_) << "; not checking for another launcher";
        return true;
    }

    // The holder may still be starting and not listen yet: try for a while.
    const QDeadlineTimer deadline(CONNECT_TIMEOUT_MS);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(server_name(base_dir_));
        if (socket.waitForConnected(500)) {
            socket.write(kShowRequest);
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            qCInfo(lc_single) << "Another launcher runs on" << base_dir_ << "; asked it to show its window";
            return false;
        }
        QThread::msleep(100);
    }
    qCWarning(lc_single) << "Another launcher holds" << lock_path(base_dir_) << "but does not answer";
    return false;
}

void SingleLauncher::listen() {
    const QString name = server_name(base_dir_);
    server_ = new QLocalServer(this);
    // Only this user may ask for the window.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a launcher that crashed; the lock says it is ours now.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        qCWarning(lc_single) << "Cannot listen on" << name << ":" << server_->errorString();
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->readAll().contains('\n')) return;
                qCInfo(lc_single) << "Another launcher was started on this base directory; showing the window";
                Q_EMIT activation_requested();
                socket->disconnectFromServer();
            });
        }
    });
}

}  // namespace vintrell
