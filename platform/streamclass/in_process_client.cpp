/*
 * Implements the client interfaces (filter, pin, pending read and enabled event) by forwarding
 * straight to PortDevice and PortStream in the same process. MakeInProcessFilter wraps a shared
 * device. The filter hands out pins that each own their PortStream, and events that share both the
 * device and their EventRecord. A pending read refers to its stream by reference and must be
 * collected by Wait, or by its own destruction, which finishes the read with a zero timeout.
 */
#include "platform/streamclass/in_process_client.h"

#include <utility>

#include "platform/streamclass/class_device.h"
#include "platform/streamclass/device_events.h"
#include "platform/streamclass/port_stream.h"

namespace streamclass::detail {

namespace {

class InProcessEvent final : public KsEvent {
  public:
    InProcessEvent(std::shared_ptr<PortDevice> device, std::shared_ptr<EventRecord> record)
        : device_(std::move(device)), record_(std::move(record)) {}
    // An explicit Disable followed by this destructor is harmless: the second DisableEvent finds
    // the record already unlisted and returns.
    ~InProcessEvent() override { Disable(); }

    // After a disable, this returns STATUS_DEVICE_NOT_CONNECTED once any pending signals are used
    // up.
    NTSTATUS Wait(ULONG timeoutMs) override { return record_->Wait(timeoutMs); }
    NTSTATUS Disable() override {
        device_->DisableEvent(record_);
        // Always reports success, because DisableEvent returns nothing, even when the device could
        // not be entered.
        return STATUS_SUCCESS;
    }

  private:
    std::shared_ptr<PortDevice> device_;
    std::shared_ptr<EventRecord> record_;
};

class InProcessPendingRead final : public KsPendingRead {
  public:
    InProcessPendingRead(PortStream& stream, const ReadInFlight& read)
        : stream_(stream), read_(read) {}
    ~InProcessPendingRead() override {
        if (!collected_) {
            // An uncollected read is finished here with a zero timeout and no result.
            stream_.FinishRead(read_, 0, nullptr);
        }
    }
    InProcessPendingRead(const InProcessPendingRead&) = delete;
    InProcessPendingRead& operator=(const InProcessPendingRead&) = delete;

    NTSTATUS Wait(ULONG timeoutMs, KsReadResult* result) override {
        if (collected_) {
            return STATUS_INVALID_HANDLE;
        }
        // The read counts as collected before FinishRead runs, so even a wait that times out
        // cannot be repeated; a second Wait gets STATUS_INVALID_HANDLE.
        collected_ = true;
        return stream_.FinishRead(read_, timeoutMs, result);
    }
    // Cancelling does not collect the read; Wait or the destructor must still finish it.
    void Cancel() override { stream_.CancelBegunRead(read_); }
    bool NotifyOnCompletion(CompletionRoutine routine, void* context) override {
        // Routine and context are stored before registering, so Completed sees them even if the
        // read completes at once.
        routine_ = routine;
        context_ = context;
        stream_.NotifyOnCompletion(read_, &InProcessPendingRead::Completed, this);
        return true;
    }

  private:
    static void Completed(void* self) {
        const auto* read = static_cast<InProcessPendingRead*>(self);
        KsReadResult result;
        // Reads the result through CompletedRead rather than FinishRead, so collected_ is
        // unchanged and the owner must still collect the read.
        const NTSTATUS status = PortStream::CompletedRead(read->read_, &result);
        // The last use of this object: the routine's owner may collect and destroy it next.
        read->routine_(read->context_, status, result);
    }

    PortStream& stream_;  // stays open until the read is collected: Close waits for that
    const ReadInFlight read_;
    bool collected_ = false;
    CompletionRoutine routine_ = nullptr;
    void* context_ = nullptr;
};

class InProcessPin final : public KsPin {
  public:
    explicit InProcessPin(std::unique_ptr<PortStream> stream) : stream_(std::move(stream)) {}

    NTSTATUS SetState(KSSTATE state) override { return stream_->SetState(state); }
    NTSTATUS GetState(KSSTATE* state) override { return stream_->GetState(state); }
    NTSTATUS Read(void* buffer, ULONG size, ULONG timeoutMs, KsReadResult* result) override {
        return stream_->Read(buffer, size, timeoutMs, result);
    }
    NTSTATUS BeginRead(void* buffer, ULONG size, std::unique_ptr<KsPendingRead>* read) override {
        ReadInFlight inFlight;
        const NTSTATUS status = stream_->BeginRead(buffer, size, &inFlight);
        if (NT_SUCCESS(status)) {
            *read = std::make_unique<InProcessPendingRead>(*stream_, inFlight);
        }
        return status;
    }
    NTSTATUS Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                      void* data, ULONG dataSize, ULONG* bytesReturned) override {
        return stream_->Property(property, instance, instanceSize, data, dataSize, bytesReturned);
    }
    NTSTATUS ProposeDataFormat(const KSDATAFORMAT* format) override {
        return stream_->FormatRequest(SRB_PROPOSE_DATA_FORMAT, format);
    }
    NTSTATUS SetDataFormat(const KSDATAFORMAT* format) override {
        return stream_->FormatRequest(SRB_SET_DATA_FORMAT, format);
    }
    NTSTATUS SetMasterClock(std::shared_ptr<KsClock> clock) override {
        return stream_->SetMasterClock(std::move(clock));
    }
    NTSTATUS Close() override { return stream_->Close(); }

  private:
    std::unique_ptr<PortStream> stream_;
};

class InProcessFilter final : public KsFilter {
  public:
    explicit InProcessFilter(std::shared_ptr<PortDevice> device) : device_(std::move(device)) {}

    ULONG PinCount() override { return device_->PinCount(); }
    NTSTATUS PinDescription(ULONG pin, KsPinDescription* description) override {
        return device_->PinDescription(pin, description);
    }
    NTSTATUS PinDataRanges(ULONG pin, std::vector<std::vector<std::uint8_t>>* ranges) override {
        return device_->PinDataRanges(pin, ranges);
    }
    std::vector<GUID> Categories() override { return device_->Categories(); }
    NTSTATUS DataIntersection(ULONG pin, const KSDATARANGE* range, void* buffer, ULONG size,
                              ULONG* bytesReturned) override {
        return device_->DataIntersection(pin, range, buffer, size, bytesReturned);
    }
    NTSTATUS Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                      void* data, ULONG dataSize, ULONG* bytesReturned) override {
        return device_->Property(property, instance, instanceSize, data, dataSize, bytesReturned);
    }
    NTSTATUS EnableEvent(const KSEVENT& event, std::unique_ptr<KsEvent>* enabled) override {
        std::shared_ptr<EventRecord> record;
        const NTSTATUS status = device_->EnableEvent(event, &record);
        if (NT_SUCCESS(status)) {
            *enabled = std::make_unique<InProcessEvent>(device_, std::move(record));
        }
        return status;
    }
    NTSTATUS OpenPin(ULONG pin, const KSDATAFORMAT* format,
                     std::unique_ptr<KsPin>* opened) override {
        std::unique_ptr<PortStream> stream;
        const NTSTATUS status = PortStream::Open(device_, pin, format, &stream);
        if (NT_SUCCESS(status)) {
            *opened = std::make_unique<InProcessPin>(std::move(stream));
        }
        return status;
    }

  private:
    std::shared_ptr<PortDevice> device_;
};

}  // namespace

std::unique_ptr<KsFilter> MakeInProcessFilter(std::shared_ptr<PortDevice> device) {
    return std::make_unique<InProcessFilter>(std::move(device));
}

}  // namespace streamclass::detail
