/*
 * Keeps the events a client has enabled on the device and lets the client wait for the
 * minidriver's signals on them. EnableEvent finds the item in the header's device event sets and
 * builds one pool block holding the entry, the item's extra data and the client's event data. It
 * lists an EventRecord for that block and has the minidriver's event routine enable it.
 * SignalEvents and SignalEventEntry add to a listed record's count under the device lock, and each
 * successful Wait takes one away. DisableEvent and DisableAllEvents unlist records, call the
 * routine with Enable FALSE, end them to release waiters and free their blocks.
 */
#include "platform/streamclass/device_events.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "platform/kernel/pool.h"
#include "platform/streamclass/class_device.h"
#include "platform/streamclass/client.h"

namespace streamclass::detail {

// ---- one event ----------------------------------------------------------------------------------

void EventRecord::Signal() {
    {
        std::lock_guard lock(mutex_);
        // Once a record has ended it ignores signals, so a signal that arrives after a disable
        // cannot satisfy a later wait.
        if (ended_) {
            return;
        }
        // Signals are counted rather than latched: three Signal calls before any Wait let three
        // Waits return STATUS_SUCCESS without blocking.
        signals_++;
    }
    signalled_.notify_all();
}

NTSTATUS EventRecord::Wait(ULONG timeoutMs) {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wakeups. With a timeout of 0, wait_for only tests it once.
    auto ready = [this] { return signals_ != 0 || ended_; };
    if (timeoutMs == kInfinite) {
        signalled_.wait(lock, ready);
    } else if (!signalled_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return STATUS_TIMEOUT;
    }
    // A signal still pending beats End: if both hold, the wait takes the signal and succeeds. Only
    // an ended record with no signals left reports STATUS_DEVICE_NOT_CONNECTED.
    if (signals_ != 0) {
        signals_--;
        return STATUS_SUCCESS;
    }
    return STATUS_DEVICE_NOT_CONNECTED;
}

void EventRecord::End() {
    {
        std::lock_guard lock(mutex_);
        // ended_ is never reset, so every later Wait that finds no signals returns at once.
        ended_ = true;
    }
    signalled_.notify_all();
}

// ---- the device's events ------------------------------------------------------------------------

namespace {

constexpr ULONG RoundUp8(ULONG value) {
    // Rounds up to a multiple of 8, so the event data behind the extra bytes stays 8-byte aligned.
    // For example, 13 + 7 = 20, and 20 & ~7 = 16; 16 stays 16 and 0 stays 0.
    return (value + 7) & ~ULONG{7};
}

// Passing a null status discards the routine's result, as the disable paths do.
void CallRoutine(const EventRecord& record, PVOID hwDeviceExtension, BOOLEAN enable,
                 NTSTATUS* status) {
    HW_EVENT_DESCRIPTOR descriptor{};
    descriptor.Enable = enable;
    descriptor.EventEntry = record.entry;
    descriptor.EventData = record.entry->EventData;
    descriptor.DeviceExtension = hwDeviceExtension;
    descriptor.EnableEventSetIndex = record.setIndex;
    const NTSTATUS result = record.routine(&descriptor);
    if (status != nullptr) {
        *status = result;
    }
}

}  // namespace

NTSTATUS PortDevice::EnableEvent(const KSEVENT& event, std::shared_ptr<EventRecord>* enabled) {
    DeviceCall call(*this);
    if (!call.Entered()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    const HW_STREAM_HEADER& header = StreamHeader();
    const KSEVENT_SET* set = nullptr;
    ULONG setIndex = 0;
    // The first set whose GUID matches wins. Entries with a null Set are skipped, and the index
    // found becomes EnableEventSetIndex.
    for (ULONG i = 0; header.DeviceEventsArray != nullptr && i < header.NumDevEventArrayEntries;
         i++) {
        if (header.DeviceEventsArray[i].Set != nullptr &&
            *header.DeviceEventsArray[i].Set == event.Set) {
            set = &header.DeviceEventsArray[i];
            setIndex = i;
            break;
        }
    }
    const KSEVENT_ITEM* item = nullptr;
    for (ULONG i = 0; set != nullptr && set->EventItem != nullptr && i < set->EventsCount; i++) {
        if (set->EventItem[i].EventId == event.Id) {
            item = &set->EventItem[i];
            break;
        }
    }
    // An unknown set and an unknown id inside a known set both end here.
    if (item == nullptr) {
        return STATUS_NOT_FOUND;
    }
    if (header.DeviceEventRoutine == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }

    // The entry, the minidriver's extra data right behind it, then the client's event data.
    const ULONG extraBytes = RoundUp8(item->ExtraEntryData);
    const size_t size = sizeof(KSEVENT_ENTRY) + extraBytes + sizeof(KSEVENTDATA);
    auto* block = static_cast<std::uint8_t*>(ExAllocatePool(NonPagedPool, size));
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The block is zeroed so that the minidriver's extra area and the unused entry fields start at
    // zero.
    std::memset(block, 0, size);
    auto* entry = reinterpret_cast<KSEVENT_ENTRY*>(block);
    auto* data = reinterpret_cast<KSEVENTDATA*>(block + sizeof(KSEVENT_ENTRY) + extraBytes);
    data->NotificationType = KSEVENTF_EVENT_HANDLE;
    entry->NotificationType = KSEVENTF_EVENT_HANDLE;
    entry->EventData = data;
    entry->EventSet = set;
    entry->EventItem = item;

    auto record = std::make_shared<EventRecord>(entry, header.DeviceEventRoutine, setIndex,
                                                event.Set, event.Id);
    // The handle field carries the record's address. The record stays alive while it is listed in
    // events_ or held by the caller.
    data->EventHandle.Event = record.get();
    {
        // Listed before the routine runs, so that a signal sent from inside it is not lost.
        std::lock_guard lock(mutex_);
        events_.push_back(record);
    }
    NTSTATUS status = STATUS_SUCCESS;
    CallRoutine(*record, hwDeviceExtension_, TRUE, &status);
    if (!NT_SUCCESS(status)) {
        {
            std::lock_guard lock(mutex_);
            // On failure the record is unlisted, ended so that no wait hangs, and its block is
            // freed; *enabled is left untouched.
            std::erase(events_, record);
        }
        record->End();
        ExFreePool(block);
        return status;
    }
    *enabled = std::move(record);
    return STATUS_SUCCESS;
}

void PortDevice::DisableEvent(const std::shared_ptr<EventRecord>& record) {
    // Once removal has begun, DisableAllEvents takes care of it.
    DeviceCall call(*this);
    if (!call.Entered()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // A count of zero means DisableAllEvents already took the record, so the routine is not
        // called twice and the block is not freed twice.
        if (std::erase(events_, record) == 0) {
            return;
        }
    }
    CallRoutine(*record, hwDeviceExtension_, FALSE, nullptr);
    record->End();
    ExFreePool(record->entry);
}

void PortDevice::DisableAllEvents() {
    std::vector<std::shared_ptr<EventRecord>> events;
    {
        std::lock_guard lock(mutex_);
        // The list is swapped out under the lock, so the routines run without the device lock
        // held.
        events.swap(events_);
    }
    for (const auto& record : events) {
        CallRoutine(*record, hwDeviceExtension_, FALSE, nullptr);
        record->End();
        ExFreePool(record->entry);
    }
}

void PortDevice::SignalEvents(const GUID& set, ULONG id) {
    std::lock_guard lock(mutex_);
    for (const auto& record : events_) {
        // A record the minidriver deleted stays listed until it is disabled, but it no longer
        // receives signals.
        if (!record->deleted && record->set == set && record->id == id) {
            record->Signal();
        }
    }
}

void PortDevice::SignalEventEntry(KSEVENT_ENTRY* entry) {
    std::lock_guard lock(mutex_);
    for (const auto& record : events_) {
        if (!record->deleted && record->entry == entry) {
            record->Signal();
        }
    }
}

// Deletion only marks the record; its block is freed later by DisableEvent or DisableAllEvents.
void PortDevice::DeleteEventEntry(KSEVENT_ENTRY* entry) {
    std::lock_guard lock(mutex_);
    for (const auto& record : events_) {
        if (record->entry == entry) {
            record->deleted = true;
        }
    }
}

}  // namespace streamclass::detail
