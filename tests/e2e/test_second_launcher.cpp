// Two launcher processes on one base directory: the second brings the first one's window up
// and leaves; a lock left behind by a launcher that was killed does not block the next.
#include "core/platform/single_launcher.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vintrell;

namespace {

const QByteArray kShown = "Another launcher was started on this base directory; showing the window";

}  // namespace

class SecondLauncherTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir base_;
    QString program_;

    // A launcher started from the base directory (its storage hangs from its own directory).
    std::unique_ptr<QProcess> launch() {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program_, {});
        return process;
    }
    // Whether a launcher of the base directory answers on its socket.
    bool answers() {
        QLocalSocket socket;
        socket.connectToServer(SingleLauncher::server_name(base_.path()));
        return socket.waitForConnected(200);
    }
    bool wait_answering(QProcess& owner) {
        if (!owner.waitForStarted(10000)) return false;
        for (int i = 0; i < 300; ++i) {
            if (owner.state() != QProcess::Running) return false;
            if (answers()) return true;
            QTest::qWait(100);
        }
        return false;
    }
    // Starts a second launcher and checks that it leaves at once, having shown `first`'s window.
    void second_one_leaves(QProcess& first) {
        auto second = launch();
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += first.readAllStandardOutput()).contains(kShown) || first.state() != QProcess::Running,
                                 10000);
        QCOMPARE(first.state(), QProcess::Running);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(base_.isValid());
        program_ = base_.filePath(QStringLiteral("vintrell-launcher"));
        QVERIFY(QFile::copy(QStringLiteral(VINTRELL_APP_DIR "/vintrell-launcher"), program_));
        QVERIFY(QFile::setPermissions(program_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // No update check: the test runs without the network.
        vintrell::test::write_file(base_.filePath(QStringLiteral("config.json")), R"({"check_updates": false})");
    }

    void second_launcher_shows_the_first_and_leaves() {
        auto first = launch();
        QVERIFY2(wait_answering(*first), first->readAll().constData());
        QVERIFY(QFile::exists(SingleLauncher::lock_path(base_.path())));
        second_one_leaves(*first);
        first->terminate();
        QVERIFY(first->waitForFinished(20000));
    }

    void lock_of_a_killed_launcher_is_taken_over() {
        auto crashed = launch();
        QVERIFY(wait_answering(*crashed));
        crashed->kill();
        QVERIFY(crashed->waitForFinished(5000));
        QVERIFY(QFile::exists(SingleLauncher::lock_path(base_.path())));

        auto next = launch();
        QVERIFY2(wait_answering(*next), next->readAll().constData());
        second_one_leaves(*next);
        next->terminate();
        QVERIFY(next->waitForFinished(20000));
    }
};

QTEST_GUILESS_MAIN(SecondLauncherTest)
#include "test_second_launcher.moc"
