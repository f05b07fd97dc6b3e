// The driver's video formats as DirectShow sees them: a data range of a pin becomes a media type
// (the format the driver gives for that range), a media type becomes the data format a pin is
// opened with, and a range's configuration caps are what IAMStreamConfig reports.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dshow/device_interfaces.h"
#include "platform/streamclass/client.h"
#include "platform/streamclass/ksmedia.h"

namespace ksproxy {

struct PinFormat {
    AM_MEDIA_TYPE type{};  // owns its format block (CoTaskMem): FreeMediaType when done
    KS_VIDEO_STREAM_CONFIG_CAPS caps{};
};

// One entry per video data range of `pin`, in the driver's order; a range the driver cannot
// intersect is given with the range's own default format.
std::vector<PinFormat> PinFormats(streamclass::KsFilter& filter, ULONG pin);
void FreePinFormats(std::vector<PinFormat>* formats);

// The data format for opening a pin with a video-info media type; false when `type` is not one.
bool DataFormatOf(const AM_MEDIA_TYPE& type, KS_DATAFORMAT_VIDEOINFOHEADER* format);

// Whether `type` is one the formats offer: the same major type, subtype and format type, and the
// same picture size as one of them.
bool OffersType(const std::vector<PinFormat>& formats, const AM_MEDIA_TYPE& type);

}  // namespace ksproxy
