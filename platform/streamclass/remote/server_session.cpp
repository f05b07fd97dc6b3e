/*
 * Serves one client connection: Serve takes each message from the channel and hands it to Handle,
 * which insists on the greeting first, decodes one operation, checks every field before acting,
 * then acts on a filter, pin, relay or the host control and sends one reply headed by a status.
 * What the client opens is kept in handles_ under numbers from nextHandle_, and Entry's variant
 * records which of four kinds each holds, which is how the destructor closes them kind by kind.
 * Pin servers and relays are built with the number Add is about to give them. Formats and ranges
 * from the client are copied into 8-byte aligned storage before a driver reads them.
 */
#include "platform/streamclass/remote/server_session.h"

#include <cstring>
#include <variant>

#include "platform/streamclass/remote/event_relay.h"
#include "platform/streamclass/remote/notification_relay.h"
#include "platform/streamclass/remote/pin_server.h"
#include "platform/streamclass/remote/protocol.h"

namespace streamclass::remote {

namespace {

// The most a property or intersection buffer may hold, so that its answer fits one message.
constexpr std::uint32_t kMaxDataSize = 48 * 1024;
// The most handles one client keeps open.
constexpr std::size_t kMaxHandles = 256;

// A format or range as the client sent it: at least a KSDATAFORMAT, its FormatSize the bytes
// that came, and aligned for the structures the driver reads it as.
bool AsFormat(const std::vector<std::uint8_t>& bytes, std::vector<std::uint64_t>* aligned) {
    // A buffer shorter than the KSDATAFORMAT header cannot even hold FormatSize, so it is refused
    // before that field is read.
    if (bytes.size() < sizeof(KSDATAFORMAT)) {
        return false;
    }
    ULONG formatSize;
    // FormatSize is the header's first ULONG; it is copied out because the byte vector gives no
    // alignment guarantee.
    std::memcpy(&formatSize, bytes.data(), sizeof formatSize);
    // A FormatSize other than the byte count would let the driver read past the bytes that came or
    // ignore some of them.
    if (formatSize != bytes.size()) {
        return false;
    }
    // Rounds up to whole 64-bit words and zero-fills the tail, e.g. 68 bytes become 9 words (72
    // bytes), the last 4 of them zero.
    aligned->assign((bytes.size() + 7) / 8, 0);
    std::memcpy(aligned->data(), bytes.data(), bytes.size());
    return true;
}

}  // namespace

// The variant's index order (0 filter, 1 pin server, 2 event relay, 3 notification relay) is what
// the destructor's kind numbers refer to.
struct ServerSession::Entry {
    std::variant<std::unique_ptr<KsFilter>, std::unique_ptr<PinServer>, std::unique_ptr<EventRelay>,
                 std::unique_ptr<NotificationRelay>>
        object;
};

ServerSession::ServerSession(std::shared_ptr<ipc::Channel> channel, DeviceDirectory& directory,
                             HostControl* control)
    : channel_(std::move(channel)), directory_(directory), control_(control) {}

ServerSession::~ServerSession() {
    // Notifications and events first (their relays send to the client), then pins, whose reads
    // wrote into memory the client shared, then the filters.
    for (std::size_t kind : {std::size_t{3}, std::size_t{2}, std::size_t{1}, std::size_t{0}}) {
        // erase returns the following element, so the scan continues safely after each removal.
        for (auto it = handles_.begin(); it != handles_.end();) {
            it = it->second->object.index() == kind ? handles_.erase(it) : std::next(it);
        }
    }
}

void ServerSession::Shutdown() {
    channel_->Shutdown();
}

std::string ServerSession::Serve() {
    std::vector<std::uint8_t> message;
    ipc::ReceivedFds fds;
    for (;;) {
        switch (channel_->Receive(&message, &fds)) {
            case ipc::Channel::Received::kClosed:
                return {};
            case ipc::Channel::Received::kMalformed:
                // The channel reports a message too long to accept, and the session ends with this
                // reason.
                return "a message longer than a message may be";
            case ipc::Channel::Received::kMessage:
                break;
            case ipc::Channel::Received::kTimedOut:  // not asked for: no time limit
                continue;
        }
        std::string why;
        // The first request that breaks the protocol ends the session, and that request gets no
        // reply.
        if (!Handle(message, fds, &why)) {
            return why;
        }
    }
}

// Yields null for a number never given out or already closed.
ServerSession::Entry* ServerSession::Find(std::uint32_t handle) {
    const auto found = handles_.find(handle);
    return found == handles_.end() ? nullptr : found->second.get();
}

// Null also when the handle exists but holds another kind, so a pin's number sent to a filter
// operation counts as malformed.
KsFilter* ServerSession::FindFilter(std::uint32_t handle) {
    Entry* found = Find(handle);
    auto* filter =
        found == nullptr ? nullptr : std::get_if<std::unique_ptr<KsFilter>>(&found->object);
    return filter == nullptr ? nullptr : filter->get();
}

PinServer* ServerSession::FindPin(std::uint32_t handle) {
    Entry* found = Find(handle);
    auto* pin =
        found == nullptr ? nullptr : std::get_if<std::unique_ptr<PinServer>>(&found->object);
    return pin == nullptr ? nullptr : pin->get();
}

std::uint32_t ServerSession::Add(std::unique_ptr<Entry> entry) {
    // The number is taken before the increment, so the first handle is 1.
    const std::uint32_t number = nextHandle_++;
    handles_.emplace(number, std::move(entry));
    return number;
}

bool ServerSession::Handle(std::span<const std::uint8_t> message, ipc::ReceivedFds& fds,
                           std::string* why) {
    ipc::Reader in(message);
    // Without a header neither the request number nor the operation is known, so no reply could be
    // addressed.
    if (!in.HasHeader()) {
        *why = "a message shorter than its header";
        return false;
    }
    const std::uint32_t request = in.Head().request;
    const std::uint32_t operation = in.Head().operation;
    ipc::Writer out(kReply, request);
    // Each case reads its fields, checks that nothing is missing or left over, and only then
    // acts; the reply is built in `out` after the status.
    auto complete = [&](bool wellFormed) {
        // Called only after a case has read all its fields; wellFormed carries the case's own
        // checks, such as a handle lookup, so an unknown handle disconnects the client rather than
        // drawing a failure status.
        if (!wellFormed || !in.Done()) {
            *why = "a malformed request (operation " + std::to_string(operation) + ")";
            return false;
        }
        return true;
    };
    auto broken = [&](const std::string& what) {
        *why = what;
        return false;
    };
    // Only kHello is accepted before the greeting succeeds.
    if (!greeted_ && operation != kHello) {
        return broken("a request before the greeting");
    }
    // Descriptors are accepted only with kShareMemory; with any other operation they disconnect
    // the client.
    if (fds.Count() != 0 && operation != kShareMemory) {
        return broken("descriptors sent with a request that takes none");
    }
    // Computed once before the switch: each operation that would add an entry answers
    // STATUS_INSUFFICIENT_RESOURCES once 256 handles are open, without calling down.
    const bool full = handles_.size() >= kMaxHandles;

    switch (operation) {
        case kHello: {
            const std::uint32_t version = in.U32();
            if (!complete(true)) {
                return false;
            }
            // The version is compared only after the message proved well formed; a mismatch
            // disconnects without a reply.
            if (version != kProtocolVersion) {
                return broken("protocol version " + std::to_string(version));
            }
            greeted_ = true;
            out.U32(STATUS_SUCCESS);
            break;
        }
        case kListInterfaces: {
            const GUID interfaceClass = in.Guid();
            if (!complete(true)) {
                return false;
            }
            const std::vector<DeviceDirectory::Interface> list = directory_.List(interfaceClass);
            // The reply is the count, then path, class and friendly name for each interface in
            // order.
            out.U32(STATUS_SUCCESS).U32(static_cast<std::uint32_t>(list.size()));
            for (const DeviceDirectory::Interface& entry : list) {
                out.Text(entry.path).Guid(entry.interfaceClass).Text(entry.friendlyName);
            }
            break;
        }
        case kRegisterDeviceNotification: {
            const GUID interfaceClass = in.Guid();
            if (!complete(true)) {
                return false;
            }
            std::unique_ptr<NotificationRelay> relay;
            const NTSTATUS status =
                full ? STATUS_INSUFFICIENT_RESOURCES
                     : NotificationRelay::Register(interfaceClass, nextHandle_, channel_, &relay);
            out.U32(static_cast<std::uint32_t>(status));
            if (NT_SUCCESS(status)) {
                auto handle = std::make_unique<Entry>();
                handle->object = std::move(relay);
                // The handle follows the status only on success, so the reply's length depends on
                // the status.
                out.U32(Add(std::move(handle)));
            }
            break;
        }
        case kOpenFilter: {
            const std::string path = in.Text();
            if (!complete(true)) {
                return false;
            }
            std::unique_ptr<KsFilter> filter;
            const NTSTATUS status =
                full ? STATUS_INSUFFICIENT_RESOURCES : directory_.Open(path, &filter);
            out.U32(static_cast<std::uint32_t>(status));
            if (NT_SUCCESS(status)) {
                auto handle = std::make_unique<Entry>();
                handle->object = std::move(filter);
                out.U32(Add(std::move(handle)));
            }
            break;
        }
        case kCloseHandle: {
            const std::uint32_t handle = in.U32();
            // Closing an unknown handle is a protocol error, not a failure status.
            if (!complete(Find(handle) != nullptr)) {
                return false;
            }
            // Erasing the entry destroys the object it owns.
            handles_.erase(handle);
            out.U32(STATUS_SUCCESS);
            break;
        }
        case kPinCount: {
            KsFilter* filter = FindFilter(in.U32());
            if (!complete(filter != nullptr)) {
                return false;
            }
            out.U32(STATUS_SUCCESS).U32(filter->PinCount());
            break;
        }
        case kPinDescription: {
            KsFilter* filter = FindFilter(in.U32());
            // The pin index is not checked here; PinDescription reports a bad one through its
            // status.
            const ULONG pin = in.U32();
            if (!complete(filter != nullptr)) {
                return false;
            }
            KsPinDescription description;
            const NTSTATUS status = filter->PinDescription(pin, &description);
            out.U32(static_cast<std::uint32_t>(status));
            if (NT_SUCCESS(status)) {
                Write(out, description);
            }
            break;
        }
        case kPinDataRanges: {
            KsFilter* filter = FindFilter(in.U32());
            const ULONG pin = in.U32();
            if (!complete(filter != nullptr)) {
                return false;
            }
            std::vector<std::vector<std::uint8_t>> ranges;
            const NTSTATUS status = filter->PinDataRanges(pin, &ranges);
            out.U32(static_cast<std::uint32_t>(status));
            if (NT_SUCCESS(status)) {
                // Count first, then each range's bytes in the driver's order.
                out.U32(static_cast<std::uint32_t>(ranges.size()));
                for (const std::vector<std::uint8_t>& range : ranges) {
                    out.Bytes(range);
                }
            }
            break;
        }
        case kCategories: {
            KsFilter* filter = FindFilter(in.U32());
            if (!complete(filter != nullptr)) {
                return false;
            }
            const std::vector<GUID> categories = filter->Categories();
            out.U32(STATUS_SUCCESS).U32(static_cast<std::uint32_t>(categories.size()));
            for (const GUID& category : categories) {
                out.Guid(category);
            }
            break;
        }
        case kDataIntersection: {
            KsFilter* filter = FindFilter(in.U32());
            const ULONG pin = in.U32();
            const std::vector<std::uint8_t> rangeBytes = in.Bytes();
            const std::uint32_t size = in.U32();
            std::vector<std::uint64_t> range;
            if (!complete(filter != nullptr && AsFormat(rangeBytes, &range) &&
                          size <= kMaxDataSize)) {
                return false;
            }
            // One word more than size rounded up, e.g. size 100 gives 13 + 1 = 14 words (112
            // bytes); size 0 still gives one word, though null is passed then.
            std::vector<std::uint64_t> buffer((size + 7) / 8 + 1, 0);
            ULONG returned = 0;
            const NTSTATUS status =
                filter->DataIntersection(pin, reinterpret_cast<const KSDATARANGE*>(range.data()),
                                         size == 0 ? nullptr : buffer.data(), size, &returned);
            out.U32(static_cast<std::uint32_t>(status)).U32(returned);
            // At most size bytes go back even when returned is larger, and none on failure; status
            // and returned are sent either way.
            out.Bytes(buffer.data(), NT_SUCCESS(status) ? std::min<ULONG>(returned, size) : 0);
            break;
        }
        case kProperty: {
            const std::uint32_t handle = in.U32();
            const KSPROPERTY property = ReadIdentifier(in);
            // Bytes is given kMaxDataSize as the limit for both instance and data.
            const std::vector<std::uint8_t> instance = in.Bytes(kMaxDataSize);
            const std::vector<std::uint8_t> data = in.Bytes(kMaxDataSize);
            KsFilter* filter = FindFilter(handle);
            // A property may be addressed to a filter or to a pin; the filter lookup is tried
            // first.
            PinServer* pin = filter == nullptr ? FindPin(handle) : nullptr;
            if (!complete(filter != nullptr || pin != nullptr)) {
                return false;
            }
            // The whole buffer goes back: what the driver did not write keeps the client's bytes,
            // as it does when the client's own buffer is handed down.
            std::vector<std::uint8_t> buffer = data;
            std::vector<std::uint8_t> callerBuffer;
            const auto addressed = directory_.CallerBufferOf(property, data);
            if (addressed.has_value()) {
                // The first test keeps the subtraction from wrapping; the second needs a whole
                // pointer at the offset, e.g. 16 data bytes allow offset 8 but not 12; the third
                // keeps data plus the session's buffer within kMaxDataSize so the reply fits one
                // message.
                if (addressed->offset > data.size() ||
                    data.size() - addressed->offset < sizeof(void*) ||
                    addressed->size > kMaxDataSize - data.size()) {
                    // Refused with the normal property reply layout: status, 0 returned, the
                    // client's data unchanged, offset 0 and an empty buffer; the client stays
                    // connected.
                    out.U32(static_cast<std::uint32_t>(STATUS_INSUFFICIENT_RESOURCES)).U32(0);
                    out.Bytes(data).U32(0).Bytes(callerBuffer);
                    break;
                }
                // A null address stays null: the driver refuses it as it would the client's.
                void* address = nullptr;
                // Copied byte-wise because the offset need not be pointer-aligned.
                std::memcpy(&address, data.data() + addressed->offset, sizeof address);
                if (address != nullptr) {
                    callerBuffer.assign(addressed->size, 0);
                    // A size of zero gives a null address, since an empty vector has no buffer to
                    // point at.
                    address = callerBuffer.empty() ? nullptr : callerBuffer.data();
                    // Only the copy sent down is changed; data keeps the client's address for
                    // restoring afterwards.
                    std::memcpy(buffer.data() + addressed->offset, &address, sizeof address);
                }
            }
            ULONG returned = 0;
            // The same call goes to the filter or to the pin's object, with the whole data as the
            // buffer.
            const NTSTATUS status =
                filter != nullptr
                    ? filter->Property(property, instance.data(),
                                       static_cast<ULONG>(instance.size()),
                                       buffer.empty() ? nullptr : buffer.data(),
                                       static_cast<ULONG>(buffer.size()), &returned)
                    : pin->Pin().Property(property, instance.data(),
                                          static_cast<ULONG>(instance.size()),
                                          buffer.empty() ? nullptr : buffer.data(),
                                          static_cast<ULONG>(buffer.size()), &returned);
            if (addressed.has_value()) {
                // The client's own address goes back where the session's stood.
                std::memcpy(buffer.data() + addressed->offset, data.data() + addressed->offset,
                            sizeof(void*));
            }
            // Status, returned count and the whole buffer, then the offset and the session's
            // buffer, empty when the property names none or the address was null.
            out.U32(static_cast<std::uint32_t>(status)).U32(returned).Bytes(buffer);
            out.U32(addressed.has_value() ? static_cast<std::uint32_t>(addressed->offset) : 0)
                .Bytes(callerBuffer);
            break;
        }
        case kEnableEvent: {
            KsFilter* filter = FindFilter(in.U32());
            const KSEVENT event = ReadIdentifier(in);
            if (!complete(filter != nullptr)) {
                return false;
            }
            std::unique_ptr<KsEvent> enabled;
            const NTSTATUS status =
                full ? STATUS_INSUFFICIENT_RESOURCES : filter->EnableEvent(event, &enabled);
            out.U32(static_cast<std::uint32_t>(status));
            if (NT_SUCCESS(status)) {
                // Taken before Add, so the relay knows the handle number it will be reported
                // under.
                const std::uint32_t number = nextHandle_;
                auto handle = std::make_unique<Entry>();
                // The relay takes ownership of the enabled event.
                handle->object = std::make_unique<EventRelay>(std::move(enabled), number, channel_);
                out.U32(Add(std::move(handle)));
            }
            break;
        }
        case kOpenPin: {
            KsFilter* filter = FindFilter(in.U32());
            const ULONG pin = in.U32();
            const std::vector<std::uint8_t> formatBytes = in.Bytes();
            std::vector<std::uint64_t> format;
            if (!complete(filter != nullptr && AsFormat(formatBytes, &format))) {
                return false;
            }
            std::unique_ptr<KsPin> opened;
            const NTSTATUS status =
                full ? STATUS_INSUFFICIENT_RESOURCES
                     : filter->OpenPin(pin, reinterpret_cast<const KSDATAFORMAT*>(format.data()),
                                       &opened);
            out.U32(static_cast<std::uint32_t>(status));
            if (NT_SUCCESS(status)) {
                const std::uint32_t number = nextHandle_;
                auto handle = std::make_unique<Entry>();
                // The pin server owns the opened pin and is given its handle number, as the event
                // relay is.
                handle->object = std::make_unique<PinServer>(std::move(opened), number, channel_);
                out.U32(Add(std::move(handle)));
            }
            break;
        }
        case kSetState:
        case kGetState:
        case kProposeDataFormat:
        case kSetDataFormat:
        case kSetMasterClock:
        case kShareMemory:
        case kBeginRead:
        case kCancelRead: {
            // Every pin operation starts with the pin's handle; an unknown one disconnects before
            // any further field is read.
            PinServer* pin = FindPin(in.U32());
            if (pin == nullptr) {
                return complete(false);
            }
            if (operation == kSetState) {
                const std::uint32_t state = in.U32();
                // Values above KSSTATE_RUN, the highest state, are malformed.
                if (!complete(state <= KSSTATE_RUN)) {
                    return false;
                }
                out.U32(
                    static_cast<std::uint32_t>(pin->Pin().SetState(static_cast<KSSTATE>(state))));
            } else if (operation == kGetState) {
                if (!complete(true)) {
                    return false;
                }
                // Starts at KSSTATE_STOP so a failing GetState still sends a defined state.
                KSSTATE state = KSSTATE_STOP;
                out.U32(static_cast<std::uint32_t>(pin->Pin().GetState(&state)))
                    .U32(static_cast<std::uint32_t>(state));
            } else if (operation == kProposeDataFormat || operation == kSetDataFormat) {
                const std::vector<std::uint8_t> formatBytes = in.Bytes();
                std::vector<std::uint64_t> format;
                if (!complete(AsFormat(formatBytes, &format))) {
                    return false;
                }
                const auto* data = reinterpret_cast<const KSDATAFORMAT*>(format.data());
                out.U32(static_cast<std::uint32_t>(operation == kSetDataFormat
                                                       ? pin->Pin().SetDataFormat(data)
                                                       : pin->Pin().ProposeDataFormat(data)));
            } else if (operation == kSetMasterClock) {
                const std::uint8_t present = in.U8();
                // The flag must be exactly 0 or 1.
                if (!complete(present <= 1)) {
                    return false;
                }
                std::shared_ptr<KernelClock> clock;
                // 1 gives this pin a newly started clock of its own; 0 passes an empty pointer.
                if (present != 0) {
                    clock = std::make_shared<KernelClock>();
                    clock->Start();
                }
                out.U32(static_cast<std::uint32_t>(pin->Pin().SetMasterClock(clock)));
            } else if (operation == kShareMemory) {
                const std::uint64_t size = in.U64();
                // Exactly one descriptor must come with this request.
                if (!complete(fds.Count() == 1)) {
                    return false;
                }
                std::uint32_t region = 0;
                // Take hands the descriptor over; a refusal from Share is answered with
                // STATUS_INVALID_PARAMETER instead of a disconnect.
                if (pin->Share(fds.Take(0), size, &region)) {
                    out.U32(STATUS_SUCCESS).U32(region);
                } else {
                    out.U32(static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER));
                }
            } else if (operation == kBeginRead) {
                const std::uint32_t region = in.U32();
                const std::uint64_t offset = in.U64();
                const std::uint32_t size = in.U32();
                const std::uint32_t read = in.U32();
                if (!complete(true)) {
                    return false;
                }
                NTSTATUS status = STATUS_SUCCESS;
                // Only kBroken disconnects; any other outcome is answered with the status
                // BeginRead set.
                if (pin->BeginRead(region, offset, size, read, &status) ==
                    PinServer::Outcome::kBroken) {
                    return broken("a read into memory it did not share, or a read number in use");
                }
                out.U32(static_cast<std::uint32_t>(status));
            } else {
                const std::uint32_t read = in.U32();
                if (!complete(true)) {
                    return false;
                }
                // A read may be done and reported while the client asks to cancel it.
                pin->CancelRead(read);
                // Success is answered whether or not the read was still pending.
                out.U32(STATUS_SUCCESS);
            }
            break;
        }
        case kHostCamera: {
            const std::vector<std::uint8_t> asked = in.Bytes(kMaxDataSize);
            // Without a host control every request about the host is malformed.
            if (!complete(control_ != nullptr)) {
                return false;
            }
            NTSTATUS status = STATUS_SUCCESS;
            std::vector<std::uint8_t> reply;
            // A request the host calls malformed disconnects the client.
            if (!control_->CameraRequest(asked, &status, &reply)) {
                return broken("a malformed camera request");
            }
            // A reply that would not fit one message is replaced by STATUS_BUFFER_OVERFLOW and no
            // bytes.
            if (reply.size() > kMaxDataSize) {
                status = STATUS_BUFFER_OVERFLOW;
                reply.clear();
            }
            out.U32(static_cast<std::uint32_t>(status)).Bytes(reply);
            break;
        }
        case kHostStatus:
        case kHostStop:
        case kHostButton:
        case kHostUnplug:
        case kHostPlug: {
            // Only kHostButton carries a field.
            const std::uint32_t frames = operation == kHostButton ? in.U32() : 0;
            if (!complete(control_ != nullptr)) {
                return false;
            }
            if (operation == kHostStatus) {
                out.U32(STATUS_SUCCESS).Text(control_->Status());
            } else if (operation == kHostButton) {
                out.U32(static_cast<std::uint32_t>(control_->PressButton(frames)));
            } else if (operation == kHostUnplug) {
                out.U32(static_cast<std::uint32_t>(control_->Unplug()));
            } else if (operation == kHostPlug) {
                out.U32(static_cast<std::uint32_t>(control_->Plug()));
            } else {
                // kHostStop: the reply goes out before RequestStop, and returning here skips the
                // send at the end so it is not sent twice.
                out.U32(STATUS_SUCCESS);
                channel_->Send(out.Message());
                control_->RequestStop();
                return true;
            }
            break;
        }
        case kStillNotification:
        case kStillHwNotifications: {
            const std::string device = in.Text();
            // Only kStillHwNotifications carries the flag, which must be 0 or 1.
            const std::uint32_t enable = operation == kStillHwNotifications ? in.U32() : 0;
            if (!complete(control_ != nullptr && enable <= 1)) {
                return false;
            }
            if (operation == kStillNotification) {
                GUID event{};
                std::vector<std::uint8_t> data;
                const NTSTATUS status = control_->LastStillNotification(device, &event, &data);
                out.U32(static_cast<std::uint32_t>(status));
                // The event and its data follow only on success.
                if (NT_SUCCESS(status)) {
                    out.Guid(event).Bytes(data);
                }
            } else {
                out.U32(static_cast<std::uint32_t>(
                    control_->EnableStillNotifications(device, enable != 0)));
            }
            break;
        }
        default:
            return broken("an unknown operation " + std::to_string(operation));
    }
    // Reached by each case that breaks, including the refused property.
    channel_->Send(out.Message());
    return true;
}

}  // namespace streamclass::remote
