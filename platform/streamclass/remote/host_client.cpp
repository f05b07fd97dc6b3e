/*
 * Turns each call on the device host's client objects (filters, pins, reads, events, device
 * notifications) into a numbered request on one shared Connection, and reads the reply back
 * through Answer, whose reader stands after the status. Pin reads go into memory shared with the
 * host: either a region from DirectBuffer that the caller reads in place, or a staging region
 * whose frame is copied into the caller's buffer when the read is collected. A pin and its pending
 * reads share PinState, so a read can finish and release its region after the pin is gone. Reads
 * and events register with the connection before the request that lets the host report them, and
 * are forgotten after.
 */
#include "platform/streamclass/remote/host_client.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/ipc/shared_memory.h"
#include "platform/streamclass/remote/connection.h"
#include "platform/streamclass/remote/protocol.h"

namespace streamclass::remote {

namespace {

// The reply to one request: its status, and a reader standing after it.
class Answer {
  public:
    // The reader is rebuilt over bytes_ on every path, so In() is usable after any Ask. A reply
    // too short to hold a status comes back as STATUS_INTERNAL_ERROR instead of whatever the
    // failed read left.
    NTSTATUS Ask(Connection& connection, ipc::Writer& request, std::span<const int> fds = {}) {
        const NTSTATUS sent = connection.Call(request, &bytes_, fds);
        if (!NT_SUCCESS(sent)) {
            bytes_.clear();
            // Here the reply bytes are dropped, so any field read through In() after a failed call
            // finds nothing and the reader stops being Ok.
            reader_.emplace(bytes_);  // a call that never went out reads as empty
            return sent;
        }
        reader_.emplace(bytes_);
        const auto status = static_cast<NTSTATUS>(reader_->U32());
        return reader_->Ok() ? status : STATUS_INTERNAL_ERROR;
    }
    // Only valid after Ask has run, because before that the optional is empty.
    ipc::Reader& In() { return *reader_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::optional<ipc::Reader> reader_;
};

// Each request carries a fresh number from the connection; the operation code and that number head
// the message.
ipc::Writer Request(Connection& connection, Operation operation) {
    return ipc::Writer(operation, connection.NextRequest());
}

// A request without fields whose reply is its status alone.
NTSTATUS AskStatus(Connection& connection, Operation operation) {
    ipc::Writer request = Request(connection, operation);
    Answer answer;
    return answer.Ask(connection, request);
}

// Shared by pins, events, filters and notifications to end a host handle; the reply holds only its
// status.
NTSTATUS CloseHandle(Connection& connection, std::uint32_t handle) {
    ipc::Writer request = Request(connection, kCloseHandle);
    request.U32(handle);
    Answer answer;
    return answer.Ask(connection, request);
}

// Memory shared with the host for one pin's reads.
struct SharedRegion {
    // The mapping lives as long as any holder of the region: the pin's list, a pending read using
    // it as staging, or the pointer DirectBuffer handed out.
    std::unique_ptr<ipc::SharedMemory> memory;
    std::uint32_t number = 0;  // as the host numbered it
    bool staging = false;      // for reads into the caller's own memory, copied out when done
    bool busy = false;         // a staging region in use by a read
};

// Kept by the pin and by each of its pending reads, so a read can still release its staging region
// after the RemotePin object is destroyed. The mutex guards regions, each region's busy flag and
// closed.
struct PinState {
    PinState(std::shared_ptr<Connection> c, std::uint32_t h)
        : connection(std::move(c)), handle(h) {}
    std::shared_ptr<Connection> connection;
    const std::uint32_t handle;
    std::mutex mutex;
    std::vector<std::shared_ptr<SharedRegion>> regions;
    bool closed = false;

