// The control-type URBs as a host controller carries them out: each becomes the standard or
// vendor control transfers a real host would put on the wire for it, and the URB is filled in
// from what the device answered.
#pragma once

#include "platform/usb/port.h"
#include "platform/usb/usb.h"

namespace usb::detail {

struct UrbOutcome {
    bool answered;  // false: the device never answered; the request stays pending
    USBD_STATUS usbdStatus;

    static UrbOutcome Finished(USBD_STATUS status) { return {true, status}; }
    static UrbOutcome Unanswered() { return {false, USBD_STATUS_PENDING}; }
};

// The IRP status that goes with a URB status.
NTSTATUS NtStatusFromUsbd(USBD_STATUS status);

UrbOutcome GetDescriptorFromDevice(Port& port, _URB_CONTROL_DESCRIPTOR_REQUEST& request);
UrbOutcome SelectConfiguration(Port& port, URB& urb);
UrbOutcome SelectInterface(Port& port, _URB_SELECT_INTERFACE& select);
// `recipient`: 0 device, 1 interface, 2 endpoint.
UrbOutcome VendorRequest(Port& port, _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& request,
                         UCHAR recipient);

}  // namespace usb::detail
