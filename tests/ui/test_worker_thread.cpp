// The base of the window's worker threads: a worker asked to delete itself is deleted once,
// on its owner's thread, after its work, whichever comes first, the request or the end of
// the work; what the work wrote is there for the owner to read once it has waited.
#include "ui/worker_thread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QTest>

#include <atomic>

using namespace vintrell;

namespace {

std::atomic<int> destroyed_count{0};

// Writes a result and then holds until it is let go.
class GatedWorker : public WorkerThread {
public:
    QSemaphore go;
    QString result;  // written by the work, read by the owner after waiting
    ~GatedWorker() override {
        wait_for_end();
        result.clear();
        ++destroyed_count;
    }

protected:
    void work() override {
        result = QStringLiteral("done");
        go.acquire();
    }
};

}  // namespace

class WorkerThreadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { destroyed_count = 0; }

    void deleted_once_after_its_work_data() {
        QTest::addColumn<QString>("request");
        QTest::newRow("before the start") << QStringLiteral("before");
        QTest::newRow("while it works") << QStringLiteral("while");
        QTest::newRow("after the work ended") << QStringLiteral("after");
    }
    void deleted_once_after_its_work() {
        QFETCH(QString, request);
        auto* worker = new GatedWorker;
        QPointer<GatedWorker> alive(worker);
        if (request == QLatin1String("before")) worker->delete_when_ended();
        worker->start();
        if (request == QLatin1String("while")) worker->delete_when_ended();
        // Not while it works, however long the owner's event loop runs.
        QTest::qWait(50);
        QVERIFY(alive);
        worker->go.release();
        if (request == QLatin1String("after")) {
            QVERIFY(worker->wait_for_end(10000));
            QCOMPARE(worker->result, QStringLiteral("done"));
            worker->delete_when_ended();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!alive, 10000);
        // Nothing else is pending for it: a second delete would have shown by now.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(destroyed_count.load(), 1);
    }

    void wait_for_end_gives_up_at_its_time() {
        GatedWorker worker;
        worker.start();
        QVERIFY(!worker.wait_for_end(20));
        QVERIFY(worker.isRunning());
        worker.go.release();
        QVERIFY(worker.wait_for_end(10000));
        QCOMPARE(worker.result, QStringLiteral("done"));
        QVERIFY(GatedWorker().wait_for_end(0));  // never started
    }
};

QTEST_GUILESS_MAIN(WorkerThreadTest)
#include "test_worker_thread.moc"
