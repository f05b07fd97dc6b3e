/*
 * Fills the camera context's per-stream format lists. The still stream always gets a list, while
 * the video stream gets one only when the chip reports video. A compressed-only sensor gets the
 * two compressed ranges, and otherwise a stream gets seven RGB sizes.
 */
#include "driver/framework/video_formats.h"

namespace {

constexpr UCHAR kChipHasVideo = 0x08;          // chipId bit 3: the video pin offers formats
constexpr UCHAR kSensorCompressedOnly = 0x08;  // sensorId bit 3: only the two compressed sizes

void Append(CameraContext* context, ULONG streamNumber, const KS_DATARANGE_VIDEO* range) {
    ULONG& count = context->formatCount[streamNumber];
    context->formatList[streamNumber][count++] = &range->DataRange;
}

void AppendCompressed(CameraContext* context, ULONG streamNumber) {
    for (ULONG i = 0; i < 2; ++i) {
        Append(context, streamNumber, MjpgRange(streamNumber, i));
    }
}

// The RGB sizes in base order with entry `first` moved to the front.
void AppendRgb(CameraContext* context, ULONG streamNumber, ULONG first) {
    Append(context, streamNumber, RgbRange(streamNumber, first));
    for (ULONG i = 0; i < 7; ++i) {
        if (i != first) {
            Append(context, streamNumber, RgbRange(streamNumber, i));
        }
    }
}

}  // namespace

void BuildFormatLists(CameraContext* context) {
    // The counts restart at zero, so a rebuild replaces the lists instead of extending them.
    context->formatCount[kVideoStream] = 0;
    context->formatCount[kStillStream] = 0;
    const bool compressedOnly = (context->sensorId & kSensorCompressedOnly) != 0;

    if (compressedOnly) {
        AppendCompressed(context, kStillStream);
    } else {
        AppendRgb(context, kStillStream, 0);
    }

    if ((context->chipId & kChipHasVideo) == 0) {
        return;
    }
    if (compressedOnly) {
        AppendCompressed(context, kVideoStream);
    } else if (context->config.ResFlag <= 6) {
        AppendRgb(context, kVideoStream, context->config.ResFlag);
    }
}
