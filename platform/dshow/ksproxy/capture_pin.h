// An output pin of the proxy's capture filter: one stream of the driver. Its media types are the
// driver's formats; connecting agrees on one, pausing opens the driver's stream with it, running
// starts the stream and a thread that keeps reads waiting side by side and hands each frame
// downstream as a sample over the read's own buffer (no copy), and stopping cancels the reads
// and closes the stream.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/base/base_output_pin.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/ksproxy/media_formats.h"
#include "platform/streamclass/client.h"

namespace ksproxy {

class CaptureFilter;

class CapturePin final : public dshow::BaseOutputPin, public IAMStreamConfig {
  public:
    // Reads kept waiting on a running stream, and buffers besides for samples held downstream.
    static constexpr size_t kReadsWaiting = 3;
    static constexpr size_t kBuffers = 5;

    CapturePin(CaptureFilter* filter, ULONG pinId, std::u16string name, const GUID& category,
               std::vector<PinFormat> formats);
    ~CapturePin() override;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return BaseOutputPin::AddRef(); }
    ULONG Release() override { return BaseOutputPin::Release(); }

    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override;

    // Property requests of a set other than the pin's own category go to the driver's stream,
    // which exists while the filter is paused or running.
    HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                DWORD dataLength) override;
    HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                DWORD dataLength, DWORD* bytesReturned) override;

    HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
    HRESULT GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

    ULONG PinId() const { return pinId_; }
    const GUID& Category() const { return category_; }

    // Takes part in the next run while unconnected, in `type`, with nothing downstream: until the
    // filter stops.
    void RunPrivately(const AM_MEDIA_TYPE& type);

    // The filter's state changes, under its state lock.
    HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to);

  private:
    struct Streaming;

    HRESULT OpenStream();
    void StartStreaming();
    void StopStreaming();
    void CloseStream();
    void Stream();

    CaptureFilter* owner_;
    const ULONG pinId_;
    const GUID category_;
    std::vector<PinFormat> formats_;
    std::mutex formatLock_;
    AM_MEDIA_TYPE chosen_{};  // SetFormat's type; majortype GUID_NULL when none was set
    bool private_ = false;
    AM_MEDIA_TYPE privateType_{};
    std::unique_ptr<streamclass::KsPin> stream_;
    std::shared_ptr<Streaming> streaming_;
    std::thread thread_;
};

}  // namespace ksproxy
