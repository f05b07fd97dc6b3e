/*
 * Tracks every stream request block the port builds: AllocateSrb places a HW_STREAM_REQUEST_BLOCK
 * inside an SrbRecord followed by the driver's extension and registers the record; SendSrb marks
 * it outstanding and calls the driver; CompleteSrb finds the block in the outstanding map, checks
 * how it was completed and signals the record's event. All of this state lives in PortState under
 * its one mutex. A waiter that gives up abandons the record, and a later completion runs its
 * cleanup and frees it. Freed records are held back for a while so that a repeated completion is
 * still recognised as one.
 */
#include "platform/streamclass/srb.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/kernel/clock.h"
#include "platform/kernel/fault.h"
#include "platform/streamclass/port.h"
#include "platform/streamclass/port_state.h"

namespace streamclass {

std::chrono::milliseconds CompletionBound() {
    detail::PortState& port = detail::Port();
    std::lock_guard lock(port.mutex);
    return port.completionBound;
}

void SetCompletionBound(std::chrono::milliseconds bound) {
    detail::PortState& port = detail::Port();
    std::lock_guard lock(port.mutex);
    port.completionBound = bound;
}

}  // namespace streamclass

namespace streamclass::detail {

namespace {

// Freed records kept back so that their addresses are not handed out again at once.
constexpr size_t kRetiredRecords = 64;
// Allocation and release must pass the same alignment to the aligned operator new and delete.
constexpr std::align_val_t kRecordAlignment{16};

void ReleaseMemory(SrbRecord* record) {
    ::operator delete(record, kRecordAlignment);
}

// A kernel wait that lasts `realTime` whatever the kernel's time scale.
LARGE_INTEGER RelativeTimeout(std::chrono::milliseconds realTime) {
    // Kernel waits take negative values as relative times in 100 ns units: 500 ms at time scale 1
    // gives -5,000,000, at scale 2 -10,000,000.
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(realTime.count()) * 10'000 *
                       static_cast<LONGLONG>(kernel::clock::TimeScale());
    return timeout;
}

}  // namespace

SrbRecord* AllocateSrb(SrbKind kind, SRB_COMMAND command, PVOID hwDeviceExtension,
                       ULONG extensionSize, HW_STREAM_OBJECT* streamObject) {
    // The driver's extension sits right after the record, which is why record + 1 is its address.
    const size_t size = sizeof(SrbRecord) + extensionSize;
    void* memory = ::operator new(size, kRecordAlignment);
    // Everything, the extension included, is zero before the record is constructed in place.
    std::memset(memory, 0, size);
    auto* record = new (memory) SrbRecord{};
    // A notification event stays signalled once set, so a wait begun after completion returns at
    // once.
    KeInitializeEvent(&record->completed, NotificationEvent, FALSE);
    record->kind = kind;
    record->state = SrbState::Prepared;

    HW_STREAM_REQUEST_BLOCK& srb = record->srb;
    srb.SizeOfThisPacket = sizeof(HW_STREAM_REQUEST_BLOCK);
    srb.Command = command;
    srb.StreamObject = streamObject;
    srb.HwDeviceExtension = hwDeviceExtension;
    srb.SRBExtension = extensionSize != 0 ? static_cast<PVOID>(record + 1) : nullptr;
    if (kind == SrbKind::Stream) {
        srb.Flags = SRB_HW_FLAGS_STREAM_REQUEST;
    }

    PortState& port = Port();
    std::lock_guard lock(port.mutex);
    // known lets CompleteSrb tell a block completed twice from one the port never sent.
    port.known.insert(record);
    return record;
}

void FreeSrb(SrbRecord* record) {
    SrbRecord* expired = nullptr;
    {
        PortState& port = Port();
        std::lock_guard lock(port.mutex);
        // A freed record stays in known while it sits in retired; only the 65th free releases the
        // oldest, outside the lock.
        port.retired.push_back(record);
        if (port.retired.size() > kRetiredRecords) {
            expired = port.retired.front();
            port.retired.pop_front();
            port.known.erase(expired);
        }
    }
    if (expired != nullptr) {
        ReleaseMemory(expired);
    }
}

void SendSrb(SrbRecord* record, void (*entry)(HW_STREAM_REQUEST_BLOCK*)) {
    {
        PortState& port = Port();
        std::lock_guard lock(port.mutex);
        // Marked outstanding before the driver is called, and the call is made outside the lock,
        // so a driver that completes inside entry finds the record and CompleteSrb can take the
        // lock.
        record->state = SrbState::Outstanding;
        port.outstanding.emplace(&record->srb, record);
    }
    entry(&record->srb);
}

bool WaitSrb(SrbRecord* record, std::optional<std::chrono::milliseconds> timeout) {
    LARGE_INTEGER limit{};
    // Without a timeout a null limit is passed, and the wait has no end.
    if (timeout) {
        limit = RelativeTimeout(*timeout);
    }
    if (KeWaitForSingleObject(&record->completed, Executive, KernelMode, FALSE,
                              timeout ? &limit : nullptr) == STATUS_SUCCESS) {
        return true;
    }
    PortState& port = Port();
    std::lock_guard lock(port.mutex);
    // The completion may land between the timed-out wait and this lock, so the state decides.
    return record->state == SrbState::Completed;
}

bool SetCompletionRoutine(SrbRecord* record, void (*routine)(void* context), void* context) {
    PortState& port = Port();
    std::lock_guard lock(port.mutex);
    // After completion the routine would never be called, so false tells the caller it will not
    // be.
    if (record->state == SrbState::Completed) {
        return false;
    }
    record->completionRoutine = routine;
    record->completionContext = context;
    return true;
}

bool AbandonSrb(SrbRecord* record, const std::string& what, LateCleanup cleanup) {
    {
        PortState& port = Port();
        std::lock_guard lock(port.mutex);
        // Already completed: the caller's wait counts as done after all and the record is not
        // abandoned.
        if (record->state == SrbState::Completed) {
            return false;
        }
        record->state = SrbState::Abandoned;
        if (cleanup) {
            // The cleanup runs when, if ever, the driver completes the abandoned record.
            port.lateCleanups.emplace(record, std::move(cleanup));
        }
    }
    kernel::ReportFault(what);
    return true;
}

bool SendSrbAndWait(SrbRecord* record, void (*entry)(HW_STREAM_REQUEST_BLOCK*),
                    LateCleanup cleanup) {
    SendSrb(record, entry);
    const std::chrono::milliseconds bound = CompletionBound();
    // False only when the record was abandoned; a later completion then runs the cleanup and frees
    // it.
    if (WaitSrb(record, bound)) {
        return true;
    }
    const std::string what = std::string("stream class: ") + SrbCommandName(record->srb.Command) +
                             " was never completed (waited " + std::to_string(bound.count()) +
                             " ms)";
    return !AbandonSrb(record, what, std::move(cleanup));
}

void CompleteSrb(HW_STREAM_REQUEST_BLOCK* srb, SrbKind notifiedAs,
                 HW_STREAM_OBJECT* notifiedStream) {
    std::string fault;
    SrbRecord* abandoned = nullptr;
    LateCleanup cleanup;
    void (*routine)(void*) = nullptr;
    void* context = nullptr;
    {
        PortState& port = Port();
        std::lock_guard lock(port.mutex);
        auto found = port.outstanding.find(srb);
        if (found == port.outstanding.end()) {
            // The cast is only looked up in known; the record is read only when that set holds it.
            auto* record = reinterpret_cast<SrbRecord*>(srb);
            if (port.known.contains(record)) {
                fault = std::string("stream class: ") + SrbCommandName(record->srb.Command) +
                        " completed although it is not outstanding (completed twice)";
            } else {
                fault = "stream class: completion of a request block the port never sent";
            }
        } else {
            SrbRecord* record = found->second;
            port.outstanding.erase(found);
            // A completion of the wrong kind is reported as a fault, but the record still
            // completes.
            if (record->kind != notifiedAs) {
                fault = std::string("stream class: ") + SrbCommandName(srb->Command) +
                        (notifiedAs == SrbKind::Device
                             ? " is a stream request but was completed as a device request"
                             : " is a device request but was completed as a stream request");
            } else if (notifiedAs == SrbKind::Stream && srb->StreamObject != notifiedStream) {
                fault = std::string("stream class: ") + SrbCommandName(srb->Command) +
                        " was completed with another stream object than it was sent to";
            }
            // Nobody waits for an abandoned record, so it is freed here, after its cleanup,
            // outside the lock.
            if (record->state == SrbState::Abandoned) {
                abandoned = record;
                auto pending = port.lateCleanups.find(record);
                if (pending != port.lateCleanups.end()) {
                    cleanup = std::move(pending->second);
                    port.lateCleanups.erase(pending);
                }
            } else {
                record->state = SrbState::Completed;
                // Taken now: once the lock is released the record may be collected and freed.
                routine = record->completionRoutine;
                context = record->completionContext;
                // Signalled under the lock: a waiter that timed out at the same moment takes the
                // lock before it frees the record, so the event is still there.
                KeSetEvent(&record->completed, IO_NO_INCREMENT, FALSE);
            }
            // Wakes WaitForStreamRequests, which counts again.
            port.srbCompleted.notify_all();
        }
    }
    if (abandoned != nullptr) {
        if (cleanup) {
            cleanup();
        }
        FreeSrb(abandoned);
    }
    if (!fault.empty()) {
        kernel::ReportFault(fault);
    }
    // Called last and outside the lock, after the record may already be freed, using the copies
    // taken above.
    if (routine != nullptr) {
        routine(context);
    }
}

// Counts stream requests of this device extension that are still outstanding; abandoned ones stay
// in the map but are not counted.
ULONG WaitForStreamRequests(PVOID hwDeviceExtension, std::chrono::milliseconds bound) {
    PortState& port = Port();
    std::unique_lock lock(port.mutex);
    auto count = [&] {
        ULONG pending = 0;
        for (const auto& [srb, record] : port.outstanding) {
            if (record->kind == SrbKind::Stream && srb->HwDeviceExtension == hwDeviceExtension &&
                record->state == SrbState::Outstanding) {
                pending++;
            }
        }
        return pending;
    };
    // The predicate is checked again on each wake, so spurious wakes do not end the wait; the
    // count left after the bound is returned, 0 when all completed.
    port.srbCompleted.wait_for(lock, bound, [&] { return count() == 0; });
    return count();
}

// Names used in the fault messages; any other value gives the generic text.
const char* SrbCommandName(SRB_COMMAND command) {
    switch (command) {
        case SRB_READ_DATA:
            return "SRB_READ_DATA";
        case SRB_WRITE_DATA:
            return "SRB_WRITE_DATA";
        case SRB_GET_STREAM_STATE:
            return "SRB_GET_STREAM_STATE";
        case SRB_SET_STREAM_STATE:
            return "SRB_SET_STREAM_STATE";
        case SRB_SET_STREAM_PROPERTY:
            return "SRB_SET_STREAM_PROPERTY";
        case SRB_GET_STREAM_PROPERTY:
            return "SRB_GET_STREAM_PROPERTY";
        case SRB_OPEN_MASTER_CLOCK:
            return "SRB_OPEN_MASTER_CLOCK";
        case SRB_INDICATE_MASTER_CLOCK:
            return "SRB_INDICATE_MASTER_CLOCK";
        case SRB_UNKNOWN_STREAM_COMMAND:
            return "SRB_UNKNOWN_STREAM_COMMAND";
        case SRB_SET_STREAM_RATE:
            return "SRB_SET_STREAM_RATE";
        case SRB_PROPOSE_DATA_FORMAT:
            return "SRB_PROPOSE_DATA_FORMAT";
        case SRB_CLOSE_MASTER_CLOCK:
            return "SRB_CLOSE_MASTER_CLOCK";
        case SRB_PROPOSE_STREAM_RATE:
            return "SRB_PROPOSE_STREAM_RATE";
        case SRB_SET_DATA_FORMAT:
            return "SRB_SET_DATA_FORMAT";
        case SRB_GET_DATA_FORMAT:
            return "SRB_GET_DATA_FORMAT";
        case SRB_BEGIN_FLUSH:
            return "SRB_BEGIN_FLUSH";
        case SRB_END_FLUSH:
            return "SRB_END_FLUSH";
        case SRB_GET_STREAM_INFO:
            return "SRB_GET_STREAM_INFO";
        case SRB_OPEN_STREAM:
            return "SRB_OPEN_STREAM";
        case SRB_CLOSE_STREAM:
            return "SRB_CLOSE_STREAM";
        case SRB_OPEN_DEVICE_INSTANCE:
            return "SRB_OPEN_DEVICE_INSTANCE";
        case SRB_CLOSE_DEVICE_INSTANCE:
            return "SRB_CLOSE_DEVICE_INSTANCE";
        case SRB_GET_DEVICE_PROPERTY:
            return "SRB_GET_DEVICE_PROPERTY";
        case SRB_SET_DEVICE_PROPERTY:
            return "SRB_SET_DEVICE_PROPERTY";
        case SRB_INITIALIZE_DEVICE:
            return "SRB_INITIALIZE_DEVICE";
        case SRB_CHANGE_POWER_STATE:
            return "SRB_CHANGE_POWER_STATE";
        case SRB_UNINITIALIZE_DEVICE:
            return "SRB_UNINITIALIZE_DEVICE";
        case SRB_UNKNOWN_DEVICE_COMMAND:
            return "SRB_UNKNOWN_DEVICE_COMMAND";
        case SRB_PAGING_OUT_DRIVER:
            return "SRB_PAGING_OUT_DRIVER";
        case SRB_GET_DATA_INTERSECTION:
            return "SRB_GET_DATA_INTERSECTION";
        case SRB_INITIALIZATION_COMPLETE:
            return "SRB_INITIALIZATION_COMPLETE";
        case SRB_SURPRISE_REMOVAL:
            return "SRB_SURPRISE_REMOVAL";
        case SRB_DEVICE_METHOD:
            return "SRB_DEVICE_METHOD";
        case SRB_STREAM_METHOD:
            return "SRB_STREAM_METHOD";
        case SRB_NOTIFY_IDLE_STATE:
            return "SRB_NOTIFY_IDLE_STATE";
    }
    return "an unknown request";
}

}  // namespace streamclass::detail
