/*
 * Keeps a sliding window of end times: stale ones drop out before each new end is counted, and an
 * emptied window restarts the doubling.
 */
#include "core/processes/restart_backoff.h"

#include <algorithm>

namespace vintrell {

std::optional<int> RestartBackoff::on_exit(qint64 now_ms) {
    recent_.removeIf([now_ms](qint64 at) { return now_ms - at >= WINDOW_MS; });
    if (recent_.isEmpty()) consecutive_ = 0;
    recent_.append(now_ms);
    ++consecutive_;
    if (recent_.size() >= MAX_FAILURES) return std::nullopt;
    // Doubling stops well before the shift could overflow.
    const int doublings = std::min(consecutive_ - 1, 16);
    // The third end in a row waits 1000 << 2 = 4000 ms; from the seventh on, the cap of 60000 ms
    // holds.
    return static_cast<int>(std::min<qint64>(qint64(FIRST_DELAY_MS) << doublings, MAX_DELAY_MS));
}

void RestartBackoff::reset() {
    recent_.clear();
    consecutive_ = 0;
}

}  // namespace vintrell
