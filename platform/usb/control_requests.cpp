/*
 * Turns control-type URBs into the setup packets a host would send, runs each one against the
 * port's device through Transfer, and maps the device's ControlResult back to a UrbOutcome. A
 * device that never answers leaves the URB unanswered and pending. Any other failure becomes a
 * USBD status, which NtStatusFromUsbd turns into the IRP's NTSTATUS. Select-configuration and
 * select-interface URBs are checked in full before anything goes on the wire. Only after the
 * device accepts the request do they change the Port, through Configure, ActivateSetting or
 * Unconfigure.
 */
#include "platform/usb/control_requests.h"

#include <algorithm>
#include <vector>

#include "platform/kernel/rtl.h"
#include "platform/usb/usbd.h"

namespace usb::detail {
namespace {

// These are bmRequestType bits that are ORed together: bit 7 is the device-to-host direction, bits
// 5-6 hold the vendor type, and the low bits pick the interface as recipient.
constexpr UCHAR kRequestTypeIn = 0x80;
constexpr UCHAR kRequestTypeVendor = 0x40;
constexpr UCHAR kRequestTypeInterface = 0x01;

// NoAnswer never reaches this switch through OutcomeOf, which handles it first. It shares the
// stall result with Stall only so that every enum value has a mapping.
USBD_STATUS UsbdFromControl(ControlResult::Kind kind) {
    switch (kind) {
        case ControlResult::Kind::Ok:
            return USBD_STATUS_SUCCESS;
        case ControlResult::Kind::NoBandwidth:
            return USBD_STATUS_NO_BANDWIDTH;
        case ControlResult::Kind::Stall:
        case ControlResult::Kind::NoAnswer:
            break;
    }
    return USBD_STATUS_STALL_PID;
}

UrbOutcome OutcomeOf(const ControlResult& result) {
    if (result.kind == ControlResult::Kind::NoAnswer) {
        return UrbOutcome::Unanswered();
    }
    return UrbOutcome::Finished(UsbdFromControl(result.kind));
}

// One control transfer with its data stage staged in the bus's own buffer, as the controller
// moves it: the device sees the caller's bytes as they were when the transfer ran, and never
// more than wLength of the caller's buffer is written. `length` becomes the bytes moved.
ControlResult Transfer(Port& port, const SetupPacket& setup, PVOID buffer, ULONG& length) {
    // The stage holds exactly wLength bytes and is zero-filled, so an IN request that moves fewer
    // bytes leaves zeros rather than stale memory. An OUT request copies the caller's bytes in
    // first.
    std::vector<std::uint8_t> stage(setup.wLength);
    if (!setup.IsIn() && !stage.empty() && buffer != nullptr) {
        RtlCopyMemory(stage.data(), buffer, stage.size());
    }
    ControlResult result = port.device().Control(setup, stage);
    if (result.kind == ControlResult::Kind::Ok) {
        // The device's count is capped at wLength. For example, a device that reports 300 bytes
        // for a wLength of 255 gives 255. `length` changes only on success, so a failed transfer
        // leaves the caller's value as it was.
        const ULONG moved = std::min<ULONG>(result.bytes, setup.wLength);
        if (setup.IsIn() && moved > 0 && buffer != nullptr) {
            RtlCopyMemory(buffer, stage.data(), moved);
        }
        length = moved;
    }
    return result;
}

// With wLength 0 the stage is empty, so no copy happens in either direction and a null buffer is
// never touched.
ControlResult NoDataRequest(Port& port, UCHAR requestType, UCHAR request, USHORT value,
                            USHORT index) {
    ULONG none = 0;
    return Transfer(port, SetupPacket{requestType, request, value, index, 0}, nullptr, none);
}

// The data stage must fit a 16-bit wLength and lie in a buffer the bus can reach (requests
// described by an MDL alone are not supported by this bus).
bool DataStageUsable(PVOID buffer, ULONG length) {
    // A zero length is accepted with a null buffer. A length of 0x10000 or more is refused,
    // because wLength could not carry it.
    return length <= 0xFFFF && (length == 0 || buffer != nullptr);
}

// Keeps a pointer to the caller's interface record, which ActivateSetting fills in later, together
// with the number and setting read from it during validation.
struct InterfaceChoice {
    USBD_INTERFACE_INFORMATION* info;
    UCHAR number;
    UCHAR alternateSetting;
};

// Checks every interface record of a select-configuration URB against the caller's
// configuration descriptor before anything is sent; false on the first one that does not fit.
bool CollectInterfaces(URB& urb, const USB_CONFIGURATION_DESCRIPTOR& configuration,
                       std::vector<InterfaceChoice>& choices) {
    // USBD_ParseConfigurationDescriptorEx takes non-const pointers. It only searches, so the const
    // is cast away here.
    auto* config = const_cast<USB_CONFIGURATION_DESCRIPTOR*>(&configuration);
    auto* base = reinterpret_cast<UCHAR*>(&urb);
    // The variable-length interface records start at the Interface member and follow one another,
    // each one stepping forward by its own Length.
    ULONG offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints;
    for (UCHAR i = 0; i < configuration.bNumInterfaces; ++i) {
        // This check makes sure at least a record header with no pipes fits before InterfaceNumber
        // and AlternateSetting are read.
        if (offset + GET_USBD_INTERFACE_SIZE(0) > urb.UrbHeader.Length) {
            return false;
        }
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(base + offset);
        const USB_INTERFACE_DESCRIPTOR* descriptor = USBD_ParseConfigurationDescriptorEx(
            config, config, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
        // The interface must exist, all of its endpoint descriptors must be present, its record
        // must have room for a pipe entry per endpoint, and the whole record must lie inside the
        // URB.
        if (descriptor == nullptr || !Port::Endpoints(configuration, *descriptor, endpoints) ||
            info->Length < GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints) ||
            offset + info->Length > urb.UrbHeader.Length) {
            return false;
        }
        choices.push_back({info, info->InterfaceNumber, info->AlternateSetting});
        offset += info->Length;
    }
    return true;
}

}  // namespace

// Each failure status not listed below becomes STATUS_UNSUCCESSFUL.
NTSTATUS NtStatusFromUsbd(USBD_STATUS status) {
    if (USBD_SUCCESS(status)) {
        return STATUS_SUCCESS;
    }
    switch (status) {
        case USBD_STATUS_NO_BANDWIDTH:
            return STATUS_INSUFFICIENT_RESOURCES;
        case USBD_STATUS_INVALID_PARAMETER:
        case USBD_STATUS_INVALID_URB_FUNCTION:
            return STATUS_INVALID_PARAMETER;
        case USBD_STATUS_CANCELED:
            return STATUS_CANCELLED;
        case USBD_STATUS_DEVICE_GONE:
            return STATUS_DEVICE_NOT_CONNECTED;
        default:
            return STATUS_UNSUCCESSFUL;
    }
}

UrbOutcome GetDescriptorFromDevice(Port& port, _URB_CONTROL_DESCRIPTOR_REQUEST& request) {
    if (request.Hdr.Length < sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST) ||
        !DataStageUsable(request.TransferBuffer, request.TransferBufferLength)) {
        return UrbOutcome::Finished(USBD_STATUS_INVALID_PARAMETER);
    }
    // wValue carries the descriptor type in its high byte and the index in its low byte. For
    // example, type 2 with index 0 gives 0x0200. wIndex carries the language ID, and the cast to
    // wLength is exact because DataStageUsable capped the length at 0xFFFF.
    const SetupPacket setup{kRequestTypeIn, USB_REQUEST_GET_DESCRIPTOR,
                            static_cast<USHORT>((request.DescriptorType << 8) | request.Index),
                            request.LanguageId, static_cast<USHORT>(request.TransferBufferLength)};
    // TransferBufferLength goes in as the buffer size and comes back as the bytes actually
    // received.
    return OutcomeOf(Transfer(port, setup, request.TransferBuffer, request.TransferBufferLength));
}

