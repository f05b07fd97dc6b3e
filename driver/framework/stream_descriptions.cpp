/*
 * Fills in the pin descriptions for every stream, one output pin each, named as video capture for
 * the video stream and as still for the others. Formats come from the camera context, and every
 * stream shares the same property sets.
 */
#include "driver/framework/stream_properties.h"
#include "driver/framework/video_formats.h"

namespace {

const GUID kTopologyCategories[3] = {KSCATEGORY_VIDEO, PINNAME_VIDEO_STILL, KSCATEGORY_CAPTURE};

const KSPIN_MEDIUM kVideoMedium = {KSMEDIUMSETID_Standard, 0, 0};

}  // namespace

// The leading 3 is the count of kTopologyCategories and must change with that array.
KSTOPOLOGY FilterTopology = {3, kTopologyCategories, 0, nullptr, 0, nullptr, nullptr, 0};

void DescribePin(HW_STREAM_INFORMATION& info, ULONG streamNumber) {
    info.NumberOfPossibleInstances = 1;
    info.DataFlow = KSPIN_DATAFLOW_OUT;
    info.DataAccessible = TRUE;
    info.NumStreamPropArrayEntries = kStreamPropertySetCount;
    info.StreamPropertiesArray = StreamPropertySets;
    const GUID* pinName =
        streamNumber == kVideoStream ? &PINNAME_VIDEO_CAPTURE : &PINNAME_VIDEO_STILL;
    info.Category = const_cast<GUID*>(pinName);
    info.Name = const_cast<GUID*>(pinName);
}

void BuildStreamDescriptions(CameraContext* context, HW_STREAM_INFORMATION* streams) {
    for (ULONG n = 0; n < kStreamCount; ++n) {
        HW_STREAM_INFORMATION& info = streams[n];
        // Cleared first so that fields not set below stay zero.
        info = HW_STREAM_INFORMATION{};
        DescribePin(info, n);
        info.NumberOfFormatArrayEntries = context->formatCount[n];
        info.StreamFormatsArray = const_cast<PKSDATAFORMAT*>(context->formatList[n]);
        info.NumStreamEventArrayEntries = 0;
        info.StreamEventsArray = nullptr;
        // Only the video stream declares a medium, the standard set.
        info.MediumsCount = n == kVideoStream ? 1 : 0;
        info.Mediums = n == kVideoStream ? &kVideoMedium : nullptr;
        info.BridgeStream = FALSE;
    }
}
