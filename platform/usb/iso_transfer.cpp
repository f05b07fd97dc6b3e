/*
 * Handles isochronous IN URBs in two steps. ScheduleIsoTransfer first checks a URB against its
 * open pipe and reserves a run of bus frames on that pipe, through PipeState's nextFrame and
 * scheduled counters. It then records in an IsoSchedule the pipe's generation together with the
 * start and end frames. ReceiveIsoTransfer is then called with that start frame and asks the
 * device for one packet per frame. It fills each packet descriptor and sums the lengths.
 * EffectivePacketSize turns wMaxPacketSize into the per-frame capacity that caps each packet.
 */
#include "platform/usb/iso_transfer.h"

#include <algorithm>
#include <span>

namespace usb::detail {
namespace {

// Packet buffers must lie inside the transfer buffer, in order.
bool PacketsInBuffer(const _URB_ISOCH_TRANSFER& urb) {
    // Packet offsets must not decrease and must not pass the buffer length. Equal offsets are
    // allowed and give a packet with no room.
    ULONG previous = 0;
    for (ULONG i = 0; i < urb.NumberOfPackets; ++i) {
        const ULONG offset = urb.IsoPacket[i].Offset;
        if (offset < previous || offset > urb.TransferBufferLength) {
            return false;
        }
        previous = offset;
    }
    return true;
}

// The 64-bit frame that `frame` (the low 32 bits a client sees) names, taken as the nearest one
// to `currentFrame`.
LONG64 FullFrame(ULONG frame, ULONG64 currentFrame) {
    // The 32-bit difference is read as signed, so the nearest frame wins. For example, with a
    // current frame of 0x100000005 and frame 0xFFFFFFFE, the distance is -7, which gives
    // 0xFFFFFFFE.
    const auto distance = static_cast<LONG>(frame - static_cast<ULONG>(currentFrame));
    return static_cast<LONG64>(currentFrame) + distance;
}

}  // namespace

ULONG EffectivePacketSize(USHORT maximumPacketSize) {
    // Bits 0-10 hold the packet size and bits 11-12 hold the extra transactions per frame. For
    // example, 0x1400 gives 1024 * 3 = 3072 bytes.
    return (maximumPacketSize & 0x7FFu) * (1u + ((maximumPacketSize >> 11) & 3u));
}

USBD_STATUS ScheduleIsoTransfer(Port& port, _URB_ISOCH_TRANSFER& urb, ULONG64 currentFrame,
                                IsoSchedule& schedule) {
    // Both header checks must pass before IsoPacket is read, since the URB's length has to cover
    // every packet descriptor it claims.
    if (urb.Hdr.Length < GET_ISO_URB_SIZE(0) || urb.NumberOfPackets == 0 ||
        urb.NumberOfPackets > kMaxIsoPackets ||
        urb.Hdr.Length < GET_ISO_URB_SIZE(urb.NumberOfPackets)) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    PipeState* pipe = port.FindOpenPipe(urb.PipeHandle);
    if (pipe == nullptr || pipe->type != UsbdPipeTypeIsochronous ||
        !USB_ENDPOINT_DIRECTION_IN(pipe->endpointAddress) ||
        (urb.TransferFlags & USBD_TRANSFER_DIRECTION_IN) == 0 ||
        EffectivePacketSize(pipe->maximumPacketSize) == 0 || urb.TransferBuffer == nullptr ||
        !PacketsInBuffer(urb)) {
        return USBD_STATUS_INVALID_PARAMETER;
    }

    ULONG64 start = 0;
    if ((urb.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) != 0) {
        // For example, a pipe with nextFrame 100 that has fallen behind current frame 120 starts
        // at 121 instead of in the past.
        start = pipe->nextFrame > currentFrame ? pipe->nextFrame : currentFrame + 1;
    } else {
        // The frame in progress is already on the wire; a transfer can begin at the next one.
        const LONG64 requested = FullFrame(urb.StartFrame, currentFrame);
        // The requested frame must lie after the current frame and at most 1024 frames ahead.
        // While transfers are still pending on the pipe, it also must not overlap frames they
        // reserved.
        if (requested <= static_cast<LONG64>(currentFrame) ||
            requested > static_cast<LONG64>(currentFrame + kStartFrameWindow) ||
            (pipe->scheduled > 0 && static_cast<ULONG64>(requested) < pipe->nextFrame)) {
            return USBD_STATUS_BAD_START_FRAME;
        }
        start = static_cast<ULONG64>(requested);
    }

    // Only the low 32 bits are returned to the client, which matches how FullFrame reads them
    // back.
    urb.StartFrame = static_cast<ULONG>(start);
    urb.ErrorCount = 0;
    for (ULONG i = 0; i < urb.NumberOfPackets; ++i) {
        urb.IsoPacket[i].Length = 0;
        urb.IsoPacket[i].Status = USBD_STATUS_PENDING;
    }
    // The reservation runs one frame per packet, and `scheduled` counts the transfer until the bus
    // releases it.
    pipe->nextFrame = start + urb.NumberOfPackets;
    pipe->scheduled += 1;
    // The generation is captured so that a transfer outlived by a reopening of its pipe can be
    // recognised.
    schedule = IsoSchedule{pipe, pipe->generation, start, pipe->nextFrame};
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS ReceiveIsoTransfer(Device& device, UCHAR endpointAddress, ULONG packetSize,
                               _URB_ISOCH_TRANSFER& urb, ULONG64 startFrame) {
    auto* buffer = static_cast<std::uint8_t*>(urb.TransferBuffer);
    ULONG received = 0;
    urb.ErrorCount = 0;
    // The whole transfer is announced before its first packet is asked for.
    device.IsochronousTransferStarting(endpointAddress, startFrame, urb.NumberOfPackets);
    for (ULONG i = 0; i < urb.NumberOfPackets; ++i) {
        USBD_ISO_PACKET_DESCRIPTOR& packet = urb.IsoPacket[i];
        // A packet may use the space up to the next packet's offset, capped at the pipe's packet
        // size. For example, offsets 0 and 600 with a buffer of 1000 and a packet size of 1023
        // give capacities of 600 and 400.
        const ULONG limit =
            i + 1 < urb.NumberOfPackets ? urb.IsoPacket[i + 1].Offset : urb.TransferBufferLength;
        const ULONG capacity = std::min(limit - packet.Offset, packetSize);
        IsoPacketResult result = device.IsochronousIn(endpointAddress, startFrame + i,
                                                      std::span(buffer + packet.Offset, capacity));
        // The device's reported length is capped at the room it was given.
        packet.Length = std::min(result.length, capacity);
        packet.Status = result.status;
        if (!USBD_SUCCESS(result.status)) {
            urb.ErrorCount += 1;
        }
        received += packet.Length;
    }
    // This is the sum of the packet lengths, so gaps between short packets are not counted.
    urb.TransferBufferLength = received;
    // The transfer fails only when every packet failed. A single intact packet makes the URB
    // succeed, with the failures counted in ErrorCount.
    return urb.ErrorCount == urb.NumberOfPackets ? USBD_STATUS_ISOCH_REQUEST_FAILED
                                                 : USBD_STATUS_SUCCESS;
}

}  // namespace usb::detail
