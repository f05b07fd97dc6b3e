// Frame assembly: the camera's packets as the packet walk sees them. A data packet carries a slice
// of the current JPEG frame and a toggle bit that flips at each new frame; the status packet that
// follows a frame's last slice tells its size, quality, button state and picture statistics.
#include <algorithm>

#include "driver/camera/camera_callbacks.h"
#include "driver/camera/camera_frame_context.h"

namespace {

constexpr ULONG kPacketHeaderBytes = 2;
constexpr UCHAR kStatusFirstByte = 0x5A;

constexpr ULONG kStatusMinimumBytes = 20;  // up to the button byte
constexpr ULONG kStatusFrameFlag = 14;
constexpr ULONG kStatusFrameBytes = 16;
constexpr ULONG kStatusButton = 20;
constexpr ULONG kStatusQuality = 22;
constexpr UCHAR kQualityMask = 0x1F;
constexpr ULONG kStatusStatistics = 24;
constexpr ULONG kStatisticsBytes = 29;
constexpr UCHAR kButtonDown = 0x80;

static_assert(kStatusStatistics + kStatisticsBytes == kStatusPacketBytes);

bool IsDataPacket(const UCHAR* packet, ULONG length) {
    return length >= kPacketHeaderBytes && packet[0] == 0x02 && (packet[1] & 0xF0) == 0xA0;
}

bool IsStatusPacket(const UCHAR* packet, ULONG length) {
    return length >= kPacketHeaderBytes && packet[0] == kStatusFirstByte && packet[1] == 0xA5;
}

ULONG DataPacket(CameraContext* context, CameraFrameContext* frameContext, const UCHAR* packet,
                 ULONG length, BOOLEAN* frameIsNew) {
    const UCHAR toggle = packet[1] & 1;
    if (toggle != context->frameToggle) {
        *frameIsNew = 1;
        context->frameToggle = toggle;
    }
    const ULONG payload = length - kPacketHeaderBytes;
    if (*frameIsNew != 0) {
        // The frame context still belongs to the frame being finished: the packet walk moves to
        // the next read after this call.
        if (context->frameBytes != context->expectedFrameBytes && frameContext != nullptr) {
            frameContext->frameFlags |= kFrameFlagSizeMismatch;
        }
        context->frameSequence += 1;
        context->frameBytes = payload;  // NewFrame checks it against the next read's room
    } else {
        // The packet walk keeps a packet only when all of it fits in the raw buffer: a frame that
        // overflows counts short of its announced size and is marked when it ends.
        if (payload <= context->frameRoom - std::min(context->frameBytes, context->frameRoom)) {
            context->frameBytes += payload;
        }
        if (frameContext != nullptr) {
            frameContext->sequence = context->frameSequence;
        }
    }
    return payload;
}

// The button byte tells the state, not the press: only an up-to-down change counts.
void NoteButton(CameraContext* context, UCHAR button, ULONG* packetFlags) {
    const UCHAR down = button & kButtonDown;
    if (down == context->buttonState) {
        return;
    }
    if (context->buttonState == kButtonDown) {
        context->buttonState = 0;
    } else {
        context->buttonState = kButtonDown;
        *packetFlags |= kPacketFrameIsStill;
        SetEventFlags(context, kEventButtonPressed);
    }
}

void StatusPacket(CameraContext* context, CameraFrameContext* frameContext, const UCHAR* packet,
                  ULONG length, ULONG* packetFlags) {
    // A packet shorter than the block leaves the rest of the copies zero rather than repeating
    // whatever an earlier packet left in the transfer buffer.
    UCHAR status[kStatusPacketBytes] = {};
    std::copy_n(packet, std::min(length, kStatusPacketBytes), status);
    std::copy_n(status, kStatusPacketBytes, frameContext->status);
    StoreSharedBytes(context->statusBlock, status, kStatusPacketBytes);

    if ((status[kStatusFrameFlag] & 1) != 0) {
        frameContext->frameFlags |= kFrameFlagStatus;
    } else {
        NoteButton(context, status[kStatusButton], packetFlags);
        if (TakeSnapshotRequest(context) != 0) {
            *packetFlags |= kPacketFrameIsStill;
        }
    }
    context->expectedFrameBytes = static_cast<ULONG>(status[kStatusFrameBytes]) |
                                  (static_cast<ULONG>(status[kStatusFrameBytes + 1]) << 8) |
                                  (static_cast<ULONG>(status[kStatusFrameBytes + 2]) << 16) |
                                  (static_cast<ULONG>(status[kStatusFrameBytes + 3]) << 24);
    SharedField(context->quality)
        .store(static_cast<UCHAR>(status[kStatusQuality] & kQualityMask), std::memory_order_relaxed);
    if (length >= kStatusPacketBytes) {
        StoreSharedBytes(context->statistics, status + kStatusStatistics, kStatisticsBytes);
    }
}

}  // namespace

ULONG ProcessPacket(DEVICE_OBJECT* /*busDevice*/, CameraContext* context,
                    CameraFrameContext* frameContext, USBD_ISO_PACKET_DESCRIPTOR* /*syncPacket*/,
                    PVOID /*syncByte*/, USBD_ISO_PACKET_DESCRIPTOR* dataPacket, PVOID dataPointer,
                    BOOLEAN* frameIsNew, ULONG* packetFlags, ULONG* dataOffset) {
    const ULONG length = dataPacket->Length;
    if (length == 0) {
        *dataOffset = 0;
        return 0;
    }
    *dataOffset = kPacketHeaderBytes;
    *packetFlags = 0;
    *frameIsNew = 0;
    // A damaged packet may still look like data: its bytes cannot be trusted either way.
    if (USBD_ERROR(dataPacket->Status)) {
        *packetFlags = kPacketDropFrame;
        return 0;
    }
    const auto* packet = static_cast<const UCHAR*>(dataPointer);
    if (IsDataPacket(packet, length)) {
        return DataPacket(context, frameContext, packet, length, frameIsNew);
    }
    // Without a read the status cannot be kept with its frame, and a press seen now would mark
    // no frame as the still: the frame is dropped and the button is looked at again next time.
    if (IsStatusPacket(packet, length) && frameContext != nullptr) {
        if (length >= kStatusMinimumBytes) {
            StatusPacket(context, frameContext, packet, length, packetFlags);
        }
        return 0;
    }
    *packetFlags = kPacketDropFrame;
    return 0;
}

UCHAR QualityOfFrame(const CameraFrameContext* frameContext, UCHAR latest) {
    if (frameContext->status[0] != kStatusFirstByte) {
        return latest;
    }
    return frameContext->status[kStatusQuality] & kQualityMask;
}

void NewFrame(CameraContext* context, CameraFrameContext* frameContext, ULONG /*streamNumber*/,
              ULONG* frameBytesAvailable) {
    if (frameContext != nullptr) {
        frameContext->frameFlags = 0;
        frameContext->status[0] = 0;
    }
    context->expectedFrameBytes = 0;
    context->frameRoom = frameBytesAvailable != nullptr ? *frameBytesAvailable : ~ULONG{0};
    // The packet that started the frame was counted before its read was known.
    if (context->frameBytes > context->frameRoom) {
        context->frameBytes = 0;
    }
}
