// Run by the ThreadSanitizer build only: after a QProcess has run in a process with more than
// one thread (as in every test), two threads write one variable without any order between
// them, and ThreadSanitizer must say so. A run that stays silent here would stay silent about
// every race in the suite (see tsan_clone.cpp).
#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <future>
#include <thread>

namespace {
int unguarded = 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A second thread alive while the child starts.
    std::promise<void> release;
    std::thread bystander([ended = release.get_future()] { ended.wait(); });
    QProcess child;
    child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")});
    const bool ran = child.waitForFinished(30000);
    release.set_value();
    bystander.join();
    if (!ran) {
        std::fprintf(stderr, "the child did not run\n");
        return 2;
    }
    std::thread first([] { ++unguarded; });
    std::thread second([] { ++unguarded; });
    first.join();
    second.join();
    return 0;
}
