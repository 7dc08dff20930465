#pragma once

class QWidget;

namespace vintrell {

// For start-up benchmarks (bench/start_ratio.cpp): when the environment variable
// VINTRELL_FIRST_FRAME_PROBE is set, prints "first_frame" on standard output once `window`
// has drawn its first frame, and quits the application. Without the variable it does nothing.
void watch_first_frame(QWidget* window);

}  // namespace vintrell
