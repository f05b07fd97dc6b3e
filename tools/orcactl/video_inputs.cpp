/*
 * Lists the system's video input devices through the DirectShow system device enumerator and opens
 * the capture filter of the first one, while a ComUse object keeps COM initialised on the thread.
 * ListVideoInputs keeps each device's moniker along with its friendly name and device path from
 * the property bag. BindFirstVideoInput builds on that list and turns the front moniker into an
 * IBaseFilter.
 */
#include "tools/orcactl/video_inputs.h"

#include "platform/com/activation.h"
#include "platform/com/property_bag.h"
#include "platform/dshow/graph_interfaces.h"
#include "platform/dshow/guids.h"
#include "platform/dshow/ksproxy/register_classes.h"
#include "platform/kernel/rtl.h"
#include "tools/orcactl/output.h"

namespace orcactl {
namespace {

// Returns the named property as UTF-8, or an empty string when the bag lacks it, it is not a
// string, or it is null. Setting vt to VT_BSTR asks the bag for a string, and VariantClear frees
// whatever BSTR the read allocated.
std::string ReadText(IPropertyBag* bag, const char16_t* name) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    std::string text;
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR &&
        value.bstrVal != nullptr) {
        text = kernel::ToUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
    }
    VariantClear(&value);
    return text;
}

}  // namespace

// result_ records whether initialisation succeeded, and S_FALSE (COM already initialised on the
// thread) counts as success too. The destructor then balances it with exactly one CoUninitialize,
// and the classes are registered only when COM is usable.
ComUse::ComUse() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
    if (SUCCEEDED(result_)) {
        ksproxy::RegisterClasses();
    }
}

ComUse::~ComUse() {
    if (SUCCEEDED(result_)) {
        CoUninitialize();
    }
}

HRESULT ListVideoInputs(std::vector<VideoInput>* inputs, std::string* error) {
    inputs->clear();
    com::ComPtr<ICreateDevEnum> devices;
    HRESULT result = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ICreateDevEnum, devices.PutVoid());
    if (FAILED(result)) {
        *error = "cannot create the system device enumerator: " + HresultText(result);
        return result;
    }
    com::ComPtr<IEnumMoniker> monikers;
    result = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0);
    if (FAILED(result)) {
        *error = "cannot list the video input devices: " + HresultText(result);
        return result;
    }
    if (!monikers) {
        return S_OK;  // an empty category has no enumerator
    }
    for (;;) {
        com::ComPtr<IMoniker> moniker;
        // S_FALSE at the end of the list and any error both stop the loop.
        if (monikers->Next(1, moniker.Put(), nullptr) != S_OK) {
            break;
        }
        VideoInput input;
        com::ComPtr<IPropertyBag> bag;
        // A device whose property bag cannot be bound is still listed, with empty names.
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) {
            input.friendlyName = ReadText(bag.Get(), u"FriendlyName");
            input.devicePath = ReadText(bag.Get(), u"DevicePath");
        }
        input.moniker = std::move(moniker);
        inputs->push_back(std::move(input));
    }
    return S_OK;
}

HRESULT BindFirstVideoInput(com::ComPtr<IBaseFilter>* filter, std::string* error) {
    std::vector<VideoInput> inputs;
    if (const HRESULT result = ListVideoInputs(&inputs, error); FAILED(result)) {
        return result;
    }
    if (inputs.empty()) {
        *error = "no video input device (the camera is not plugged in)";
        return E_FAIL;
    }
    const HRESULT result =
        inputs.front().moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter->PutVoid());
    if (FAILED(result)) {
        *error = "cannot open the capture filter of '" + inputs.front().friendlyName +
                 "': " + HresultText(result);
    }
    return result;
}

}  // namespace orcactl