    // Shares `memory` with the host; nullptr when the host refuses it.
    std::shared_ptr<SharedRegion> Share(std::unique_ptr<ipc::SharedMemory> memory, bool staging,
                                        NTSTATUS* status) {
        // The memory's size travels in the request and its fd beside it. The host answers with its
        // own number for the region, which kBeginRead later names.
        ipc::Writer request = Request(*connection, kShareMemory);
        request.U32(handle).U64(memory->Size());
        const int fd = memory->Fd();
        Answer answer;
        *status = answer.Ask(*connection, request, {&fd, 1});
        if (!NT_SUCCESS(*status)) {
            return nullptr;
        }
        auto region = std::make_shared<SharedRegion>();
        region->number = answer.In().U32();
        region->memory = std::move(memory);
        region->staging = staging;
        // The lock is taken only to append, not across the round trip, so other calls on this pin
        // are not held up while the host answers.
        std::lock_guard lock(mutex);
        regions.push_back(region);
        return region;
    }
};

// One read started by BeginRead. Wait collects it once; a read never collected is cancelled and
// awaited in the destructor.
class RemotePendingRead final : public KsPendingRead {
  public:
    RemotePendingRead(std::shared_ptr<PinState> pin, std::uint32_t read,
                      std::shared_ptr<SharedRegion> staging, void* buffer)
        : pin_(std::move(pin)), read_(read), staging_(std::move(staging)), buffer_(buffer) {}
    ~RemotePendingRead() override {
        if (!collected_) {
            // The device may still write into the memory: wait until the host says it is done.
            Cancel();
            ReadCompletion completion;
            // The wait has no limit because the region, and the caller's buffer behind a direct
            // region, must not be reused while the device may still write into them.
            pin_->connection->WaitRead(pin_->handle, read_, kInfinite, &completion);
            // Marking the staging region free only after the completion keeps the next read off
            // memory this read still owns.
            Release();
        }
    }
    RemotePendingRead(const RemotePendingRead&) = delete;
    RemotePendingRead& operator=(const RemotePendingRead&) = delete;

    NTSTATUS Wait(ULONG timeoutMs, KsReadResult* result) override {
        if (collected_) {
            return STATUS_INVALID_HANDLE;
        }
        ReadCompletion completion;
        // WaitRead returns false only when timeoutMs ran out before the host reported the
        // completion.
        if (!pin_->connection->WaitRead(pin_->handle, read_, timeoutMs, &completion)) {
            // As in process: nothing arrived in time, so the read is cancelled and then
            // collected with the status it ends with.
            Cancel();
            // A cancelled read still gets a completion from the host, so this second wait returns
            // with the read's final status.
            pin_->connection->WaitRead(pin_->handle, read_, kInfinite, &completion);
        }
        collected_ = true;
        // Only a staging read needs the copy, and only on success. The length is clamped to the
        // region's size, so a dataUsed larger than the region copies just the region.
        if (staging_ != nullptr && NT_SUCCESS(completion.status)) {
            const std::size_t used =
                std::min<std::size_t>(completion.result.dataUsed, staging_->memory->Size());
            std::memcpy(buffer_, staging_->memory->Data(), used);
        }
        if (result != nullptr) {
            *result = std::move(completion.result);
        }
        // Release runs after the copy, so the staging region cannot go to another read before its
        // frame has left it.
        Release();
        return completion.status;
    }

    // The host's own reads tell; a client waits for its reads.
    bool NotifyOnCompletion(CompletionRoutine, void*) override { return false; }

    // The reply's status is ignored; the outcome of the read still arrives as its completion
    // through WaitRead.
    void Cancel() override {
        if (collected_) {
            return;
        }
        ipc::Writer request = Request(*pin_->connection, kCancelRead);
        request.U32(pin_->handle).U32(read_);
        Answer answer;
        answer.Ask(*pin_->connection, request);
    }

  private:
    // Frees the staging region under the pin mutex, the same lock Memory takes to pick one, so a
    // free region is never handed to two reads.
    void Release() {
        pin_->connection->ForgetRead(pin_->handle, read_);
        if (staging_ != nullptr) {
            std::lock_guard lock(pin_->mutex);
            staging_->busy = false;
        }
    }