UrbOutcome SelectConfiguration(Port& port, URB& urb) {
    _URB_SELECT_CONFIGURATION& select = urb.UrbSelectConfiguration;
    // The header must reach at least the first interface record, because the configuration
    // descriptor pointer and handle lie before it.
    if (select.Hdr.Length < offsetof(_URB_SELECT_CONFIGURATION, Interface)) {
        return UrbOutcome::Finished(USBD_STATUS_INVALID_PARAMETER);
    }
    // A null descriptor unconfigures the device with SET_CONFIGURATION value 0. The port forgets
    // its configuration only after the device accepts the request.
    if (select.ConfigurationDescriptor == nullptr) {
        ControlResult result = NoDataRequest(port, 0x00, USB_REQUEST_SET_CONFIGURATION, 0, 0);
        if (result.kind == ControlResult::Kind::Ok) {
            port.Unconfigure();
            select.ConfigurationHandle = nullptr;
        }
        return OutcomeOf(result);
    }

    const USB_CONFIGURATION_DESCRIPTOR& configuration = *select.ConfigurationDescriptor;
    std::vector<InterfaceChoice> choices;
    // The descriptor header is checked first, because CollectInterfaces trusts bNumInterfaces and
    // walks wTotalLength bytes.
    if (configuration.bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        configuration.bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        configuration.wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        !CollectInterfaces(urb, configuration, choices)) {
        return UrbOutcome::Finished(USBD_STATUS_INVALID_PARAMETER);
    }

    // SET_CONFIGURATION is sent only after every interface record has been checked, so a malformed
    // URB puts nothing on the wire.
    ControlResult result = NoDataRequest(port, 0x00, USB_REQUEST_SET_CONFIGURATION,
                                         configuration.bConfigurationValue, 0);
    if (result.kind != ControlResult::Kind::Ok) {
        return OutcomeOf(result);
    }
    // From this point FindInterface searches the port's own copy, so the descriptors that pipes
    // are opened from lie in the port's storage rather than the caller's.
    port.Configure(configuration);
    for (const InterfaceChoice& choice : choices) {
        // Every interface starts in setting 0; only another setting needs a request.
        if (choice.alternateSetting != 0) {
            result = NoDataRequest(port, kRequestTypeInterface, USB_REQUEST_SET_INTERFACE,
                                   choice.alternateSetting, choice.number);
            if (result.kind != ControlResult::Kind::Ok) {
                // Returning here leaves the port configured and the earlier interfaces active,
                // while the URB's ConfigurationHandle is not written.
                return OutcomeOf(result);
            }
        }
        // This lookup finds the interface, because CollectInterfaces matched the same number and
        // setting in the bytes that Configure just copied.
        port.ActivateSetting(*port.FindInterface(choice.number, choice.alternateSetting),
                             *choice.info);
    }
    // The handle is the address of the port's configuration storage, and SelectInterface compares
    // against it to reject handles from elsewhere.
    select.ConfigurationHandle = port.configurationHandle();
    return UrbOutcome::Finished(USBD_STATUS_SUCCESS);
}

