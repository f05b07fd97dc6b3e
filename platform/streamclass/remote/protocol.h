// What a client and the device host say to each other about filters, pins, reads and events.
// Every request carries the client's request number and gets exactly one reply with that
// number, whose first field is the NTSTATUS of the call; the host also sends on its own: a read
// done, an event signalled. Handles (filters, pins, events) are numbers the host hands out per
// connection; a client that names one it was not given is disconnected.
#pragma once

#include <cstdint>

#include "platform/ipc/wire.h"
#include "platform/streamclass/client.h"

namespace streamclass::remote {

// 2: property answers carry the caller's buffer named by address, interface lists the device's
// name.
constexpr std::uint32_t kProtocolVersion = 2;

enum Operation : std::uint32_t {
    // Requests. Fields after the operation's header, in order; the reply's after its status.
    kHello = 1,         // version                    -> (nothing)
    kListInterfaces,    // class GUID (zero: every class) -> count, then per interface: path,
                        // class, friendly name
    kOpenFilter,        // path                       -> filter
    kCloseHandle,       // handle                     -> (nothing)
    kPinCount,          // filter                     -> count
    kPinDescription,    // filter, pin                -> description (see Write below)
    kPinDataRanges,     // filter, pin                -> count, then each range's bytes
    kCategories,        // filter                     -> count, then each GUID
    kDataIntersection,  // filter, pin, range, size   -> bytes returned, data
    // filter or pin, property, instance, data -> bytes returned, data, then the offset in the
    // data of the address of a buffer of the caller's and what the driver wrote there (empty
    // when the property names none)
    kProperty,
    kEnableEvent,        // filter, event              -> event
    kOpenPin,            // filter, pin, format        -> pin
    kSetState,           // pin, state                 -> (nothing)
    kGetState,           // pin                        -> state
    kProposeDataFormat,  // pin, format               -> (nothing)
    kSetDataFormat,      // pin, format                -> (nothing)
    kSetMasterClock,     // pin, 1 (the kernel clock, started now) or 0 -> (nothing)
    kShareMemory,        // pin, size, with the memory's descriptor -> region
    kBeginRead,          // pin, region, offset, size, read number -> (nothing); then kReadDone
    kCancelRead,         // pin, read number           -> (nothing)

    // The host itself (answered only when the host offers them).
    kHostStatus = 0x40,  // (nothing)                  -> one line per fact
    kHostStop,           // (nothing)                  -> (nothing); then the host ends
    kHostButton,         // frames held down           -> (nothing)
    kHostUnplug = 0x48,  // (nothing)                  -> (nothing); the camera is pulled out
    kHostPlug,           // (nothing)                  -> (nothing); it is back and started
    // class GUID (zero: every class) -> registration (a handle); then kDeviceArrival and
    // kDeviceRemoval for interfaces of the class, until the handle is closed
    kRegisterDeviceNotification,
    kHostCamera = 0x50,  // request bytes (the host's own tools' format) -> reply bytes

    // The host's still-image service, about one device by its internal name.
    kStillNotification = 0x58,  // name                   -> event GUID, data: the last event
    kStillHwNotifications,      // name, 1 (on) or 0 (off) -> (nothing)

    // From the host.
    kReply = 0x100,   // (request number in the header) status, then the operation's fields
    kReadDone,        // pin, read number, status, result (see Write below)
    kEventSignalled,  // event, status (STATUS_SUCCESS, or STATUS_DEVICE_NOT_CONNECTED: it ends)
    kDeviceArrival = 0x110,  // registration, path, interface class: the interface was enabled
    kDeviceRemoval,          // registration, path, interface class: it was disabled
};

// The most reads a client keeps waiting on one pin, and the most bytes of memory it shares for
// a pin: a client cannot make the host hold reads without end or run out of address space.
constexpr std::uint32_t kMaxReadsPerPin = 32;
constexpr std::uint64_t kMaxSharedPerPin = 512ull << 20;

// The fields of the kernel-streaming records that cross the socket.
void Write(ipc::Writer& writer, const KsPinDescription& description);
KsPinDescription ReadPinDescription(ipc::Reader& reader);
void Write(ipc::Writer& writer, const KsReadResult& result);
KsReadResult ReadReadResult(ipc::Reader& reader);
void Write(ipc::Writer& writer, const KSIDENTIFIER& identifier);
KSIDENTIFIER ReadIdentifier(ipc::Reader& reader);

}  // namespace streamclass::remote
