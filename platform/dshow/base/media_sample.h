// A media sample over a buffer that someone else owns (a pool of the filter, or a read buffer of
// the kernel-streaming proxy): when its last reference goes, it calls back so that the owner can
// reuse the buffer, and deletes itself.
#pragma once

#include <functional>

#include "platform/com/simple_object.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/filter_interfaces.h"

namespace dshow {

class MediaSample final : public com::SimpleObject<IMediaSample, IID_IMediaSample> {
  public:
    // A sample with one reference held by the caller.
    static MediaSample* Create(BYTE* buffer, LONG size, std::function<void()> onRelease);

    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL syncPoint) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL preroll) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL discontinuity) override;

  private:
    MediaSample(BYTE* buffer, LONG size, std::function<void()> onRelease);
    ~MediaSample() override;

    BYTE* buffer_;
    LONG size_;
    LONG actualLength_;
    std::function<void()> onRelease_;
    bool timeValid_ = false;
    bool stopValid_ = false;
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME stop_ = 0;
    bool syncPoint_ = false;
    bool preroll_ = false;
    bool discontinuity_ = false;
    AM_MEDIA_TYPE* type_ = nullptr;
};

}  // namespace dshow