UrbOutcome SelectInterface(Port& port, _URB_SELECT_INTERFACE& select) {
    // The handle must be the one from the current configuration, so SelectInterface works only
    // after a successful SelectConfiguration.
    if (select.Hdr.Length < GET_SELECT_INTERFACE_REQUEST_SIZE(0) || !port.configured() ||
        select.ConfigurationHandle != port.configurationHandle()) {
        return UrbOutcome::Finished(USBD_STATUS_INVALID_PARAMETER);
    }
    USBD_INTERFACE_INFORMATION& info = select.Interface;
    const USB_INTERFACE_DESCRIPTOR* descriptor =
        port.FindInterface(info.InterfaceNumber, info.AlternateSetting);
    std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints;
    // Both the URB header and the interface record must have room for one pipe entry per endpoint
    // of the requested setting.
    if (descriptor == nullptr || !Port::Endpoints(*port.configuration(), *descriptor, endpoints) ||
        select.Hdr.Length < GET_SELECT_INTERFACE_REQUEST_SIZE(descriptor->bNumEndpoints) ||
        info.Length < GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints)) {
        return UrbOutcome::Finished(USBD_STATUS_INVALID_PARAMETER);
    }
    // SET_INTERFACE is sent even for setting 0, because switching back from another setting needs
    // the request.
    ControlResult result = NoDataRequest(port, kRequestTypeInterface, USB_REQUEST_SET_INTERFACE,
                                         info.AlternateSetting, info.InterfaceNumber);
    if (result.kind != ControlResult::Kind::Ok) {
        // A refused setting leaves the caller's interface information as it was.
        return OutcomeOf(result);
    }
    port.ActivateSetting(*descriptor, info);
    return UrbOutcome::Finished(USBD_STATUS_SUCCESS);
}

UrbOutcome VendorRequest(Port& port, _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& request,
                         UCHAR recipient) {
    if (request.Hdr.Length < sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST) ||
        !DataStageUsable(request.TransferBuffer, request.TransferBufferLength)) {
        return UrbOutcome::Finished(USBD_STATUS_INVALID_PARAMETER);
    }
    // The direction comes only from TransferFlags, never from the reserved bits the caller
    // supplies.
    const UCHAR direction =
        (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0 ? kRequestTypeIn : 0;
    // For example, an IN request to an interface gives 0x80 | 0x40 | 0x01 = 0xC1, with any
    // RequestTypeReservedBits ORed on top.
    const SetupPacket setup{static_cast<UCHAR>(direction | kRequestTypeVendor | recipient |
                                               request.RequestTypeReservedBits),
                            request.Request, request.Value, request.Index,
                            static_cast<USHORT>(request.TransferBufferLength)};
    return OutcomeOf(Transfer(port, setup, request.TransferBuffer, request.TransferBufferLength));
}

}  // namespace usb::detail