    std::shared_ptr<PinState> pin_;
    const std::uint32_t read_;
    std::shared_ptr<SharedRegion> staging_;
    void* const buffer_;
    bool collected_ = false;
};

// Each call goes to the host under the pin's handle. Calls sent through AskOpen or Memory are
// refused locally with STATUS_INVALID_HANDLE once Close has run.
class RemotePin final : public KsPin {
  public:
    RemotePin(std::shared_ptr<Connection> connection, std::uint32_t handle)
        : state_(std::make_shared<PinState>(std::move(connection), handle)) {}
    ~RemotePin() override { Close(); }

    NTSTATUS SetState(KSSTATE state) override {
        ipc::Writer request = Request(Link(), kSetState);
        request.U32(state_->handle).U32(static_cast<std::uint32_t>(state));
        return Ask(request);
    }
    NTSTATUS GetState(KSSTATE* state) override {
        ipc::Writer request = Request(Link(), kGetState);
        request.U32(state_->handle);
        Answer answer;
        const NTSTATUS status = AskOpen(answer, request);
        // The state is read from the reply unless the handle was closed, locally or at the host,
        // or the host is gone.
        if (status != STATUS_INVALID_HANDLE && status != STATUS_PIPE_BROKEN) {
            *state = static_cast<KSSTATE>(answer.In().U32());
        }
        return status;
    }
    // The pending read is collected by Wait before it is destroyed here, so its destructor neither
    // cancels nor waits.
    NTSTATUS Read(void* buffer, ULONG size, ULONG timeoutMs, KsReadResult* result) override {
        std::unique_ptr<KsPendingRead> read;
        const NTSTATUS status = BeginRead(buffer, size, &read);
        return NT_SUCCESS(status) ? read->Wait(timeoutMs, result) : status;
    }
    NTSTATUS BeginRead(void* buffer, ULONG size, std::unique_ptr<KsPendingRead>* read) override {
        // A null buffer is allowed only for an empty read.
        if (size != 0 && buffer == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        std::shared_ptr<SharedRegion> region;
        std::uint64_t offset = 0;
        std::shared_ptr<SharedRegion> staging;
        NTSTATUS status = Memory(buffer, size, &region, &offset, &staging);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // The read is expected before kBeginRead goes out, so a completion the host reports at
        // once already has an entry to land in.
        const std::uint32_t number = state_->connection->NextRead();
        state_->connection->ExpectRead(state_->handle, number);
        ipc::Writer request = Request(Link(), kBeginRead);
        request.U32(state_->handle).U32(region->number).U64(offset).U32(size).U32(number);
        status = Ask(request);
        // The host refused the read: drop the expectation and give the staging region back, since
        // no completion will come to free it.
        if (!NT_SUCCESS(status)) {
            state_->connection->ForgetRead(state_->handle, number);
            if (staging != nullptr) {
                std::lock_guard lock(state_->mutex);
                staging->busy = false;
            }
            return status;
        }
        *read = std::make_unique<RemotePendingRead>(state_, number, staging, buffer);
        return STATUS_SUCCESS;
    }
    NTSTATUS Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                      void* data, ULONG dataSize, ULONG* bytesReturned) override;
    NTSTATUS ProposeDataFormat(const KSDATAFORMAT* format) override {
        return Format(kProposeDataFormat, format);
    }
    NTSTATUS SetDataFormat(const KSDATAFORMAT* format) override {
        return Format(kSetDataFormat, format);
    }
    NTSTATUS SetMasterClock(std::shared_ptr<KsClock> clock) override {
        ipc::Writer request = Request(Link(), kSetMasterClock);
        // Only whether a clock is set reaches the host; the clock object stays with the caller.
        request.U32(state_->handle).U8(clock != nullptr ? 1 : 0);
        return Ask(request);
    }
    // Closed is set under the mutex before the request goes out, so a second Close, such as the
    // destructor's after an explicit one, sends nothing and returns STATUS_INVALID_HANDLE.
    NTSTATUS Close() override {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) {
                return STATUS_INVALID_HANDLE;
            }
            state_->closed = true;
        }
        return CloseHandle(Link(), state_->handle);
    }

