/*
 * Builds, at compile time, the constant video ranges the driver can offer: an RGB24 set and an
 * MJPG set, each for the video stream and the still stream. Each entry describes a single picture
 * size, with crop and output sizes fixed to that size and one frame interval per stream kind.
 * RgbRange and MjpgRange hand out pointers into these tables by stream number and entry index.
 */
#include "driver/framework/video_formats.h"

namespace {

constexpr DWORD kMjpgFourCc = 0x47504A4D;  // "MJPG"
// AvgTimePerFrame counts 100-nanosecond units, so 333333 is 30 frames per second and 1000000 is
// 10.
constexpr LONGLONG kVideoFrameInterval = 333333;
constexpr LONGLONG kStillFrameInterval = 1000000;
constexpr LONGLONG kDefaultFrameInterval = 1000000;  // 10 frames per second

constexpr KS_DATARANGE_VIDEO MakeRange(bool mjpg, ULONG streamNumber, PictureSize size) {
    const LONG w = size.width;
    const LONG h = size.height;
    const bool still = streamNumber == kStillStream;
    const LONGLONG interval = still ? kStillFrameInterval : kVideoFrameInterval;
    // Example: 640 by 480 for video gives 640 * 480 * 24 * 30 = 221184000 bits per second.
    const LONG bitsPerSecond = w * h * 24 * (still ? 10 : 30);
    KS_DATARANGE_VIDEO range{};
    range.DataRange.FormatSize = sizeof(KS_DATARANGE_VIDEO);
    range.DataRange.Flags = 0;
    // Compressed frames vary in size, so MJPG ranges give no sample size and do not claim
    // fixed-size samples.
    range.DataRange.SampleSize = mjpg ? 0 : static_cast<ULONG>(w * h * 3);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    range.DataRange.SubFormat = mjpg ? KSDATAFORMAT_SUBTYPE_MJPG : KSDATAFORMAT_SUBTYPE_RGB24;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    range.bFixedSizeSamples = mjpg ? FALSE : TRUE;
    range.bTemporalCompression = TRUE;
    range.StreamDescriptionFlags = still ? KS_VIDEOSTREAM_STILL : KS_VIDEOSTREAM_CAPTURE;
    range.MemoryAllocationFlags = 0;

    KS_VIDEO_STREAM_CONFIG_CAPS& caps = range.ConfigCaps;
    caps.guid = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    caps.VideoStandard = 0;
    caps.InputSize = caps.MinCroppingSize = caps.MaxCroppingSize = SIZE{w, h};
    caps.MinOutputSize = caps.MaxOutputSize = SIZE{w, h};
    caps.CropGranularityX = caps.CropGranularityY = 1;
    caps.CropAlignX = caps.CropAlignY = 1;
    caps.OutputGranularityX = caps.OutputGranularityY = 1;
    // Minimum equals maximum, so the clamp in DataIntersection sets every accepted interval to
    // this one value.
    caps.MinFrameInterval = caps.MaxFrameInterval = interval;
    caps.MinBitsPerSecond = caps.MaxBitsPerSecond = bitsPerSecond;

    KS_VIDEOINFOHEADER& info = range.VideoInfoHeader;
    // The default bit rate and the AvgTimePerFrame below describe 10 frames per second even for
    // video, whose limits say 30. Example: 640 by 480 gives 73728000.
    info.dwBitRate = static_cast<DWORD>(w * h * 24 * 10);
    info.dwBitErrorRate = 0;
    info.AvgTimePerFrame = kDefaultFrameInterval;
    info.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = mjpg ? kMjpgFourCc : KS_BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(w * h * 3);
    return range;
}

// The Mjpg flag belongs to the type, so the RGB and MJPG tables are distinct types even when their
// counts agree.
template <bool Mjpg, size_t N>
struct PinRanges {
    KS_DATARANGE_VIDEO ranges[N];
};

template <bool Mjpg, size_t N>
constexpr PinRanges<Mjpg, N> MakePinRanges(ULONG streamNumber, const PictureSize (&sizes)[N]) {
    PinRanges<Mjpg, N> pin{};
    for (size_t i = 0; i < N; ++i) {
        pin.ranges[i] = MakeRange(Mjpg, streamNumber, sizes[i]);
    }
    return pin;
}

// Element 0 holds the video stream's ranges and element 1 the still stream's, each following the
// order of its size table, and the lookups below index them by stream number.
constexpr PinRanges<false, 7> kRgbRanges[2] = {MakePinRanges<false>(kVideoStream, kRgbSizes),
                                               MakePinRanges<false>(kStillStream, kRgbSizes)};
constexpr PinRanges<true, 2> kMjpgRanges[2] = {MakePinRanges<true>(kVideoStream, kMjpgSizes),
                                               MakePinRanges<true>(kStillStream, kMjpgSizes)};

}  // namespace

// Requires streamNumber below 2 and entry below 7; neither is checked.
const KS_DATARANGE_VIDEO* RgbRange(ULONG streamNumber, ULONG entry) {
    return &kRgbRanges[streamNumber].ranges[entry];
}

// Requires streamNumber below 2 and entry below 2; neither is checked.
const KS_DATARANGE_VIDEO* MjpgRange(ULONG streamNumber, ULONG entry) {
    return &kMjpgRanges[streamNumber].ranges[entry];
}
