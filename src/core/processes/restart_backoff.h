#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

namespace vintrell {

// When to start again a gateway that keeps ending by itself: 1 s after its first end, then
// 2 s, 4 s, … at most 60 s apart; after 5 ends within 10 minutes it gives up, so that a
// gateway that cannot run does not fill its log for ever. The caller gives the time of
// each end (milliseconds of any steady clock), which lets tests drive it.
class RestartBackoff {
public:
    static constexpr int MAX_FAILURES = 5;
    static constexpr qint64 WINDOW_MS = 10 * 60 * 1000;
    static constexpr int FIRST_DELAY_MS = 1000;
    static constexpr int MAX_DELAY_MS = 60 * 1000;

    // Records an end at now_ms: the wait before the next start, or nullopt to give up.
    // A quiet window (no end within WINDOW_MS) starts the series again from 1 s.
    std::optional<int> on_exit(qint64 now_ms);
    // Forgets the series: the user started the gateway or acknowledged its end.
    void reset();
    // Ends within the window as of the last on_exit.
    int recent_failures() const { return static_cast<int>(recent_.size()); }

private:
    QList<qint64> recent_;  // times of the ends within the window
    int consecutive_ = 0;   // ends since the series began; sets the wait
};

}  // namespace vintrell
