// The kernel's one clock. Time is counted in 100-ns units. By default it runs at real speed; a
// test can set a time scale so that long fixed waits (the 5-second URB time-out, sensor start-up
// delays) pass quickly without changing the values the driver asks for: with scale N, a wait of
// T units takes T / N of real time, and the system time advances N times faster.
#pragma once

#include "platform/kernel/types.h"

// Current system time, 100-ns units.
void KeQuerySystemTime(LARGE_INTEGER* currentTime);
// Time since the kernel started, 100-ns units (the same scale as the system time).
ULONGLONG KeQueryInterruptTime();

namespace kernel::clock {

// Sets the speed-up factor (1 = real time). Time already elapsed keeps its value.
void SetTimeScale(ULONG scale);
ULONG TimeScale();

// Restores the time scale it found when it goes out of scope.
class ScopedTimeScale {
  public:
    explicit ScopedTimeScale(ULONG scale) : previous_(TimeScale()) { SetTimeScale(scale); }
    ~ScopedTimeScale() { SetTimeScale(previous_); }
    ScopedTimeScale(const ScopedTimeScale&) = delete;
    ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

  private:
    ULONG previous_;
};

}  // namespace kernel::clock
