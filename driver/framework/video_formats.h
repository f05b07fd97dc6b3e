// The two pins (stream 0 video capture, stream 1 still), the formats each offers, the matching of a
// client's data range, and applying an accepted format to the camera.
#pragma once

#include "driver/framework/framework_device.h"
#include "platform/streamclass/strmini.h"

constexpr ULONG kStreamCount = 2;
constexpr ULONG kVideoStream = 0;
constexpr ULONG kStillStream = 1;
constexpr ULONG kStreamInformationSize = sizeof(HW_STREAM_INFORMATION);  // 136

// Picture sizes of the RGB list in base order (entries 0 to 6), then the two compressed sizes.
struct PictureSize {
    LONG width;
    LONG height;
};
inline constexpr PictureSize kRgbSizes[7] = {{640, 480}, {320, 240}, {160, 120}, {352, 288},
                                             {176, 144}, {800, 600}, {1280, 960}};
inline constexpr PictureSize kMjpgSizes[2] = {{352, 288}, {176, 144}};

// The data ranges of one pin, each pin with its own copies.
const KS_DATARANGE_VIDEO* RgbRange(ULONG streamNumber, ULONG entry);
const KS_DATARANGE_VIDEO* MjpgRange(ULONG streamNumber, ULONG entry);

// Builds both pins' lists from chipId, sensorId and the configuration's ResFlag.
void BuildFormatLists(CameraContext* context);

// The properties every pin of this driver has: one instance, output, accessible data, the stream
// property sets, and its pin name as category and name. Both the camera's descriptions and the
// framework's completion of them write these.
void DescribePin(HW_STREAM_INFORMATION& info, ULONG streamNumber);

// Fills the two stream descriptions (pin properties, this device's format lists).
void BuildStreamDescriptions(CameraContext* context, HW_STREAM_INFORMATION* streams);

// The filter's topology: its three categories, no nodes, no connections.
extern KSTOPOLOGY FilterTopology;

// SRB_GET_DATA_INTERSECTION; also sets ActualBytesTransferred.
NTSTATUS DataIntersection(CameraContext* context, HW_STREAM_REQUEST_BLOCK* srb);

// Whether the pin offers `format` (same subtype, width, height and image size as one of its
// entries).
bool IsFormatOffered(CameraContext* context, const KSDATAFORMAT* format, ULONG streamNumber);

// Sets the format index and output kind of an opened format and writes the camera's size code,
// window table and output register. Register failures are not reported.
void ApplyVideoFormat(CameraContext* context, const KS_DATAFORMAT_VIDEOINFOHEADER* format);
