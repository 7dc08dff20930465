#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>

namespace vintrell {

// Follows the bytes of one running download and works out its recent speed,
// so that the progress dialog can show "12.3 MB / 48.0 MB · 5.1 MB/s".
class TransferMeter {
public:
    // Speed is averaged over this much recent time.
    static constexpr qint64 WINDOW_MS = 3000;

    void reset();
    // Records the bytes received so far at `now_ms` (a monotonic clock).
    void record(qint64 received, qint64 total, qint64 now_ms);
    // Same, with the meter's own clock.
    void record(qint64 received, qint64 total);

    bool active() const { return received_ >= 0; }
    qint64 received() const { return received_; }
    qint64 total() const { return total_; }
    // Bytes per second over the recent window; -1 while too little time has passed.
    double bytes_per_second() const;
    // "12.3 MB / 48.0 MB · 5.1 MB/s": what has arrived, of how much and how fast; the total
    // and the speed are left out while unknown. Empty before the first record.
    QString summary() const;

    // "512 B", "12.3 KB", "48.0 MB", "1.2 GB" (units of 1024).
    static QString format_bytes(qint64 bytes);
    // format_bytes followed by "/s".
    static QString format_speed(double bytes_per_second);

private:
    QElapsedTimer clock_;
    QList<QPair<qint64, qint64>> samples_;  // (time in ms, bytes received), oldest first
    qint64 received_ = -1;
    qint64 total_ = -1;
};

}  // namespace vintrell
