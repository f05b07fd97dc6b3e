// The camera's area inside each read request: what frame assembly learned about the frame the
// read receives (its flags, its sequence number and a copy of its status packet).
#pragma once

#include "platform/kernel/types.h"

// frameFlags bits.
constexpr ULONG kFrameFlagStatus = 0x01;        // the status packet's frame flag
constexpr ULONG kFrameFlagSizeMismatch = 0x02;  // byte count differs from the announced size
constexpr ULONG kFrameFlagsDamaged = 0x07;      // any of these: the frame is not decoded

constexpr ULONG kStatusPacketBytes = 53;

struct CameraFrameContext {
    ULONG reserved;
    ULONG frameFlags;
    ULONG sequence;                    // frameSequence of the frame
    UCHAR status[kStatusPacketBytes];  // copy of the status packet; status[0] == 0: none arrived
};
static_assert(sizeof(CameraFrameContext) == 68);

// The quality value (0 to 31) of the frame's own status packet; `latest` (the value of the last
// status packet seen) when none arrived for the frame.
UCHAR QualityOfFrame(const CameraFrameContext* frameContext, UCHAR latest);
