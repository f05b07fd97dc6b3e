// Conversions between the kernel clock and the host's clock, shared by the dispatcher's waits and
// the timer queue.
#pragma once

#include <chrono>

#include "platform/kernel/types.h"

namespace kernel::clock {

// Interrupt time at the kernel's start of the system-time epoch (so system time = this +
// interrupt).
LONGLONG SystemTimeBase();

// Converts a wait's time-out (negative relative, positive absolute system time) into the interrupt
// time at which it ends.
ULONGLONG DeadlineFromTimeout(LONGLONG timeout);

// How long to sleep on the host before `deadline` (interrupt time) could be reached at the current
// scale, capped so that a change of scale is noticed soon.
std::chrono::nanoseconds HostDelayUntil(ULONGLONG deadline);

}  // namespace kernel::clock