    // Memory the device writes into directly.
    std::shared_ptr<std::uint8_t[]> DirectBuffer(std::size_t size) {
        // Returns nullptr when the memory cannot be made or the host refuses it.
        std::unique_ptr<ipc::SharedMemory> memory = ipc::SharedMemory::Create(size, "orca-read");
        if (memory == nullptr) {
            return nullptr;
        }
        NTSTATUS status;
        std::shared_ptr<SharedRegion> region = state_->Share(std::move(memory), false, &status);
        if (region == nullptr) {
            return nullptr;
        }
        // The aliasing pointer keeps the region alive while the caller holds it. A read whose
        // buffer lies inside this memory goes straight into it, with no staging copy.
        return std::shared_ptr<std::uint8_t[]>(region, region->memory->Data());
    }

  private:
    Connection& Link() { return *state_->connection; }
    bool Closed() {
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }
    NTSTATUS AskOpen(Answer& answer, ipc::Writer& request) {
        return Closed() ? STATUS_INVALID_HANDLE : answer.Ask(Link(), request);
    }
    NTSTATUS Ask(ipc::Writer& request) {
        Answer answer;
        return AskOpen(answer, request);
    }
    NTSTATUS Format(Operation operation, const KSDATAFORMAT* format) {
        // FormatSize must at least cover the header, and that many bytes are sent, so a format
        // with trailing data travels whole.
        if (format == nullptr || format->FormatSize < sizeof(KSDATAFORMAT)) {
            return STATUS_INVALID_PARAMETER;
        }
        ipc::Writer request = Request(Link(), operation);
        request.U32(state_->handle).Bytes(format, format->FormatSize);
        return Ask(request);
    }
    // Where the host finds the read's memory: the caller's buffer when it lies in memory shared
    // for this pin, else a staging region the frame is copied out of.
    NTSTATUS Memory(void* buffer, ULONG size, std::shared_ptr<SharedRegion>* region,
                    std::uint64_t* offset, std::shared_ptr<SharedRegion>* staging) {
        if (Closed()) {
            return STATUS_INVALID_HANDLE;
        }
        {
            std::lock_guard lock(state_->mutex);
            // A direct region holding all of [buffer, buffer+size) is used in place. For example,
            // a buffer at Data()+4096 is sent as offset 4096 in that region.
            for (const std::shared_ptr<SharedRegion>& shared : state_->regions) {
                if (!shared->staging && shared->memory->Holds(buffer, size)) {
                    *region = shared;
                    *offset = static_cast<std::uint64_t>(static_cast<std::uint8_t*>(buffer) -
                                                         shared->memory->Data());
                    return STATUS_SUCCESS;
                }
            }
            // A free staging region at least as large as the read is reused. It is marked busy
            // under the same lock that found it free.
            for (const std::shared_ptr<SharedRegion>& shared : state_->regions) {
                if (shared->staging && !shared->busy && shared->memory->Size() >= size) {
                    shared->busy = true;
                    *region = *staging = shared;
                    return STATUS_SUCCESS;
                }
            }
        }
        // No region fits, so a new one is made. It has at least one byte, so a zero-size read
        // still has memory to name.
        std::unique_ptr<ipc::SharedMemory> memory =
            ipc::SharedMemory::Create(std::max<std::size_t>(size, 1), "orca-staging");
        if (memory == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        NTSTATUS status;
        std::shared_ptr<SharedRegion> made = state_->Share(std::move(memory), true, &status);
        if (made == nullptr) {
            return status;
        }
        std::lock_guard lock(state_->mutex);
        // Share already filed the region with busy false; it is claimed here under the mutex.
        made->busy = true;
        *region = *staging = made;
        return STATUS_SUCCESS;
    }

    std::shared_ptr<PinState> state_;
};

// The property calls of filters and pins: the whole buffer travels both ways.
NTSTATUS AskProperty(Connection& connection, std::uint32_t handle, const KSPROPERTY& property,
                     const void* instance, ULONG instanceSize, void* data, ULONG dataSize,
                     ULONG* bytesReturned) {
    // Null pointers are accepted only with a zero size.
    if ((instanceSize != 0 && instance == nullptr) || (dataSize != 0 && data == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    ipc::Writer request = Request(connection, kProperty);
    request.U32(handle);
    Write(request, property);
    request.Bytes(instance, instanceSize).Bytes(data, dataSize);
    Answer answer;
    const NTSTATUS status = answer.Ask(connection, request);
    // Only a missing host ends the call here. Other statuses, failures included, still pass on
    // what the reply holds, such as the byte count.
    if (status == STATUS_PIPE_BROKEN) {
        return status;
    }
    const ULONG returned = answer.In().U32();
    const std::vector<std::uint8_t> buffer = answer.In().Bytes();
    // The data is copied back only when the host returned exactly as many bytes as the caller
    // sent.
    if (buffer.size() == dataSize && dataSize != 0) {
        std::memcpy(data, buffer.data(), dataSize);
    }
    // What the driver wrote to the buffer the data names by its address goes to that address,
    // read from the caller's own data.
    const std::uint32_t offset = answer.In().U32();
    const std::vector<std::uint8_t> callerBuffer = answer.In().Bytes();
    // offset is checked against dataSize before the subtraction, so the subtraction cannot wrap.
    // For example, on a 64-bit build with dataSize 16, offset 8 leaves room for a pointer, but
    // offset 12 does not.
    if (!callerBuffer.empty() && offset <= dataSize && dataSize - offset >= sizeof(void*)) {
        void* address = nullptr;
        // The pointer is copied byte by byte because the caller's data need not hold it aligned.
        std::memcpy(&address, static_cast<const std::uint8_t*>(data) + offset, sizeof address);
        if (address != nullptr) {
            std::memcpy(address, callerBuffer.data(), callerBuffer.size());
        }
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = returned;
    }
    return status;
}

NTSTATUS RemotePin::Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                             void* data, ULONG dataSize, ULONG* bytesReturned) {
    if (Closed()) {
        return STATUS_INVALID_HANDLE;
    }
    return AskProperty(Link(), state_->handle, property, instance, instanceSize, data, dataSize,
                       bytesReturned);
}

// Signals the host relays for this handle are collected by the connection; Wait takes them from
// there.
class RemoteEvent final : public KsEvent {
  public:
    RemoteEvent(std::shared_ptr<Connection> connection, std::uint32_t handle)
        : connection_(std::move(connection)), handle_(handle) {}
    ~RemoteEvent() override { Disable(); }

    NTSTATUS Wait(ULONG timeoutMs) override {
        // A disabled event never waits and answers STATUS_DEVICE_NOT_CONNECTED at once.
        if (disabled_) {
            return STATUS_DEVICE_NOT_CONNECTED;
        }
        return connection_->WaitEvent(handle_, timeoutMs);
    }
    NTSTATUS Disable() override {
        // The exchange lets only the first Disable, whether explicit or the destructor's, close
        // the handle and drop the connection's record.
        if (!disabled_.exchange(true)) {
            CloseHandle(*connection_, handle_);
            connection_->ForgetEvent(handle_);
        }
        return STATUS_SUCCESS;
    }

  private:
    std::shared_ptr<Connection> connection_;
    const std::uint32_t handle_;
    std::atomic<bool> disabled_{false};
};

class RemoteFilter final : public KsFilter {
  public:
    RemoteFilter(std::shared_ptr<Connection> connection, std::uint32_t handle)
        : connection_(std::move(connection)), handle_(handle) {}
    ~RemoteFilter() override { CloseHandle(*connection_, handle_); }

    ULONG PinCount() override {
        ipc::Writer request = Request(*connection_, kPinCount);
        request.U32(handle_);
        Answer answer;
        // Any failure reads as zero pins, so it looks the same as a filter with no pins.
        return NT_SUCCESS(answer.Ask(*connection_, request)) ? answer.In().U32() : 0;
    }
    NTSTATUS PinDescription(ULONG pin, KsPinDescription* description) override {
        ipc::Writer request = Request(*connection_, kPinDescription);
        request.U32(handle_).U32(pin);
        Answer answer;
        const NTSTATUS status = answer.Ask(*connection_, request);
        if (NT_SUCCESS(status)) {
            *description = ReadPinDescription(answer.In());
        }
        return status;
    }
    NTSTATUS PinDataRanges(ULONG pin, std::vector<std::vector<std::uint8_t>>* ranges) override {
        ipc::Writer request = Request(*connection_, kPinDataRanges);
        request.U32(handle_).U32(pin);
        Answer answer;
        const NTSTATUS status = answer.Ask(*connection_, request);
        if (NT_SUCCESS(status)) {
            ranges->clear();
            const std::uint32_t count = answer.In().U32();
            // The count comes from the host. The loop stops on the first pass after the reader
            // runs out, so an inflated count does not keep pushing empty entries.
            for (std::uint32_t i = 0; i < count && answer.In().Ok(); ++i) {
                ranges->push_back(answer.In().Bytes());
            }
        }
        return status;
    }
    std::vector<GUID> Categories() override {
        ipc::Writer request = Request(*connection_, kCategories);
        request.U32(handle_);
        Answer answer;
        std::vector<GUID> categories;
        if (NT_SUCCESS(answer.Ask(*connection_, request))) {
            const std::uint32_t count = answer.In().U32();
            for (std::uint32_t i = 0; i < count && answer.In().Ok(); ++i) {
                categories.push_back(answer.In().Guid());
            }
        }
        return categories;
    }
    NTSTATUS DataIntersection(ULONG pin, const KSDATARANGE* range, void* buffer, ULONG size,
                              ULONG* bytesReturned) override {
        *bytesReturned = 0;
        if (range == nullptr || range->FormatSize < sizeof(KSDATARANGE) ||
            (size != 0 && buffer == nullptr)) {
            return STATUS_INVALID_PARAMETER;
        }
        ipc::Writer request = Request(*connection_, kDataIntersection);
        request.U32(handle_).U32(pin).Bytes(range, range->FormatSize).U32(size);
        Answer answer;
        const NTSTATUS status = answer.Ask(*connection_, request);
        if (status == STATUS_PIPE_BROKEN) {
            return status;
        }
        *bytesReturned = answer.In().U32();
        const std::vector<std::uint8_t> data = answer.In().Bytes();
        // The result is copied only when it fits the caller's buffer; the host's byte count is
        // passed on either way.
        if (data.size() <= size && !data.empty()) {
            std::memcpy(buffer, data.data(), data.size());
        }
        return status;
    }
    NTSTATUS Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                      void* data, ULONG dataSize, ULONG* bytesReturned) override {
        return AskProperty(*connection_, handle_, property, instance, instanceSize, data, dataSize,
                           bytesReturned);
    }
    NTSTATUS EnableEvent(const KSEVENT& event, std::unique_ptr<KsEvent>* enabled) override {
        ipc::Writer request = Request(*connection_, kEnableEvent);
        request.U32(handle_);
        Write(request, event);
        Answer answer;
        const NTSTATUS status = answer.Ask(*connection_, request);
        if (NT_SUCCESS(status)) {
            const std::uint32_t handle = answer.In().U32();
            // The event is registered with the connection before the caller gets it, so signals
            // are kept for WaitEvent.
            connection_->ExpectEvent(handle);
            *enabled = std::make_unique<RemoteEvent>(connection_, handle);
        }
        return status;
    }
    NTSTATUS OpenPin(ULONG pin, const KSDATAFORMAT* format,
                     std::unique_ptr<KsPin>* opened) override {
        if (format == nullptr || format->FormatSize < sizeof(KSDATAFORMAT)) {
            return STATUS_INVALID_PARAMETER;
        }
        ipc::Writer request = Request(*connection_, kOpenPin);
        request.U32(handle_).U32(pin).Bytes(format, format->FormatSize);
        Answer answer;
        const NTSTATUS status = answer.Ask(*connection_, request);
        if (NT_SUCCESS(status)) {
            *opened = std::make_unique<RemotePin>(connection_, answer.In().U32());
        }
        return status;
    }

  private:
    std::shared_ptr<Connection> connection_;
    const std::uint32_t handle_;
};

class RemoteNotification final : public DeviceNotification {
  public:
    RemoteNotification(std::shared_ptr<Connection> connection, std::uint32_t handle)
        : connection_(std::move(connection)), handle_(handle) {}
    // Closing first means no change for this registration can arrive after UnwatchDevices returns.
    ~RemoteNotification() override {
        // The host sends nothing for the registration once it has answered the close.
        CloseHandle(*connection_, handle_);
        connection_->UnwatchDevices(handle_);
    }
    RemoteNotification(const RemoteNotification&) = delete;
    RemoteNotification& operator=(const RemoteNotification&) = delete;

