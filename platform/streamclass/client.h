// The client side of the stream class: what a user-mode program (a capture graph, a property
// page, a TWAIN source, orcactl) sees of a camera. A filter stands for one device; pins are its
// open streams. Everything that crosses these interfaces is plain data (byte buffers and the
// kernel-streaming records of ks.h and ksmedia.h, never pointers into driver memory), so the
// in-process implementation of the port and a transport over a local socket expose the same
// calls. Statuses are those of the request as the minidriver or the stream class ended it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"
#include "platform/streamclass/ks.h"

namespace streamclass {

// Waits without a time limit.
constexpr ULONG kInfinite = 0xFFFFFFFF;

// The stream time source a client gives a pin (SRB_INDICATE_MASTER_CLOCK). The minidriver reads
// it through StreamClassQueryMasterClockSync. Across a process boundary only KernelClock is
// meaningful; the transport answers it on the device side.
class KsClock {
  public:
    virtual ~KsClock() = default;
    // Current stream time in 100-ns units.
    virtual LONGLONG StreamTime() = 0;
};

// The kernel's interrupt time as the stream time. A client starts it as it runs its graph, and
// stream time then counts from there, as a graph's stream time does; never started, it counts from
// the kernel's start.
class KernelClock final : public KsClock {
  public:
    LONGLONG StreamTime() override;
    void Start();

  private:
    std::atomic<LONGLONG> start_{0};
};

// What a filter says about one of its pins.
struct KsPinDescription {
    ULONG possibleInstances = 0;
    KSPIN_DATAFLOW dataFlow = KSPIN_DATAFLOW_OUT;
    bool dataAccessible = false;
    bool bridgeStream = false;
    GUID category{};  // zero when the pin has none
    GUID name{};
    std::vector<KSPIN_MEDIUM> mediums;
};

// The outcome of one read besides the data itself.
struct KsReadResult {
    ULONG dataUsed = 0;
    ULONG optionsFlags = 0;  // KSSTREAM_HEADER_OPTIONSF_*
    ULONG typeSpecificFlags = 0;
    KSTIME presentationTime{};
    LONGLONG duration = 0;
    // The media-specific data behind the stream header (KS_FRAME_INFO on a video pin).
    std::vector<std::uint8_t> extendedHeader;
};

// An enabled event. Destroying it disables the event.
class KsEvent {
  public:
    virtual ~KsEvent() = default;
    // STATUS_SUCCESS when the event was signalled since the last successful wait (each signal
    // satisfies one wait), STATUS_TIMEOUT when not within `timeoutMs` (0 polls), and
    // STATUS_DEVICE_NOT_CONNECTED once the device is gone or the event disabled.
    virtual NTSTATUS Wait(ULONG timeoutMs) = 0;
    virtual NTSTATUS Disable() = 0;
};

// A read handed to a stream and not yet collected. Destroying it cancels the read if it is still
// waiting and collects it.
class KsPendingRead {
  public:
    virtual ~KsPendingRead() = default;
    // Waits for the read as KsPin::Read does (cancelling it when nothing arrived within
    // `timeoutMs`), collects it and returns its final status. A read is collected once: later
    // calls return STATUS_INVALID_HANDLE.
    virtual NTSTATUS Wait(ULONG timeoutMs, KsReadResult* result) = 0;
    // Asks the stream to end the read now if it is still waiting (it then completes, normally
    // with STATUS_CANCELLED, and Wait collects it). Any thread may call it, also while another
    // thread waits for the read; a read already completed or collected is left as it is.
    virtual void Cancel() = 0;
    // What a completion routine hears: the read's final status and result, as Wait gives them.
    using CompletionRoutine = void (*)(void* context, NTSTATUS status, const KsReadResult& result);
    // Has `routine` called once, when the read has completed: at once, on this thread, when it
    // has already, else on the thread that completes it. That thread is the device's and may
    // hold the stream's locks: the routine calls nothing of the read or its pin and waits for
    // nothing; it hands on what it heard. The read is still to be collected (Wait, or destroying
    // it), and not before the routine has returned. Set at most once a read. False when this
    // kind of read cannot tell (only reads of the device's own process can).
    virtual bool NotifyOnCompletion(CompletionRoutine routine, void* context) = 0;
};

// One open stream. Destroying it closes the stream.
class KsPin {
  public:
    virtual ~KsPin() = default;

