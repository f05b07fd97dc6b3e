/*
 * Turns a pin's video data ranges from the driver into DirectShow media types, and turns a media
 * type back into a data format. PinFormats reads every range from the filter and keeps only
 * video-info ranges. For each one it asks the driver's data intersection for a concrete format and
 * builds the media type through TypeOf. When the intersection fails it uses the range's own
 * headers instead. Each entry owns a task-allocator block, so FreePinFormats must follow.
 * OffersType checks a requested type against a list PinFormats built.
 */
#include "platform/dshow/ksproxy/media_formats.h"

#include <cstdlib>
#include <cstring>

#include "platform/com/memory.h"
#include "platform/dshow/guids.h"

namespace ksproxy {
namespace {

// A media type of a video format record (the data-format header and its video-info header).
bool TypeOf(const KSDATAFORMAT& header, const KS_VIDEOINFOHEADER& info, BOOL fixedSize,
            BOOL temporal, AM_MEDIA_TYPE* type) {
    // The block is exactly one video-info header, the same type as `info`. If the allocation
    // fails, `type` is left untouched and the caller skips this range.
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (block == nullptr) {
        return false;
    }
    std::memcpy(block, &info, sizeof(info));
    *type = AM_MEDIA_TYPE{};
    type->majortype = header.MajorFormat;
    type->subtype = header.SubFormat;
    type->formattype = header.Specifier;
    type->bFixedSizeSamples = fixedSize;
    type->bTemporalCompression = temporal;
    // The bitmap's image size comes first. For example, a 640x480 16-bit frame with biSizeImage
    // 614400 uses 614400 whatever the header says. A zero biSizeImage falls back to the header's
    // SampleSize.
    type->lSampleSize = info.bmiHeader.biSizeImage != 0 ? info.bmiHeader.biSizeImage
                                                        : header.SampleSize;
    type->cbFormat = sizeof(VIDEOINFOHEADER);
    type->pbFormat = block;
    return true;
}

}  // namespace

std::vector<PinFormat> PinFormats(streamclass::KsFilter& filter, ULONG pin) {
    std::vector<std::vector<std::uint8_t>> ranges;
    std::vector<PinFormat> formats;
    // A failed range query gives the same empty list as a pin with no ranges.
    if (!NT_SUCCESS(filter.PinDataRanges(pin, &ranges))) {
        return formats;
    }
    for (const std::vector<std::uint8_t>& bytes : ranges) {
        if (bytes.size() < sizeof(KS_DATARANGE_VIDEO)) {
            continue;  // not a video range: nothing DirectShow here would connect to it
        }
        KS_DATARANGE_VIDEO range;
        // Copying into a local reads the record without relying on the vector's alignment. Any
        // bytes past the video range are ignored.
        std::memcpy(&range, bytes.data(), sizeof(range));
        if (!(range.DataRange.Specifier == FORMAT_VideoInfo)) {
            continue;
        }
        // The driver's own choice within the range, as the proxy asks for it.
        KS_DATAFORMAT_VIDEOINFOHEADER chosen{};
        ULONG returned = 0;
        // An answer shorter than a whole KS_DATAFORMAT_VIDEOINFOHEADER counts as a failed
        // intersection.
        const bool intersected =
            NT_SUCCESS(filter.DataIntersection(pin, &range.DataRange, &chosen, sizeof(chosen),
                                               &returned)) &&
            returned >= sizeof(chosen);
        PinFormat format;
        // The caps always come from the range, whichever format is used.
        format.caps = range.ConfigCaps;
        const KSDATAFORMAT& header = intersected ? chosen.DataFormat : range.DataRange;
        const KS_VIDEOINFOHEADER& info =
            intersected ? chosen.VideoInfoHeader : range.VideoInfoHeader;
        // The sample flags always come from the range. A failed allocation drops only this entry.
        if (TypeOf(header, info, range.bFixedSizeSamples, range.bTemporalCompression,
                   &format.type)) {
            formats.push_back(format);
        }
    }
    return formats;
}

void FreePinFormats(std::vector<PinFormat>* formats) {
    for (PinFormat& format : *formats) {
        FreeMediaType(format.type);
    }
    // Clearing after freeing keeps a second call from freeing the same blocks again.
    formats->clear();
}

bool DataFormatOf(const AM_MEDIA_TYPE& type, KS_DATAFORMAT_VIDEOINFOHEADER* format) {
    const VIDEOINFOHEADER* info = dshow::VideoInfoOf(type);
    if (info == nullptr) {
        return false;
    }
    *format = KS_DATAFORMAT_VIDEOINFOHEADER{};
    format->DataFormat.FormatSize = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
    // This is TypeOf's order reversed: the media type's sample size wins, and biSizeImage is used
    // only when it is zero.
    format->DataFormat.SampleSize =
        type.lSampleSize != 0 ? type.lSampleSize : info->bmiHeader.biSizeImage;
    format->DataFormat.MajorFormat = type.majortype;
    format->DataFormat.SubFormat = type.subtype;
    format->DataFormat.Specifier = type.formattype;
    format->VideoInfoHeader = *info;
    return true;
}

bool OffersType(const std::vector<PinFormat>& formats, const AM_MEDIA_TYPE& type) {
    const VIDEOINFOHEADER* wanted = dshow::VideoInfoOf(type);
    if (wanted == nullptr) {
        return false;
    }
    for (const PinFormat& format : formats) {
        const VIDEOINFOHEADER* offered = dshow::VideoInfoOf(format.type);
        // VideoInfoOf returns null for anything but FORMAT_VideoInfo, so both types must be
        // video-info. Heights are compared without sign, so a top-down -480 matches a bottom-up
        // 480. Frame rate and bit depth are not compared.
        if (offered != nullptr && format.type.majortype == type.majortype &&
            format.type.subtype == type.subtype &&
            offered->bmiHeader.biWidth == wanted->bmiHeader.biWidth &&
            std::abs(offered->bmiHeader.biHeight) == std::abs(wanted->bmiHeader.biHeight)) {
            return true;
        }
    }
    return false;
}

}  // namespace ksproxy
