// The kernel-streaming proxy's capture filter: a DirectShow filter in front of one device. Its
// output pins are the driver's pins; IKsPropertySet carries property requests to the driver;
// IAMVideoProcAmp and IAMVideoControl present the driver's processing amplifier and video control
// sets (each only when the driver has it); for each property set
// the driver has and a handler is registered for (MediaInterfaces\{set}), the filter aggregates
// that handler, so that the handler's interfaces are the filter's; ISpecifyPropertyPages lists
// the pages registered for those sets (MediaSets\{set}\PropertyPages).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/ks_property_set.h"
#include "platform/dshow/ksproxy/capture_pin.h"
#include "platform/streamclass/client.h"

namespace ksproxy {

// {17CCA71B-ECD7-11D0-B908-00A0C9223196}: the class of the proxy's filters.
inline constexpr CLSID CLSID_Proxy{
    0x17CCA71B, 0xECD7, 0x11D0, {0xB9, 0x08, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Opens the device behind `path` through the process's device access and returns the filter's
// interface `iid`; the filter reports `name` as its vendor information.
HRESULT CreateCaptureFilter(const std::string& path, const std::string& name, REFIID iid,
                            void** object);

class CaptureFilter final : public dshow::BaseFilter,
                            public IKsPropertySet,
                            public IAMVideoProcAmp,
                            public IAMVideoControl,
                            public ISpecifyPropertyPages {
  public:
    // A filter with one reference, over an opened device.
    static HRESULT Create(std::unique_ptr<streamclass::KsFilter> device, std::string name,
                          CaptureFilter** filter);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return BaseFilter::AddRef(); }
    ULONG Release() override { return BaseFilter::Release(); }

    HRESULT QueryVendorInfo(LPWSTR* info) override;

    int PinCount() override { return static_cast<int>(pins_.size()); }
    dshow::BasePin* PinAt(int index) override;

    HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                DWORD dataLength) override;
    HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                DWORD dataLength, DWORD* bytesReturned) override;
    HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* typeSupport) override;

    HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                     LONG* capsFlags) override;
    HRESULT Set(LONG property, LONG value, LONG flags) override;
    HRESULT Get(LONG property, LONG* value, LONG* flags) override;

    HRESULT GetCaps(IPin* pin, LONG* flags) override;
    HRESULT SetMode(IPin* pin, LONG mode) override;
    HRESULT GetMode(IPin* pin, LONG* mode) override;
    HRESULT GetCurrentActualFrameRate(IPin* pin, LONGLONG* timePerFrame) override;
    HRESULT GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE dimensions,
                                     LONGLONG* timePerFrame) override;
    HRESULT GetFrameRateList(IPin* pin, LONG index, SIZE dimensions, LONG* count,
                             LONGLONG** list) override;

    HRESULT GetPages(CAUUID* pages) override;

    streamclass::KsFilter& Device() { return *device_; }
    // A pin's stream ended without being stopped: the device went away (EC_DEVICE_LOST) or the
    // stream failed (EC_ERRORABORT with the failure).
    void StreamFailed(NTSTATUS status);

  protected:
    HRESULT QueryOtherInterface(REFIID iid, void** object) override;
    HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;

  private:
    CaptureFilter(std::unique_ptr<streamclass::KsFilter> device, std::string name);
    ~CaptureFilter() override;

    bool HasSet(const GUID& set) const;
    // The driver's stream index of one of this filter's pins; false for any other pin.
    bool StreamIndexOf(IPin* pin, ULONG* index) const;
    void AggregateHandlers();
    // The driver's still stream takes its pictures from the video stream, which must be open and
    // running with reads waiting for it: when only the still pin is connected, the filter runs
    // the video pin itself, in the still's format, and lets its frames go.
    void RunVideoForStill();

    std::unique_ptr<streamclass::KsFilter> device_;
    std::string name_;
    std::vector<GUID> sets_;  // the property sets the driver has
    std::vector<std::unique_ptr<CapturePin>> pins_;
    std::vector<IUnknown*> handlers_;  // the aggregated handlers' own (inner) unknowns
    // Set by the first pin whose stream the loss of the device ended: pins stream on threads of
    // their own.
    std::atomic<bool> lostReported_{false};
};

}  // namespace ksproxy
