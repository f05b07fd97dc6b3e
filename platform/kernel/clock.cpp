/*
 * Emulates the kernel's interrupt and system clocks from the host's steady clock, sped up by an
 * integer scale. Interrupt time counts 100-ns units from 0 at the first use of the shared state. A
 * scale change rebases it first, so the time never jumps. System time is the wall-clock reading
 * taken at that same moment plus interrupt time. Timeouts convert to interrupt-time deadlines, and
 * deadlines convert back to capped host sleeps.
 */
#include "platform/kernel/clock.h"

#include <algorithm>
#include <mutex>

#include "platform/kernel/clock_internal.h"

namespace kernel::clock {
namespace {

using HostClock = std::chrono::steady_clock;

// Between 1601-01-01 and 1970-01-01, in 100-ns units.
constexpr LONGLONG kUnixEpochAsSystemTime = 116444736000000000LL;
constexpr std::chrono::milliseconds kLongestHostSleep{20};

// Built on the first State() call: hostBase, a kernelBase of 0 and systemTimeBase all come from
// that moment.
struct ClockState {
    std::mutex mutex;
    HostClock::time_point hostBase = HostClock::now();
    ULONGLONG kernelBase = 0;  // interrupt time at hostBase
    ULONG scale = 1;
    LONGLONG systemTimeBase =
        kUnixEpochAsSystemTime + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                         .count() /
                                     100;
};

ClockState& State() {
    static ClockState state;
    return state;
}

// At scale 4, 5 ms of host time is 50000 units, times 4 gives 200000 units, or 20 ms of emulated
// time.
ULONGLONG NowLocked(const ClockState& state) {
    auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(HostClock::now() - state.hostBase);
    return state.kernelBase + static_cast<ULONGLONG>(elapsed.count() / 100) * state.scale;
}

}  // namespace

// The current time is folded into kernelBase before the scale changes, so the clock continues from
// where it was. A scale of 0 becomes 1.
void SetTimeScale(ULONG scale) {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    state.kernelBase = NowLocked(state);
    state.hostBase = HostClock::now();
    state.scale = std::max<ULONG>(scale, 1);
}

ULONG TimeScale() {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    return state.scale;
}

// No lock is taken: the base is set when the state is built and is never written again.
LONGLONG SystemTimeBase() {
    return State().systemTimeBase;
}

// A negative timeout is relative (-10000 is 1 ms from now). A non-negative one is an absolute
// system time, mapped onto interrupt time; one already past, including 0, gives deadline 0.
ULONGLONG DeadlineFromTimeout(LONGLONG timeout) {
    const ULONGLONG now = KeQueryInterruptTime();
    if (timeout < 0) {
        return now + static_cast<ULONGLONG>(-timeout);
    }
    const LONGLONG relative = timeout - SystemTimeBase();
    return relative <= 0 ? 0 : static_cast<ULONGLONG>(relative);
}

// With 1 ms left at scale 2, 10000 units × 100 / 2 = 500000 ns, plus 1 µs, gives 501 µs. The 1 µs
// keeps the sleep from ending just short of the deadline, and no result exceeds 20 ms however far
// the deadline is.
std::chrono::nanoseconds HostDelayUntil(ULONGLONG deadline) {
    ClockState& state = State();
    std::lock_guard lock(state.mutex);
    const ULONGLONG now = NowLocked(state);
    if (deadline <= now) {
        return std::chrono::nanoseconds(0);
    }
    const ULONGLONG hostNanos = (deadline - now) * 100 / state.scale;
    return std::min<std::chrono::nanoseconds>(
        std::chrono::nanoseconds(hostNanos) + std::chrono::microseconds(1), kLongestHostSleep);
}

}  // namespace kernel::clock

ULONGLONG KeQueryInterruptTime() {
    auto& state = kernel::clock::State();
    std::lock_guard lock(state.mutex);
    return kernel::clock::NowLocked(state);
}

// Interrupt time was 0 when systemTimeBase was taken, so their sum tracks wall time at the current
// scale.
void KeQuerySystemTime(LARGE_INTEGER* currentTime) {
    currentTime->QuadPart =
        kernel::clock::SystemTimeBase() + static_cast<LONGLONG>(KeQueryInterruptTime());
}
