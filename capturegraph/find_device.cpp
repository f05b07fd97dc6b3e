// The camera's capture filter, found through the system device enumerator.
#include "capturegraph/capture_graph.h"
#include "capturegraph/graph_strings.h"
#include "platform/com/activation.h"
#include "platform/com/moniker.h"
#include "platform/com/property_bag.h"
#include "platform/dshow/guids.h"
#include "platform/win32/message_box.h"
#include "platform/win32/system_info.h"

namespace {

// In TWAIN builds only message 117 is shown, through ShowGraphMessage; otherwise text 116 under
// caption 117 goes into an information box owned by captureGraph.hostWindow.
void ShowEmptyCategory() {
    if (kTwainSource) {
        ShowGraphMessage(IDS_NO_CAPTURE_HARDWARE);
        return;
    }
    const std::u16string text = LoadGraphString(IDS_NO_DEVICE_DETECTED);
    const std::u16string caption = LoadGraphString(IDS_NO_CAPTURE_HARDWARE);
    MessageBox(captureGraph.hostWindow, text.c_str(), caption.c_str(), MB_ICONINFORMATION);
}

// Binds the moniker to its filter; a failure shows message 119.
HRESULT Bind(IMoniker* moniker, IBaseFilter** filter) {
    // On success the filter pointer holds a new reference that the caller must release; the
    // moniker stays the caller's to release either way.
    const HRESULT result =
        moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    if (FAILED(result)) {
        ShowGraphMessage(IDS_CANNOT_BIND);
    }
    return result;
}

}  // namespace

// The out-pointer is cleared first, so on every failure the caller finds null there; on success it
// receives the bound filter's reference.
HRESULT FindCaptureDevice(IBaseFilter** filter) {
    if (filter == nullptr) {
        return E_POINTER;
    }
    *filter = nullptr;
    ICreateDevEnum* devices = nullptr;
    HRESULT result = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC,
                                      IID_ICreateDevEnum, reinterpret_cast<void**>(&devices));
    if (FAILED(result)) {
        ShowGraphMessage(IDS_NO_SYSTEM_ENUMERATOR);
        return result;
    }
    IEnumMoniker* monikers = nullptr;
    result = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    devices->Release();
    if (FAILED(result)) {
        ShowGraphMessage(IDS_NO_CLASS_ENUMERATOR);
        return result;
    }
    // An empty category yields S_FALSE, which passes FAILED, with no enumerator, so null here
    // means no video input device at all.
    if (monikers == nullptr) {
        ShowEmptyCategory();
        return E_FAIL;
    }
    const bool windows9x = (GetVersion() & 0x80000000u) != 0;
    IBaseFilter* found = nullptr;
    result = E_FAIL;
    for (;;) {
        IMoniker* moniker = nullptr;
        // Next returns S_FALSE once the list is exhausted, so this ends the search both when there
        // are no devices left and when none matched.
        if (monikers->Next(1, &moniker, nullptr) != S_OK) {
            ShowGraphMessage(IDS_CANNOT_FIND_DEVICE);
            result = E_FAIL;
            break;
        }
        if (windows9x) {
            // Device paths are not to be had there: the first device is taken.
            result = Bind(moniker, &found);
            moniker->Release();
            break;
        }
        IPropertyBag* bag = nullptr;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                          reinterpret_cast<void**>(&bag)))) {
            moniker->Release();
            continue;
        }
        VARIANT path;
        VariantInit(&path);
        // Presetting the type asks the bag for a string; the check after Read still rejects any
        // other type, since bstrVal would then mean nothing.
        path.vt = VT_BSTR;
        if (FAILED(bag->Read(u"DevicePath", &path, nullptr)) || path.vt != VT_BSTR) {
            VariantClear(&path);
            bag->Release();
            moniker->Release();
            continue;
        }
        // MatchDevicePath upper-cases the string in place, so it must run before VariantClear
        // frees it.
        const bool match = MatchDevicePath(path.bstrVal);
        VariantClear(&path);
        bag->Release();
        if (match) {
            // A failed bind ends the search with that error; later devices are not tried.
            result = Bind(moniker, &found);
            moniker->Release();
            break;
        }
        moniker->Release();
    }
    monikers->Release();
    if (SUCCEEDED(result)) {
        *filter = found;
    }
    return result;
}
