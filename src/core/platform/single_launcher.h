#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

namespace vintrell {

// Keeps one launcher per base directory. The first launcher holds a lock file in the base
// directory and listens on a local socket named after it; a second one finds the lock
// taken, asks the first through the socket to show its window, and should exit. A lock
// left by a launcher that crashed names a process that is gone and is taken over.
class SingleLauncher : public QObject {
    Q_OBJECT

public:
    explicit SingleLauncher(const QString& base_dir, QObject* parent = nullptr);
    ~SingleLauncher() override;

    // True when this launcher may run: it holds the lock now (or the lock cannot be used at
    // all, as on a read-only directory, where nothing is coordinated). False when another
    // launcher holds it; that one has been asked to show its window, as far as it answers
    // within a few seconds.
    bool acquire();

    static QString lock_path(const QString& base_dir);   // "<base>/launcher.lock"
    static QString server_name(const QString& base_dir);  // the same for every launcher of a base directory

    static constexpr int CONNECT_TIMEOUT_MS = 3000;

Q_SIGNALS:
    // Another launcher on the same base directory asked for this one's window.
    void activation_requested();

private:
    void listen();

    const QString base_dir_;
    QLockFile lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace vintrell
