/*
 * Answers format negotiation for the streams from the per-stream format lists in the camera
 * context. DataIntersection finds the first listed range that matches a client's video range,
 * brings the client's frame interval inside that entry's limits, and writes a video format built
 * from the client's headers with the image size recomputed from the bitmap header. IsFormatOffered
 * checks a finished format against the same lists by type, size and image size. Both functions
 * only read the lists, and the first function also changes the client's range in place.
 */
#include "driver/framework/video_formats.h"

namespace {

// Everything of a video format up to the bitmap header: the format header and the 48 bytes of the
// video-info header in front of its bitmap header.
constexpr ULONG kHeadersBeforeBitmap =
    sizeof(KSDATAFORMAT) + offsetof(KS_VIDEOINFOHEADER, bmiHeader);  // 112
// Where the bitmap header starts inside a video range, used to check that a client's biSize stays
// within the client's own FormatSize.
constexpr ULONG kBitmapOffsetInRange =
    offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader) + offsetof(KS_VIDEOINFOHEADER, bmiHeader);

// Unsigned, because a client's height may be INT32_MIN, which has no positive counterpart in LONG.
ULONG Magnitude(LONG value) {
    // Example: -480 gives 480, and INT32_MIN gives 2147483648 through unsigned wrap-around, with
    // no signed overflow.
    return value < 0 ? 0U - static_cast<ULONG>(value) : static_cast<ULONG>(value);
}

// The capability blocks are compared as the 128 bytes they are, padding included.
bool SameCapabilities(const KS_VIDEO_STREAM_CONFIG_CAPS& a, const KS_VIDEO_STREAM_CONFIG_CAPS& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

// Width must match exactly, while height is compared by magnitude so that a top-down (negative)
// and a bottom-up request for the same size both match. Every other field must be equal.
bool RangeMatches(const KS_DATARANGE_VIDEO& entry, const KS_DATARANGE_VIDEO& client) {
    return entry.DataRange.MajorFormat == client.DataRange.MajorFormat &&
           entry.DataRange.SubFormat == client.DataRange.SubFormat &&
           entry.DataRange.Specifier == client.DataRange.Specifier &&
           entry.bFixedSizeSamples == client.bFixedSizeSamples &&
           entry.bTemporalCompression == client.bTemporalCompression &&
           entry.StreamDescriptionFlags == client.StreamDescriptionFlags &&
           entry.MemoryAllocationFlags == client.MemoryAllocationFlags &&
           SameCapabilities(entry.ConfigCaps, client.ConfigCaps) &&
           entry.VideoInfoHeader.bmiHeader.biWidth == client.VideoInfoHeader.bmiHeader.biWidth &&
           Magnitude(entry.VideoInfoHeader.bmiHeader.biHeight) ==
               Magnitude(client.VideoInfoHeader.bmiHeader.biHeight);
}

const KS_DATARANGE_VIDEO* FirstMatch(CameraContext* context, ULONG streamNumber,
                                     const KS_DATARANGE_VIDEO& client) {
    // Returns the first match in list order, so when entries would match equally the earlier one
    // wins. The cheap size check runs before the full comparison.
    for (ULONG i = 0; i < context->formatCount[streamNumber]; ++i) {
        const auto* entry =
            reinterpret_cast<const KS_DATARANGE_VIDEO*>(context->formatList[streamNumber][i]);
        if (entry->DataRange.FormatSize == client.DataRange.FormatSize &&
            RangeMatches(*entry, client)) {
            return entry;
        }
    }
    return nullptr;
}

// A frame interval outside the entry's limits is brought inside, with the bit rate that goes
// with the limit.
void ClampFrameInterval(const KS_DATARANGE_VIDEO& entry, KS_DATARANGE_VIDEO& client) {
    KS_VIDEOINFOHEADER& info = client.VideoInfoHeader;
    // Example: with both entry limits at 333333 and a client asking for 1000000, the interval
    // becomes 333333 with MinBitsPerSecond as the bit rate, and the second test then leaves it
    // alone.
    if (info.AvgTimePerFrame > entry.ConfigCaps.MaxFrameInterval) {
        info.AvgTimePerFrame = entry.ConfigCaps.MaxFrameInterval;
        info.dwBitRate = static_cast<DWORD>(entry.ConfigCaps.MinBitsPerSecond);
    }
    if (info.AvgTimePerFrame < entry.ConfigCaps.MinFrameInterval) {
        info.AvgTimePerFrame = entry.ConfigCaps.MinFrameInterval;
        info.dwBitRate = static_cast<DWORD>(entry.ConfigCaps.MaxBitsPerSecond);
    }
    // Matching ignored the sign of the height, so the entry's own height is taken to give the
    // answer the listed orientation.
    info.bmiHeader.biHeight = entry.VideoInfoHeader.bmiHeader.biHeight;
}

}  // namespace

