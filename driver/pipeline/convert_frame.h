// What a raw camera frame becomes for the client, by the output kind of the opened format.
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

struct CameraContext;

// Output size of a decoded picture by format index (0 to 6); 640 x 480 for any other index.
struct PictureSize {
    ULONG width;
    ULONG height;
};
PictureSize DecodedPictureSize(const CameraContext* context);

// One assembled camera frame.
struct RawFrame {
    const UCHAR* buffer;
    ULONG bufferSize;  // the raw buffer's size: the decoder may read this far
    ULONG frameBytes;  // bytes assembled for this frame; the rest of the buffer is stale
    UCHAR quality;     // the quality value of the frame's own status packet
};

// The kind-dependent step of frame processing. Raw kinds copy the frame; the compressed kind
// copies it behind the Motion-JPEG header when the camera sends none; the decoded kind decodes it
// and downscales it when the format is made from 640 x 480 frames, leaving the picture at its
// output size before any upscale (FinishDecodedPicture). `*outLength` is the number of bytes the
// client receives; kinds without a conversion return success and leave it unchanged. The copying
// kinds report the shorter of the two buffers, of which only the frame's own bytes come from the
// raw buffer and the rest are zero. A failed decode returns STATUS_UNSUCCESSFUL.
NTSTATUS ConvertRawFrame(CameraContext* context, UCHAR* destination, ULONG destinationLength,
                         const RawFrame& frame, ULONG* outLength);

// The decoded kind's last step: the upscale to 800 x 600 or 1280 x 960 for the formats that need
// it. False when the buffer cannot hold the result.
bool FinishDecodedPicture(CameraContext* context, UCHAR* destination, ULONG destinationLength);
