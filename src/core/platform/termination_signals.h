#pragma once

#include <QObject>

class QSocketNotifier;

namespace vintrell {

// Turns the requests of the system to end the launcher (SIGTERM from `kill` or a shutdown,
// SIGINT from Ctrl+C in a terminal, SIGHUP at log-out) into a Qt signal on the thread that
// created the object, so that they take the same orderly way out as Quit. The signal
// handler only writes one byte to a pipe; everything else happens in the event loop.
// One object at a time; destroying it restores the default handling. Nothing on Windows.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Whether the handlers are in place.
    bool is_active() const { return notifier_ != nullptr; }

Q_SIGNALS:
    void termination_requested(int signal_number);

private:
    void on_readable();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vintrell