NTSTATUS DataIntersection(CameraContext* context, HW_STREAM_REQUEST_BLOCK* srb) {
    STREAM_DATA_INTERSECT_INFO* intersect = srb->CommandData.IntersectInfo;
    const ULONG streamNumber = intersect->StreamNumber;
    // Only a full video range is accepted, which keeps the cast below and every field read by the
    // matching inside the client's data.
    if (streamNumber >= kStreamCount ||
        intersect->DataRange->FormatSize != sizeof(KS_DATARANGE_VIDEO)) {
        return STATUS_NO_MATCH;
    }
    auto* client = reinterpret_cast<KS_DATARANGE_VIDEO*>(intersect->DataRange);
    const KS_DATARANGE_VIDEO* entry = FirstMatch(context, streamNumber, *client);
    if (entry == nullptr) {
        return STATUS_NO_MATCH;
    }
    ClampFrameInterval(*entry, *client);

    // The answer carries the client's bitmap header as long as biSize says; a header shorter than
    // the standard one, or one reaching past the client's range, cannot be copied safely.
    const ULONG bitmapSize = client->VideoInfoHeader.bmiHeader.biSize;
    // The bound is the room left in the client's range from the start of its bitmap header to the
    // range's end, so the copy below never reads past the client's range.
    if (bitmapSize < sizeof(KS_BITMAPINFOHEADER) ||
        bitmapSize > client->DataRange.FormatSize - kBitmapOffsetInRange) {
        return STATUS_INVALID_PARAMETER;
    }
    // Example: a standard 40-byte bitmap header gives 40 + 112 = 152 bytes.
    const ULONG needed = bitmapSize + kHeadersBeforeBitmap;
    // A zero-sized buffer is a size query, which is answered with the needed size and a
    // buffer-overflow status.
    if (intersect->SizeOfDataFormatBuffer == 0) {
        srb->ActualBytesTransferred = needed;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (intersect->SizeOfDataFormatBuffer < needed) {
        return STATUS_BUFFER_TOO_SMALL;
    }

    auto* out = static_cast<UCHAR*>(intersect->DataFormatBuffer);
    // Only FormatSize changes, because a format's size differs from the size of the range it came
    // from.
    KSDATAFORMAT header = client->DataRange;
    header.FormatSize = needed;
    std::memcpy(out, &header, sizeof(header));
    std::memcpy(out + sizeof(KSDATAFORMAT), &client->VideoInfoHeader,
                offsetof(KS_VIDEOINFOHEADER, bmiHeader) + bitmapSize);

    auto* format = reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(out);
    KS_BITMAPINFOHEADER& bitmap = format->VideoInfoHeader.bmiHeader;
    // Rows are padded to whole 32-bit words. Example: 640 pixels at 24 bits gives (15360 + 31) /
    // 32 * 4 = 1920 bytes, and a height of 480 then gives 921600 bytes.
    const ULONGLONG stride =
        ((static_cast<ULONGLONG>(bitmap.biBitCount) * static_cast<ULONG>(bitmap.biWidth) + 31) /
         32) *
        4;
    LONGLONG imageSize = static_cast<LONGLONG>(stride) * bitmap.biHeight;
    // A negative (top-down) height would give a negative size, so the sign is dropped.
    if (bitmap.biHeight < 0) {
        imageSize = -imageSize;
    }
    bitmap.biSizeImage = static_cast<DWORD>(imageSize);
    format->DataFormat.SampleSize = static_cast<ULONG>(imageSize);
    srb->ActualBytesTransferred = needed;
    return STATUS_SUCCESS;
}

// Unlike the intersection, this comparison includes the height's sign and the image size, so only
// a format as the lists describe it passes. The size check guards the cast to the video format.
bool IsFormatOffered(CameraContext* context, const KSDATAFORMAT* format, ULONG streamNumber) {
    if (streamNumber >= kStreamCount || format == nullptr ||
        format->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        return false;
    }
    const auto* video = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format);
    const KS_BITMAPINFOHEADER& wanted = video->VideoInfoHeader.bmiHeader;
    for (ULONG i = 0; i < context->formatCount[streamNumber]; ++i) {
        const auto* entry =
            reinterpret_cast<const KS_DATARANGE_VIDEO*>(context->formatList[streamNumber][i]);
        const KS_BITMAPINFOHEADER& offered = entry->VideoInfoHeader.bmiHeader;
        if (entry->DataRange.MajorFormat == format->MajorFormat &&
            entry->DataRange.SubFormat == format->SubFormat &&
            entry->DataRange.Specifier == format->Specifier && offered.biWidth == wanted.biWidth &&
            offered.biHeight == wanted.biHeight && offered.biSizeImage == wanted.biSizeImage) {
            return true;
        }
    }
    return false;
}
