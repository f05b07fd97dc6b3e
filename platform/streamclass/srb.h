// Request blocks as the port sends them: one allocation holds the SRB, the port's bookkeeping
// and the minidriver's per-request extension. Every block the port sends is tracked until the
// minidriver completes it, so that a completion of a block that is not outstanding, or a block
// that is never completed, is reported instead of corrupting memory or hanging.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/kernel/dispatcher.h"
#include "platform/streamclass/strmini.h"

namespace streamclass::detail {

// Which notification ends the request: adapter requests are completed with
// DeviceRequestComplete, stream requests with StreamRequestComplete.
enum class SrbKind : ULONG { Device = 1, Stream = 2 };
enum class SrbState : ULONG { Prepared = 0, Outstanding, Completed, Abandoned };

// The SRB comes first, so the address the minidriver completes is the record's address.
struct SrbRecord {
    HW_STREAM_REQUEST_BLOCK srb;
    KEVENT completed;
    SrbKind kind;
    SrbState state;  // guarded by the port's lock
    // Called once the request completes, on the completing thread (see SetCompletionRoutine).
    void (*completionRoutine)(void* context);
    void* completionContext;
    // Parameter blocks that CommandData points at for the requests that take one.
    union {
        PORT_CONFIGURATION_INFORMATION config;
        STREAM_PROPERTY_DESCRIPTOR property;
        STREAM_DATA_INTERSECT_INFO intersect;
    } parameters;
};

// A zeroed record with its SRB filled for `command`; `extensionSize` bytes of per-request
// extension follow the record. Never fails (the port's own memory, not the pool).
SrbRecord* AllocateSrb(SrbKind kind, SRB_COMMAND command, PVOID hwDeviceExtension,
                       ULONG extensionSize, HW_STREAM_OBJECT* streamObject);
// Releases a completed record. Its address is not reused for a while, so that a late second
// completion is still recognised.
void FreeSrb(SrbRecord* record);

// Marks the record outstanding and hands its SRB to `entry`.
void SendSrb(SrbRecord* record, void (*entry)(HW_STREAM_REQUEST_BLOCK*));
// Waits for the completion; `timeout` empty waits without limit. True once completed.
bool WaitSrb(SrbRecord* record, std::optional<std::chrono::milliseconds> timeout);
// Has `routine(context)` called once the outstanding request completes, on the thread that
// completes it, with no lock of the port held. False, with nothing set, when it has completed
// already: the caller then goes on as the routine would.
bool SetCompletionRoutine(SrbRecord* record, void (*routine)(void* context), void* context);
// What to release once an abandoned request is completed after all: the memory the minidriver
// may still use until then.
using LateCleanup = std::function<void()>;

// Sends and waits at most the completion bound. False when the minidriver never completed the
// request: that is reported, the record is abandoned (a late completion frees it and runs
// `cleanup`) and the caller must not touch it again.
bool SendSrbAndWait(SrbRecord* record, void (*entry)(HW_STREAM_REQUEST_BLOCK*),
                    LateCleanup cleanup = {});
// After a wait that timed out: abandons the record unless it completed meanwhile and reports
// `what` as a fault. False when the record did complete after all.
bool AbandonSrb(SrbRecord* record, const std::string& what, LateCleanup cleanup = {});

// The notifications' side: ends an outstanding request. A stream request must be completed
// with the stream object it was sent to.
void CompleteSrb(HW_STREAM_REQUEST_BLOCK* srb, SrbKind notifiedAs,
                 HW_STREAM_OBJECT* notifiedStream = nullptr);

// Stream requests of a device still outstanding, after waiting at most `bound` for them.
ULONG WaitForStreamRequests(PVOID hwDeviceExtension, std::chrono::milliseconds bound);

const char* SrbCommandName(SRB_COMMAND command);

}  // namespace streamclass::detail
