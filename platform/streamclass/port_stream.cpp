/*
 * Drives one open minidriver stream for a client. Open sends SRB_OPEN_STREAM with a pool copy of
 * the format and builds a PortStream over the resulting stream object; Close sends
 * SRB_CLOSE_STREAM and frees both. Between the two, each client call enters by counting itself in
 * calls_, sends stream control or data requests, and then leaves. Close sets closing_, cancels
 * listed reads and waits for calls_ to reach zero before it closes. Reads are split into
 * BeginRead, which hands SRB_READ_DATA to the data entry and stays entered, and FinishRead, which
 * waits, cancels on timeout and copies the header into the result.
 */
#include "platform/streamclass/port_stream.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/kernel/fault.h"
#include "platform/kernel/pool.h"
#include "platform/streamclass/class_device.h"
#include "platform/streamclass/master_clock.h"
#include "platform/streamclass/port.h"
#include "platform/streamclass/port_state.h"
#include "platform/streamclass/property_request.h"

namespace streamclass::detail {

namespace {

// Runs Leave when a call ends.
class CallScope {
  public:
    explicit CallScope(std::function<void()> leave) : leave_(std::move(leave)) {}
    // Leave runs in the destructor, so every return after a successful Enter decrements calls_
    // once.
    ~CallScope() { leave_(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

  private:
    std::function<void()> leave_;
};

// A copy of a format the minidriver may read during one request, aligned as it expects.
std::unique_ptr<std::uint64_t[]> CopyFormat(const KSDATAFORMAT* format) {
    // The size is rounded up to whole 8-byte words: a FormatSize of 150 gives 19 words (152
    // bytes), of which 150 are copied. Allocating uint64_t gives 8-byte alignment.
    std::unique_ptr<std::uint64_t[]> copy(new std::uint64_t[(format->FormatSize + 7) / 8]);
    std::memcpy(copy.get(), format, format->FormatSize);
    return copy;
}

bool ValidFormat(const KSDATAFORMAT* format) {
    // Only the header size is checked. FormatSize also decides how many bytes are later copied
    // from the caller's buffer.
    return format != nullptr && format->FormatSize >= sizeof(KSDATAFORMAT);
}

}  // namespace

// ---- open and close -----------------------------------------------------------------------------

PortStream::PortStream(std::shared_ptr<PortDevice> device, HW_STREAM_OBJECT* object,
                       KSDATAFORMAT* format)
    : device_(std::move(device)), object_(object), format_(format) {}

NTSTATUS PortStream::Open(const std::shared_ptr<PortDevice>& device, ULONG number,
                          const KSDATAFORMAT* format, std::unique_ptr<PortStream>* stream) {
    DeviceCall call(*device);
    // If the device call cannot be entered, the device is treated as gone, and nothing is sent.
    if (!call.Entered()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (!ValidFormat(format) || device->StreamInformation(number) == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // StreamOpening reserves the stream number, and every failure path below calls StreamClosed to
    // release it.
    NTSTATUS status = device->StreamOpening(number);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    const HW_INITIALIZATION_DATA& hw = device->HwInitData();
    // The per-stream extension sits right after the object in the same allocation, hence object +
    // 1 below. With a PerStreamExtensionSize of 64, the block is sizeof(HW_STREAM_OBJECT) + 64
    // bytes.
    const size_t objectSize = sizeof(HW_STREAM_OBJECT) + hw.PerStreamExtensionSize;
    auto* object = static_cast<HW_STREAM_OBJECT*>(ExAllocatePool(NonPagedPool, objectSize));
    auto* formatCopy = static_cast<KSDATAFORMAT*>(ExAllocatePool(NonPagedPool, format->FormatSize));
    if (object == nullptr || formatCopy == nullptr) {
        if (object != nullptr) {
            ExFreePool(object);
        }
        if (formatCopy != nullptr) {
            ExFreePool(formatCopy);
        }
        device->StreamClosed(number);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The object is zeroed so that entries the minidriver does not fill in, such as
    // ReceiveDataPacket and ReceiveControlPacket, stay null, which the later null checks rely on.
    std::memset(object, 0, objectSize);
    std::memcpy(formatCopy, format, format->FormatSize);
    object->SizeOfThisPacket = sizeof(HW_STREAM_OBJECT);
    object->StreamNumber = number;
    object->HwStreamExtension = hw.PerStreamExtensionSize != 0 ? object + 1 : nullptr;
    object->HwDeviceExtension = device->HwDeviceExtension();

    SrbRecord* record = device->AllocateAdapterRequest(SRB_OPEN_STREAM, object);
    // The minidriver reads the pool copy, so the client's format buffer does not need to outlive
    // this call.
    record->srb.CommandData.OpenFormat = formatCopy;
    record->srb.NumberOfBytesToTransfer = format->FormatSize;
    // If the request is not completed within the bound, the object and the format copy stay with
    // the minidriver. This late cleanup frees them when the request finally completes, and the
    // open fails with STATUS_IO_TIMEOUT.
    if (!device->SendAdapterRequest(record, [object, formatCopy] {
            ExFreePool(object);
            ExFreePool(formatCopy);
        })) {
        device->StreamClosed(number);
        return STATUS_IO_TIMEOUT;
    }
    status = record->srb.Status;
    FreeSrb(record);
    if (!NT_SUCCESS(status)) {
        ExFreePool(object);
        ExFreePool(formatCopy);
        device->StreamClosed(number);
        return status;
    }
    // The PortStream takes ownership of both pool blocks, and Close frees them.
    stream->reset(new PortStream(device, object, formatCopy));
    return STATUS_SUCCESS;
}

PortStream::~PortStream() {
    bool closed;
    {
        std::lock_guard lock(mutex_);
        closed = closed_;
    }
    // A stream that is already closed is not closed again. If its Close is still in progress, this
    // second Close returns at once.
    if (!closed) {
        Close();
    }
}

NTSTATUS PortStream::Close() {
    ULONG number = 0;  // read while the object is there: the close frees it
    {
        std::unique_lock lock(mutex_);
        if (closed_ || closing_) {
            return STATUS_INVALID_HANDLE;
        }
        // From here on, closing_ makes Enter refuse new calls, while calls already entered run to
        // their end.
        closing_ = true;
        number = object_->StreamNumber;
        // Under the lock, so that no reader frees its request while it is being cancelled.
        for (SrbRecord* read : reads_) {
            CancelRead(read);
        }
        // The wait covers reads that are begun but not yet finished, because BeginRead stays
        // entered until FinishRead.
        idle_.wait(lock, [this] { return calls_ == 0; });
    }

    NTSTATUS status = STATUS_IO_TIMEOUT;
    // SRB_CLOSE_STREAM is sent without Enter, so it goes out even when the device has been
    // removed.
    SrbRecord* record = device_->AllocateAdapterRequest(SRB_CLOSE_STREAM, object_);
    const bool completed =
        device_->SendAdapterRequest(record, [object = object_, format = format_] {
            ExFreePool(object);
            ExFreePool(format);
        });
    // When the request is not completed, the late cleanup owns object_ and format_, so they are
    // not freed here.
    if (completed) {
        status = record->srb.Status;
        FreeSrb(record);
        ExFreePool(object_);
        ExFreePool(format_);
    }
    // The clock is unregistered whether or not the close completed, and a null handle is ignored.
    UnregisterMasterClock(clockHandle_);
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        clockHandle_ = nullptr;
    }
    // The stream number reserved at Open is released last, after object_ is no longer used.
    device_->StreamClosed(number);
    return status;
}

// ---- calls --------------------------------------------------------------------------------------

NTSTATUS PortStream::Enter() {
    std::lock_guard lock(mutex_);
    if (closed_ || closing_) {
        return STATUS_INVALID_HANDLE;
    }
    // Removal is checked on each call, so a stream on a removed device rejects new calls but can
    // still be closed.
    if (device_->Removed()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    calls_++;
    return STATUS_SUCCESS;
}

void PortStream::Leave() {
    {
        std::lock_guard lock(mutex_);
        calls_--;
    }
    // The notification comes after unlocking, which is fine because Close's wait rechecks calls_
    // under the lock.
    idle_.notify_all();
}

SrbRecord* PortStream::AllocateRequest(SRB_COMMAND command) {
    // Every stream request carries the device extension, the per-request extension size from the
    // initialisation data, and this stream object.
    return AllocateSrb(SrbKind::Stream, command, device_->HwDeviceExtension(),
                       device_->HwInitData().PerRequestExtensionSize, object_);
}

bool PortStream::SendControl(SrbRecord* record, LateCleanup cleanup) {
    // A missing control entry completes the request locally with STATUS_INVALID_DEVICE_REQUEST.
    // Returning true makes the caller read that status and free the record as usual.
    if (object_->ReceiveControlPacket == nullptr) {
        kernel::ReportFault("stream class: the stream has no control entry");
        record->srb.Status = STATUS_INVALID_DEVICE_REQUEST;
        return true;
    }
    // A false return means the request was not completed within the bound; the caller then leaves
    // the record alone, and cleanup runs whenever the request completes.
    return SendSrbAndWait(record, object_->ReceiveControlPacket, std::move(cleanup));
}

NTSTATUS PortStream::SetState(KSSTATE state) {
    NTSTATUS status = Enter();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    CallScope scope([this] { Leave(); });
    SrbRecord* record = AllocateRequest(SRB_SET_STREAM_STATE);
    record->srb.CommandData.StreamState = state;
    if (!SendControl(record)) {
        return STATUS_IO_TIMEOUT;
    }
    status = record->srb.Status;
    FreeSrb(record);
    return status;
}

NTSTATUS PortStream::GetState(KSSTATE* state) {
    NTSTATUS status = Enter();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    CallScope scope([this] { Leave(); });
    SrbRecord* record = AllocateRequest(SRB_GET_STREAM_STATE);
    if (!SendControl(record)) {
        return STATUS_IO_TIMEOUT;
    }
    status = record->srb.Status;
    *state = record->srb.CommandData.StreamState;
    FreeSrb(record);
    return status;
}

NTSTATUS PortStream::Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                              void* data, ULONG dataSize, ULONG* bytesReturned) {
    *bytesReturned = 0;
    NTSTATUS status = Enter();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    CallScope scope([this] { Leave(); });
    if (object_->ReceiveControlPacket == nullptr) {
        kernel::ReportFault("stream class: the stream has no control entry");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The stream number comes from Open, where StreamInformation was checked for null, so info is
    // used here without a check.
    const HW_STREAM_INFORMATION* info = device_->StreamInformation(object_->StreamNumber);
    // Property requests go through the stream's control entry as SRB_GET_STREAM_PROPERTY or
    // SRB_SET_STREAM_PROPERTY, against the property sets the stream declares in its stream
    // information.
    const PropertyRoute route{info->StreamPropertiesArray,
                              info->NumStreamPropArrayEntries,
                              SRB_GET_STREAM_PROPERTY,
                              SRB_SET_STREAM_PROPERTY,
                              SrbKind::Stream,
                              device_->HwDeviceExtension(),
                              device_->HwInitData().PerRequestExtensionSize,
                              object_,
                              object_->ReceiveControlPacket};
    return SendPropertyRequest(route, property, instance, instanceSize, data, dataSize,
                               bytesReturned);
}

NTSTATUS PortStream::FormatRequest(SRB_COMMAND command, const KSDATAFORMAT* format) {
    if (!ValidFormat(format)) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = Enter();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    CallScope scope([this] { Leave(); });
    std::unique_ptr<std::uint64_t[]> copy = CopyFormat(format);
    SrbRecord* record = AllocateRequest(command);
    record->srb.CommandData.OpenFormat = reinterpret_cast<KSDATAFORMAT*>(copy.get());
    record->srb.NumberOfBytesToTransfer = format->FormatSize;
    std::uint64_t* formatMemory = copy.get();
    // On timeout the copy is released from the unique_ptr so the minidriver can go on reading it.
    // The cleanup deletes it with delete[] once the request completes.
    if (!SendControl(record, [formatMemory] { delete[] formatMemory; })) {
        static_cast<void>(copy.release());  // the minidriver's until it completes
        return STATUS_IO_TIMEOUT;
    }
    status = record->srb.Status;
    FreeSrb(record);
    return status;
}

NTSTATUS PortStream::SetMasterClock(std::shared_ptr<KsClock> clock) {
    NTSTATUS status = Enter();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    CallScope scope([this] { Leave(); });
    // A null clock sends SRB_INDICATE_MASTER_CLOCK with a null handle and registers nothing.
    HANDLE handle = clock != nullptr ? RegisterMasterClock(std::move(clock)) : nullptr;
    SrbRecord* record = AllocateRequest(SRB_INDICATE_MASTER_CLOCK);
    record->srb.CommandData.MasterClockHandle = handle;
    // If the request is abandoned, the new handle is unregistered only when the request finally
    // completes.
    if (!SendControl(record, [handle] { UnregisterMasterClock(handle); })) {
        return STATUS_IO_TIMEOUT;
    }
    status = record->srb.Status;
    FreeSrb(record);
    if (!NT_SUCCESS(status)) {
        // On failure the new handle is dropped, and the previous one stays current.
        UnregisterMasterClock(handle);
        return status;
    }
    HANDLE previous;
    {
        std::lock_guard lock(mutex_);
        // The previous handle is unregistered only after the minidriver has accepted the new one,
        // and outside the stream lock, because unregistering takes the port lock.
        previous = std::exchange(clockHandle_, handle);
    }
    UnregisterMasterClock(previous);
    return status;
}

// ---- reads --------------------------------------------------------------------------------------

void PortStream::CancelRead(SrbRecord* record) {
    {
        PortState& port = Port();
        std::lock_guard lock(port.mutex);
        // Only an outstanding request is cancelled. The port lock is released before
        // HwCancelPacket, so the minidriver is never called while it is held.
        if (record->state != SrbState::Outstanding) {
            return;
        }
    }
    // Without a cancel routine, cancelling does nothing, and the read waits for its normal
    // completion.
    if (device_->HwInitData().HwCancelPacket != nullptr) {
        device_->HwInitData().HwCancelPacket(&record->srb);
    }
}

void PortStream::CancelBegunRead(const ReadInFlight& read) {
    // Under the lock, as Close cancels: FinishRead frees the request only after it has taken the
    // read out of reads_.
    std::lock_guard lock(mutex_);
    // A read already taken out of reads_ may have been freed by FinishRead, so it is cancelled
    // only while it is still listed.
    if (reads_.count(read.record) != 0) {
        CancelRead(read.record);
    }
}

NTSTATUS PortStream::Read(void* buffer, ULONG size, ULONG timeoutMs, KsReadResult* result) {
    ReadInFlight read;
    const NTSTATUS status = BeginRead(buffer, size, &read);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return FinishRead(read, timeoutMs, result);
}

NTSTATUS PortStream::BeginRead(void* buffer, ULONG size, ReadInFlight* read) {
    // A zero-size read may pass a null buffer.
    if (size != 0 && buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = Enter();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The call stays entered until FinishRead, so that Close waits for the read to be collected.
    if (object_->ReceiveDataPacket == nullptr) {
        kernel::ReportFault("stream class: the stream has no data entry");
        Leave();
        return STATUS_INVALID_DEVICE_REQUEST;
    }

    // The stream header with the media-specific part the stream asked for behind it. Like a
    // kernel-streaming client, the port announces that part's size in its first word.
    const ULONG mediaSpecific = object_->StreamHeaderMediaSpecific;
    // Worked example: a stream whose media-specific part is a 72-byte KS_FRAME_INFO gets
    // sizeof(KSSTREAM_HEADER) + 72 bytes, and 72 is written into the first ULONG after the header.
    const size_t headerSize = sizeof(KSSTREAM_HEADER) + mediaSpecific;
    auto* header = static_cast<KSSTREAM_HEADER*>(ExAllocatePool(NonPagedPool, headerSize));
    if (header == nullptr) {
        Leave();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(header, 0, headerSize);
    header->Size = static_cast<ULONG>(headerSize);
    header->FrameExtent = size;
    header->Data = buffer;
    // A media-specific part shorter than a ULONG gets no size word and stays all zeros.
    if (mediaSpecific >= sizeof(ULONG)) {
        std::memcpy(header + 1, &mediaSpecific, sizeof(ULONG));
    }

    SrbRecord* record = AllocateRequest(SRB_READ_DATA);
    record->srb.Flags |= SRB_HW_FLAGS_DATA_TRANSFER;
    record->srb.CommandData.DataBufferArray = header;
    record->srb.NumberOfBuffers = 1;
    record->srb.NumberOfBytesToTransfer = size;
    {
        std::lock_guard lock(mutex_);
        // The read is listed before it is sent, so a Close running at the same time finds it and
        // cancels it.
        reads_.insert(record);
    }
    SendSrb(record, object_->ReceiveDataPacket);
    bool closing;
    {
        std::lock_guard lock(mutex_);
        closing = closing_;
    }
    if (closing) {
        CancelRead(record);  // Close may have looked before this read was handed over
    }
    *read = ReadInFlight{record, header, mediaSpecific};
    return STATUS_SUCCESS;
}

void PortStream::NotifyOnCompletion(const ReadInFlight& read, void (*routine)(void* context),
                                    void* context) {
    // If the request has already completed, SetCompletionRoutine fails and the routine runs at
    // once on this thread, so the caller is notified either way.
    if (!SetCompletionRoutine(read.record, routine, context)) {
        routine(context);
    }
}

NTSTATUS PortStream::FinishRead(const ReadInFlight& read, ULONG timeoutMs, KsReadResult* result) {
    CallScope scope([this] { Leave(); });
    SrbRecord* record = read.record;
    KSSTREAM_HEADER* header = read.header;
    std::optional<std::chrono::milliseconds> timeout;
    // kInfinite leaves timeout empty, and WaitSrb is given no limit.
    if (timeoutMs != kInfinite) {
        timeout = std::chrono::milliseconds(timeoutMs);
    }
    // On timeout the read is cancelled and given the completion bound to finish. If it still does
    // not finish, it is abandoned, and the header is freed by the late cleanup when the minidriver
    // completes it. If AbandonSrb finds the read completed after all, the read is collected
    // normally below.
    if (!WaitSrb(record, timeout)) {
        CancelRead(record);
        if (!WaitSrb(record, CompletionBound()) &&
            AbandonSrb(record,
                       "stream class: SRB_READ_DATA was not completed after it was cancelled",
                       [header] { ExFreePool(header); })) {
            std::lock_guard lock(mutex_);
            reads_.erase(record);
            return STATUS_IO_TIMEOUT;
        }
    }
    {
        std::lock_guard lock(mutex_);
        reads_.erase(record);
    }

    // When result is null the header is still checked and copied, into a result that is then
    // discarded.
    KsReadResult discarded;
    const NTSTATUS status = CompletedRead(read, result != nullptr ? result : &discarded);
    // STATUS_INTERNAL_ERROR is reported as a fault only when it comes from the overrun check
    // rather than from the minidriver's own status.
    if (status == STATUS_INTERNAL_ERROR && header->DataUsed > header->FrameExtent) {
        kernel::ReportFault("stream class: a read reports more data than its buffer holds");
    }
    FreeSrb(record);
    ExFreePool(header);
    return status;
}

NTSTATUS PortStream::CompletedRead(const ReadInFlight& read, KsReadResult* result) {
    const KSSTREAM_HEADER* header = read.header;
    // A DataUsed larger than FrameExtent claims more data than the buffer holds, so nothing is
    // copied out.
    if (header->DataUsed > header->FrameExtent) {
        return STATUS_INTERNAL_ERROR;
    }
    result->dataUsed = header->DataUsed;
    result->optionsFlags = header->OptionsFlags;
    result->typeSpecificFlags = header->TypeSpecificFlags;
    result->presentationTime = header->PresentationTime;
    result->duration = header->Duration;
    const auto* extended = reinterpret_cast<const std::uint8_t*>(header + 1);
    // The extended header is returned whole, with as many bytes as the stream asked for, including
    // the size word the port wrote.
    result->extendedHeader.assign(extended, extended + read.mediaSpecific);
    return read.record->srb.Status;
}

}  // namespace streamclass::detail
