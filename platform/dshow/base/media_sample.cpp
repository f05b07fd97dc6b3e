#include "platform/dshow/base/media_sample.h"

#include <utility>

namespace dshow {

MediaSample* MediaSample::Create(BYTE* buffer, LONG size, std::function<void()> onRelease) {
    return new MediaSample(buffer, size, std::move(onRelease));
}

MediaSample::MediaSample(BYTE* buffer, LONG size, std::function<void()> onRelease)
    : buffer_(buffer), size_(size), actualLength_(size), onRelease_(std::move(onRelease)) {}

MediaSample::~MediaSample() {
    DeleteMediaType(type_);
}

HRESULT MediaSample::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IMediaSample) {
        *object = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG MediaSample::AddRef() {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG MediaSample::Release() {
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // The buffer goes back to its owner only after every reader is done with it.
        auto onRelease = std::move(onRelease_);
        delete this;
        if (onRelease) {
            onRelease();
        }
    }
    return left;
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
    if (!timeValid_) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    *start = start_;
    *end = stopValid_ ? stop_ : start_ + 1;
    return stopValid_ ? S_OK : VFW_S_NO_STOP_TIME;
}

HRESULT MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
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
    if (type_ == nullptr) {
        *type = nullptr;
        return S_FALSE;
    }
    *type = CreateMediaType(type_);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    AM_MEDIA_TYPE* copy = nullptr;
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