  private:
    std::shared_ptr<Connection> connection_;
    const std::uint32_t handle_;
};

}  // namespace

HostClient::HostClient(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

HostClient::~HostClient() = default;

NTSTATUS HostClient::Connect(const std::filesystem::path& socket,
                             std::unique_ptr<HostClient>* client) {
    const int fd = ipc::Connect(socket);
    if (fd < 0) {
        // Permission errors from the connect become STATUS_ACCESS_DENIED; any other failure is
        // reported as a missing host.
        return errno == EACCES || errno == EPERM ? STATUS_ACCESS_DENIED
                                                 : STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // This one connection is shared by the client and every filter, pin, event and registration it
    // hands out.
    auto connection = std::make_shared<Connection>(std::make_unique<ipc::Channel>(fd));
    ipc::Writer hello = Request(*connection, kHello);
    // The host checks kProtocolVersion before answering anything else.
    hello.U32(kProtocolVersion);
    Answer answer;
    const NTSTATUS status = answer.Ask(*connection, hello);
    if (!NT_SUCCESS(status)) {
        // A host of another version closes the connection instead of answering.
        return status == STATUS_PIPE_BROKEN ? STATUS_REVISION_MISMATCH : status;
    }
    client->reset(new HostClient(std::move(connection)));
    return STATUS_SUCCESS;
}

NTSTATUS HostClient::ListInterfaces(const GUID& interfaceClass, std::vector<InterfaceEntry>* list) {
    ipc::Writer request = Request(*connection_, kListInterfaces);
    request.Guid(interfaceClass);
    Answer answer;
    const NTSTATUS status = answer.Ask(*connection_, request);
    if (NT_SUCCESS(status)) {
        list->clear();
        const std::uint32_t count = answer.In().U32();
        // Each entry is a path, an interface class and a friendly name, read in that order. The
        // loop ends early when the reply runs short.
        for (std::uint32_t i = 0; i < count && answer.In().Ok(); ++i) {
            InterfaceEntry entry;
            entry.path = answer.In().Text();
            entry.interfaceClass = answer.In().Guid();
            entry.friendlyName = answer.In().Text();
            list->push_back(std::move(entry));
        }
    }
    return status;
}

NTSTATUS HostClient::OpenFilter(const std::string& path, std::unique_ptr<KsFilter>* filter) {
    ipc::Writer request = Request(*connection_, kOpenFilter);
    request.Text(path);
    Answer answer;
    const NTSTATUS status = answer.Ask(*connection_, request);
    if (NT_SUCCESS(status)) {
        *filter = std::make_unique<RemoteFilter>(connection_, answer.In().U32());
    }
    return status;
}

NTSTATUS HostClient::RegisterDeviceNotification(const GUID& interfaceClass,
                                                std::function<void(const DeviceChange&)> callback,
                                                std::unique_ptr<DeviceNotification>* registration) {
    // An empty callback is refused before anything reaches the host.
    if (!callback) {
        return STATUS_INVALID_PARAMETER;
    }
    ipc::Writer request = Request(*connection_, kRegisterDeviceNotification);
    request.Guid(interfaceClass);
    Answer answer;
    const NTSTATUS status = answer.Ask(*connection_, request);
    if (NT_SUCCESS(status)) {
        const std::uint32_t handle = answer.In().U32();
        // Changes that come between the reply and this call are held by the connection and handed
        // to the callback first.
        connection_->WatchDevices(handle, std::move(callback));
        *registration = std::make_unique<RemoteNotification>(connection_, handle);
    }
    return status;
}

NTSTATUS HostClient::HostStatus(std::string* text) {
    ipc::Writer request = Request(*connection_, kHostStatus);
    Answer answer;
    const NTSTATUS status = answer.Ask(*connection_, request);
    if (NT_SUCCESS(status)) {
        *text = answer.In().Text(ipc::kMaxMessage);
    }
    return status;
}

NTSTATUS HostClient::StopHost() {
    return AskStatus(*connection_, kHostStop);
}

NTSTATUS HostClient::CameraRequest(std::span<const std::uint8_t> request,
                                   std::vector<std::uint8_t>* reply) {
    ipc::Writer message = Request(*connection_, kHostCamera);
    message.Bytes(request.data(), request.size());
    Answer answer;
    const NTSTATUS status = answer.Ask(*connection_, message);
    *reply = answer.In().Bytes();
    return status;
}

NTSTATUS HostClient::PressButton(std::uint32_t frames) {
    ipc::Writer request = Request(*connection_, kHostButton);
    request.U32(frames);
    Answer answer;
    return answer.Ask(*connection_, request);
}

NTSTATUS HostClient::LastStillNotification(const std::string& device, GUID* event,
                                           std::vector<std::uint8_t>* data) {
    ipc::Writer request = Request(*connection_, kStillNotification);
    request.Text(device);
    Answer answer;
    const NTSTATUS status = answer.Ask(*connection_, request);
    if (NT_SUCCESS(status)) {
        *event = answer.In().Guid();
        *data = answer.In().Bytes();
        // Ok is checked once after both fields, so a reply that runs short in either one becomes
        // STATUS_INTERNAL_ERROR.
        if (!answer.In().Ok()) {
            return STATUS_INTERNAL_ERROR;
        }
    }
    return status;
}

NTSTATUS HostClient::EnableStillNotifications(const std::string& device, bool enable) {
    ipc::Writer request = Request(*connection_, kStillHwNotifications);
    // The enable flag travels as a 32-bit 1 or 0 after the device name.
    request.Text(device).U32(enable ? 1 : 0);
    Answer answer;
    return answer.Ask(*connection_, request);
}

NTSTATUS HostClient::UnplugCamera() {
    return AskStatus(*connection_, kHostUnplug);
}

NTSTATUS HostClient::PlugCamera() {
    return AskStatus(*connection_, kHostPlug);
}

bool HostClient::HostGone() const {
    return connection_->Gone();
}

// A remote pin gets memory shared with the host, so reads into it need no copy. Any other pin gets
// a plain heap array, which is nullptr when allocation fails because of nothrow.
std::shared_ptr<std::uint8_t[]> ReadBufferFor(KsPin& pin, std::size_t size) {
    if (auto* remote = dynamic_cast<RemotePin*>(&pin); remote != nullptr) {
        return remote->DirectBuffer(size);
    }
    return std::shared_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

}  // namespace streamclass::remote
