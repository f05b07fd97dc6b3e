/*
 * Keeps the master clocks that clients hand to pins in the port's shared table, under generated
 * handles, and answers the minidriver's clock queries from that table. KernelClock measures stream
 * time from the interrupt time that Start records. Registration and lookup take the port mutex,
 * but the clock itself is read after the lock is released.
 */
#include "platform/streamclass/master_clock.h"

#include <utility>

#include "platform/kernel/clock.h"
#include "platform/kernel/fault.h"
#include "platform/streamclass/port_state.h"
#include "platform/streamclass/strmini.h"

namespace streamclass {

LONGLONG KernelClock::StreamTime() {
    // Relaxed ordering is enough because only this one value is read, and no other data is
    // published along with it.
    return static_cast<LONGLONG>(KeQueryInterruptTime()) - start_.load(std::memory_order_relaxed);
}

void KernelClock::Start() {
    start_.store(static_cast<LONGLONG>(KeQueryInterruptTime()), std::memory_order_relaxed);
}

}  // namespace streamclass

namespace streamclass::detail {

HANDLE RegisterMasterClock(std::shared_ptr<KsClock> clock) {
    PortState& port = Port();
    std::lock_guard lock(port.mutex);
    // Handles are never reused, so a stale one is recognised as such.
    auto* handle = reinterpret_cast<HANDLE>((++port.lastClockHandle << 4) | 0xC);
    port.clocks.emplace(handle, std::move(clock));
    return handle;
}

void UnregisterMasterClock(HANDLE handle) {
    if (handle == nullptr) {
        return;
    }
    PortState& port = Port();
    std::lock_guard lock(port.mutex);
    port.clocks.erase(handle);
}

}  // namespace streamclass::detail

void StreamClassQueryMasterClockSync(HANDLE masterClockHandle, HW_TIME_CONTEXT* timeContext) {
    using namespace streamclass::detail;
    // The shared_ptr is copied while the lock is held, so the clock stays alive while StreamTime
    // runs outside the lock, even if UnregisterMasterClock erases the entry in the meantime.
    std::shared_ptr<streamclass::KsClock> clock;
    {
        PortState& port = Port();
        std::lock_guard lock(port.mutex);
        auto found = port.clocks.find(masterClockHandle);
        if (found != port.clocks.end()) {
            clock = found->second;
        }
    }
    // SystemTime is filled on every path, including the unknown-handle path, where Time is 0 and a
    // fault is reported.
    timeContext->SystemTime = KeQueryInterruptTime();
    if (clock == nullptr) {
        timeContext->Time = 0;
        kernel::ReportFault("stream class: master clock query with a handle no client gave");
        return;
    }
    timeContext->Time = static_cast<ULONGLONG>(clock->StreamTime());
}
