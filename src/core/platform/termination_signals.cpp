/*
 * Installs handlers for SIGTERM, SIGINT and SIGHUP that each write the signal number as one byte
 * into a process-wide non-blocking pipe. A QSocketNotifier on the read end wakes the creating
 * thread's event loop, and on_readable drains the pipe and emits termination_requested once per
 * byte. The constructor installs nothing while the pipe is already open, and the destructor
 * restores default handling before it closes the pipe. On Windows every member is empty and no
 * handler is installed.
 */
#include "core/platform/termination_signals.h"

#include <QSocketNotifier>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vintrell {

#ifdef _WIN32

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::on_readable() {}

#else

namespace {

constexpr int HANDLED[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe between the handler and the event loop: [0] read by the notifier, [1] written
// by the handler. Both ends non-blocking, so a full pipe never blocks the handler.
int signal_pipe[2] = {-1, -1};

// Runs in signal context, so it only calls write, which may be used there, and puts errno back so
// the interrupted code sees it unchanged. A write that fails, for example on a full pipe, is
// dropped and that signal is lost.
extern "C" void on_signal(int signal_number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (signal_pipe[0] >= 0) {
        qWarning("Termination signals are handled already");
        return;
    }
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Cannot handle termination signals: %s", strerror(errno));
        signal_pipe[0] = signal_pipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::on_readable);

    struct sigaction action {};
    action.sa_handler = &on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : HANDLED) ::sigaction(sig, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    if (notifier_ == nullptr) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int sig : HANDLED) ::sigaction(sig, &action, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(signal_pipe[0]);
    ::close(signal_pipe[1]);
    signal_pipe[0] = signal_pipe[1] = -1;
}

void TerminationSignals::on_readable() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t count = ::read(signal_pipe[0], bytes, sizeof(bytes));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        for (ssize_t i = 0; i < count; ++i) Q_EMIT termination_requested(bytes[i]);
    }
}

#endif

}  // namespace vintrell
