#include "ui/panels/transfer_meter.h"

namespace vintrell {

namespace {

// Less time than this between the oldest and newest sample gives no speed yet.
constexpr qint64 kMinSpanMs = 250;

}  // namespace

void TransferMeter::reset() {
    samples_.clear();
    received_ = -1;
    total_ = -1;
    clock_.invalidate();
}

void TransferMeter::record(qint64 received, qint64 total) {
    if (!clock_.isValid()) clock_.start();
    record(received, total, clock_.elapsed());
}

void TransferMeter::record(qint64 received, qint64 total, qint64 now_ms) {
    if (received < 0) return;
    // A new transfer (the count went back) starts a new history.
    if (received < received_) samples_.clear();
    received_ = received;
    total_ = total > 0 ? total : -1;
    samples_.append({now_ms, received});
    // Keep one sample at or before the window's start, so the window is always covered.
    while (samples_.size() > 2 && now_ms - samples_.at(1).first >= WINDOW_MS) samples_.removeFirst();
}

double TransferMeter::bytes_per_second() const {
    if (samples_.size() < 2) return -1;
    const auto& first = samples_.first();
    const auto& last = samples_.last();
    const qint64 span = last.first - first.first;
    if (span < kMinSpanMs) return -1;
    return double(last.second - first.second) * 1000.0 / double(span);
}

QString TransferMeter::summary() const {
    if (!active()) return {};
    QString text = format_bytes(received_);
    if (total_ > 0) text += QStringLiteral(" / ") + format_bytes(total_);
    const double speed = bytes_per_second();
    if (speed >= 0) text += QStringLiteral(" \u00B7 ") + format_speed(speed);
    return text;
}

QString TransferMeter::format_bytes(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(qMax<qint64>(bytes, 0));
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // Round first, so that 1023.96 KB shows as "1.0 MB" rather than "1024.0 KB".
    while (unit < 3 && value >= 1023.95) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

QString TransferMeter::format_speed(double bytes_per_second) {
    return format_bytes(qint64(bytes_per_second + 0.5)) + QStringLiteral("/s");
}

}  // namespace vintrell