    virtual NTSTATUS SetState(KSSTATE state) = 0;
    // The minidriver's answer; a warning status (STATUS_NO_DATA_DETECTED) still carries a state.
    virtual NTSTATUS GetState(KSSTATE* state) = 0;

    // Reads one frame into `buffer`. When nothing arrived within `timeoutMs` the read is
    // cancelled and its final status (normally STATUS_CANCELLED) is returned.
    virtual NTSTATUS Read(void* buffer, ULONG size, ULONG timeoutMs, KsReadResult* result) = 0;
    // Hands a read to the stream and returns at once: a client keeps several reads waiting so
    // that a frame never finds the stream without one. `buffer` must stay valid until the read is
    // collected, and every pending read must be collected or destroyed before the pin is closed
    // (closing cancels them, then waits for that).
    virtual NTSTATUS BeginRead(void* buffer, ULONG size, std::unique_ptr<KsPendingRead>* read) = 0;

    // A stream property request; see KsFilter::Property.
    virtual NTSTATUS Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                              void* data, ULONG dataSize, ULONG* bytesReturned) = 0;

    // Format changes on an open stream; `format` is FormatSize bytes long.
    virtual NTSTATUS ProposeDataFormat(const KSDATAFORMAT* format) = 0;
    virtual NTSTATUS SetDataFormat(const KSDATAFORMAT* format) = 0;

    // Gives the stream a master clock; nullptr takes it away.
    virtual NTSTATUS SetMasterClock(std::shared_ptr<KsClock> clock) = 0;

    // Cancels the reads still waiting and closes the stream. Further calls fail with
    // STATUS_INVALID_HANDLE.
    virtual NTSTATUS Close() = 0;
};

// One device.
class KsFilter {
  public:
    virtual ~KsFilter() = default;

    virtual ULONG PinCount() = 0;
    virtual NTSTATUS PinDescription(ULONG pin, KsPinDescription* description) = 0;
    // Copies of the pin's data ranges, each FormatSize bytes long, in the minidriver's order.
    virtual NTSTATUS PinDataRanges(ULONG pin, std::vector<std::vector<std::uint8_t>>* ranges) = 0;
    // The categories of the filter's topology, in order.
    virtual std::vector<GUID> Categories() = 0;

    // Asks the minidriver for a format of `pin` that matches `range` (FormatSize bytes). A size
    // query (size 0) answers STATUS_BUFFER_OVERFLOW with the size needed in *bytesReturned.
    virtual NTSTATUS DataIntersection(ULONG pin, const KSDATARANGE* range, void* buffer, ULONG size,
                                      ULONG* bytesReturned) = 0;

    // A device property request: `property` (its Flags say get, set or basic support) followed
    // by `instanceSize` bytes of instance data form the property part; `data` is read by a set
    // and written by a get. Requests for sets or items the device does not advertise, directions
    // an item does not support, or parts shorter than the item's minimum are refused before they
    // reach the minidriver.
    virtual NTSTATUS Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                              void* data, ULONG dataSize, ULONG* bytesReturned) = 0;

    virtual NTSTATUS EnableEvent(const KSEVENT& event, std::unique_ptr<KsEvent>* enabled) = 0;

    // Opens a stream of `pin` with `format` (FormatSize bytes).
    virtual NTSTATUS OpenPin(ULONG pin, const KSDATAFORMAT* format,
                             std::unique_ptr<KsPin>* opened) = 0;
};

}  // namespace streamclass
