// Isochronous IN transfers: which bus frames a transfer occupies on its pipe, and what the device
// sends in each of them.
#pragma once

#include "platform/usb/device.h"
#include "platform/usb/port.h"
#include "platform/usb/usb.h"

namespace usb::detail {

// Most packets one URB may carry (one per frame of a full-speed bus).
constexpr ULONG kMaxIsoPackets = 255;
// How far ahead of the current frame an explicit start frame may lie.
constexpr ULONG64 kStartFrameWindow = 1024;

struct IsoSchedule {
    PipeState* pipe;
    ULONG generation;    // the pipe's opening the transfer belongs to
    ULONG64 startFrame;  // first frame of the transfer
    ULONG64 endFrame;    // first frame after it
};

// Checks the URB against the port's open pipes and reserves its frames on the pipe: from
// StartFrame, or with USBD_START_ISO_TRANSFER_ASAP right after the pipe's last scheduled transfer
// (the next frame when the pipe has fallen behind). Returns the USBD status the URB fails with,
// or success with `schedule` filled in and StartFrame set to the chosen frame.
USBD_STATUS ScheduleIsoTransfer(Port& port, _URB_ISOCH_TRANSFER& urb, ULONG64 currentFrame,
                                IsoSchedule& schedule);

// Bytes one packet of a pipe with this wMaxPacketSize can carry.
ULONG EffectivePacketSize(USHORT maximumPacketSize);

// Fills every packet descriptor with what the device sends in that packet's frame, and the
// transfer length with the bytes received. Returns the URB status: failure only when no packet
// arrived intact.
USBD_STATUS ReceiveIsoTransfer(Device& device, UCHAR endpointAddress, ULONG packetSize,
                               _URB_ISOCH_TRANSFER& urb, ULONG64 startFrame);

}  // namespace usb::detail
