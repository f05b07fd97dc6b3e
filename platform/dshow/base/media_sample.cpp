/*
 * Implements the sample interface over a buffer supplied by the caller. Create hands out a new
 * object holding one reference, and the getters and setters keep the times, flags, data length and
 * an optional media type in fields. The destructor frees the stored type and then runs the release
 * callback, so the buffer's owner can reuse the buffer.
 */
#include "platform/dshow/base/media_sample.h"

#include <utility>

namespace dshow {

MediaSample* MediaSample::Create(BYTE* buffer, LONG size, std::function<void()> onRelease) {
    return new MediaSample(buffer, size, std::move(onRelease));
}

// The data length starts at the full buffer size and stays there until a writer calls
// SetActualDataLength.
MediaSample::MediaSample(BYTE* buffer, LONG size, std::function<void()> onRelease)
    : buffer_(buffer), size_(size), actualLength_(size), onRelease_(std::move(onRelease)) {}

MediaSample::~MediaSample() {
    DeleteMediaType(type_);
    // The last reader is done with the buffer: its owner may fill it again.
    if (onRelease_) {
        onRelease_();
    }
}

HRESULT MediaSample::GetPointer(BYTE** buffer) {
    if (buffer == nullptr) {
        return E_POINTER;
    }
    *buffer = buffer_;
    return S_OK;
}

LONG MediaSample::GetSize() {
    return size_;
}

HRESULT MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (start == nullptr || end == nullptr) {
        return E_POINTER;
    }
    // When there is no stop time, the end reported is start + 1; for example, a start of 1000
    // gives an end of 1001. VFW_S_NO_STOP_TIME tells the caller that the end was made up.
    if (!timeValid_) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    *start = start_;
    *end = stopValid_ ? stop_ : start_ + 1;
    return stopValid_ ? S_OK : VFW_S_NO_STOP_TIME;
}

HRESULT MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    // A null start clears both times. A stop given alone is ignored, since stopValid_ needs a
    // start as well. Cleared times are stored as zero.
    timeValid_ = start != nullptr;
    stopValid_ = start != nullptr && end != nullptr;
    start_ = timeValid_ ? *start : 0;
    stop_ = stopValid_ ? *end : 0;
    return S_OK;
}

HRESULT MediaSample::IsSyncPoint() {
    return syncPoint_ ? S_OK : S_FALSE;
}

HRESULT MediaSample::SetSyncPoint(BOOL syncPoint) {
    syncPoint_ = syncPoint != 0;
    return S_OK;
}

HRESULT MediaSample::IsPreroll() {
    return preroll_ ? S_OK : S_FALSE;
}

HRESULT MediaSample::SetPreroll(BOOL preroll) {
    preroll_ = preroll != 0;
    return S_OK;
}

LONG MediaSample::GetActualDataLength() {
    return actualLength_;
}

HRESULT MediaSample::SetActualDataLength(LONG length) {
    // The length may be anything from 0 to the buffer size inclusive; for example, a size of 4096
    // accepts 4096 but rejects 4097.
    if (length < 0 || length > size_) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    actualLength_ = length;
    return S_OK;
}

HRESULT MediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    // The caller receives its own copy, which it must free. When no type is set, the caller gets
    // null and S_FALSE.
    if (type_ == nullptr) {
        *type = nullptr;
        return S_FALSE;
    }
    *type = CreateMediaType(type_);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    AM_MEDIA_TYPE* copy = nullptr;
    // The copy is made before the old type is released, so running out of memory leaves the
    // previous type in place. A null argument clears the type.
    if (type != nullptr) {
        copy = CreateMediaType(type);
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    DeleteMediaType(std::exchange(type_, copy));
    return S_OK;
}

HRESULT MediaSample::IsDiscontinuity() {
    return discontinuity_ ? S_OK : S_FALSE;
}

HRESULT MediaSample::SetDiscontinuity(BOOL discontinuity) {
    discontinuity_ = discontinuity != 0;
    return S_OK;
}

}  // namespace dshow
