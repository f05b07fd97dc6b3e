// The minidriver's calls into the stream class: completions of adapter and stream requests and
// the signalling of events.

#include <cstdarg>
#include <memory>

#include "platform/kernel/fault.h"
#include "platform/streamclass/class_device.h"
#include "platform/streamclass/srb.h"
#include "platform/streamclass/strmini.h"

namespace {

using streamclass::detail::FindDevice;
using streamclass::detail::PortDevice;

// The device is looked up by the extension pointer the minidriver passes. An unknown pointer is
// reported and yields null, and callers then skip the event.
std::shared_ptr<PortDevice> NotifiedDevice(PVOID hwDeviceExtension) {
    std::shared_ptr<PortDevice> device = FindDevice(hwDeviceExtension);
    if (device == nullptr) {
        kernel::ReportFault("stream class: device notification with an unknown device extension");
    }
    return device;
}

}  // namespace

void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE notificationType,
                                   PVOID hwDeviceExtension, ...) {
    va_list arguments;
    // The variadic arguments must be read in the order the minidriver passed them: a request block
    // for completions, an event entry, or a set GUID followed by an id.
    va_start(arguments, hwDeviceExtension);
    switch (notificationType) {
        case ReadyForNextDeviceRequest:
            // Requests are not serialised, so there is nothing to release.
            break;
        case DeviceRequestComplete:
            // Device completions are matched by the request block alone, and hwDeviceExtension is
            // not used for them.
            streamclass::detail::CompleteSrb(va_arg(arguments, HW_STREAM_REQUEST_BLOCK*),
                                             streamclass::detail::SrbKind::Device);
            break;
        case SignalDeviceEvent: {
            auto* entry = va_arg(arguments, KSEVENT_ENTRY*);
            if (auto device = NotifiedDevice(hwDeviceExtension)) {
                device->SignalEventEntry(entry);
            }
            break;
        }
        case SignalMultipleDeviceEvents: {
            // The GUID pointer is read before the id because that is the argument order. A null
            // set is skipped rather than dereferenced.
            const GUID* set = va_arg(arguments, GUID*);
            const ULONG id = va_arg(arguments, ULONG);
            if (auto device = NotifiedDevice(hwDeviceExtension);
                device != nullptr && set != nullptr) {
                device->SignalEvents(*set, id);
            }
            break;
        }
        case DeleteDeviceEvent: {
            auto* entry = va_arg(arguments, KSEVENT_ENTRY*);
            if (auto device = NotifiedDevice(hwDeviceExtension)) {
                device->DeleteEventEntry(entry);
            }
            break;
        }
        default:
            kernel::ReportFault("stream class: unknown device notification");
            break;
    }
    // va_end runs on every path, including unknown types, which read no argument.
    va_end(arguments);
}

void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE notificationType,
                                   HW_STREAM_OBJECT* streamObject, ...) {
    va_list arguments;
    va_start(arguments, streamObject);
    switch (notificationType) {
        case StreamRequestComplete:
            // Stream completions also pass the stream object, so CompleteSrb receives the stream
            // the block belongs to.
            streamclass::detail::CompleteSrb(va_arg(arguments, HW_STREAM_REQUEST_BLOCK*),
                                             streamclass::detail::SrbKind::Stream, streamObject);
            break;
        case ReadyForNextStreamDataRequest:
        case ReadyForNextStreamControlRequest:
        case HardwareStarved:
        case SignalMultipleStreamEvents:
        case SignalStreamEvent:
        case DeleteStreamEvent:
            // Requests are not serialised and buffers are the client's, and the port's pins offer
            // no events, so no client can be waiting for these: nothing to do.
            break;
        // Only values outside the cases handled above reach this branch. They are reported, and
        // nothing else is done.
        default:
            kernel::ReportFault("stream class: unknown stream notification");
            break;
    }
    va_end(arguments);
}
