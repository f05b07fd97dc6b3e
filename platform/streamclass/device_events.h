// Device events: an event a client enabled through the minidriver's event routine, and the
// signals the minidriver sends for it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/streamclass/strmini.h"

namespace streamclass::detail {

class EventRecord {
  public:
    EventRecord(KSEVENT_ENTRY* eventEntry, PHW_EVENT_ROUTINE eventRoutine, ULONG eventSetIndex,
                const GUID& eventSet, ULONG eventId)
        : entry(eventEntry),
          routine(eventRoutine),
          setIndex(eventSetIndex),
          set(eventSet),
          id(eventId) {}

    void Signal();
    // See KsEvent::Wait.
    NTSTATUS Wait(ULONG timeoutMs);
    // No more signals: waiting clients are released with STATUS_DEVICE_NOT_CONNECTED.
    void End();

    KSEVENT_ENTRY* const
        entry;  // pool block: the entry, the minidriver's extra data, the event data
    const PHW_EVENT_ROUTINE routine;
    const ULONG setIndex;
    const GUID set;
    const ULONG id;
    bool deleted = false;  // the minidriver deleted the entry; guarded by the device's lock

  private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    ULONG signals_ = 0;
    bool ended_ = false;
};

}  // namespace streamclass::detail
