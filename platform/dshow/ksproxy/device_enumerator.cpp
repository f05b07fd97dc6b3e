/*
 * Implements the system device enumerator for the video input category. CreateClassEnumerator asks
 * the current device access for enabled capture interfaces and wraps each one in a DeviceMoniker.
 * A moniker holds only a path and a name: binding to an object opens the device through
 * CreateCaptureFilter, and binding to storage gives a property bag of the two strings. Any other
 * category, or an empty device list, gives S_FALSE and no enumerator.
 */
#include "platform/dshow/ksproxy/device_enumerator.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/memory.h"
#include "platform/com/moniker.h"
#include "platform/com/property_bag.h"
#include "platform/com/simple_object.h"
#include "platform/dshow/base/create_object.h"
#include "platform/dshow/graph_interfaces.h"
#include "platform/dshow/ksproxy/capture_filter.h"
#include "platform/dshow/ksproxy/device_access.h"
#include "platform/dshow/ksproxy/ks_status.h"
#include "platform/kernel/rtl.h"
#include "platform/streamclass/ks.h"

namespace ksproxy {
namespace {

// One capture device, named by its interface path.
class DeviceMoniker final : public com::SimpleObject<IMoniker, IID_IMoniker> {
  public:
    DeviceMoniker(std::string path, std::string friendlyName)
        : path_(std::move(path)), name_(std::move(friendlyName)) {}

    // Nothing is opened until this call; each call goes through CreateCaptureFilter with the kept
    // path and name.
    HRESULT BindToObject(IBindCtx* /*context*/, IMoniker* /*left*/, REFIID iid,
                         void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        return CreateCaptureFilter(path_, name_, iid, object);
    }
    // Only IPropertyBag is given. The bag is built from the two strings on each call, without
    // touching the device.
    HRESULT BindToStorage(IBindCtx* /*context*/, IMoniker* /*left*/, REFIID iid,
                          void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (!(iid == IID_IPropertyBag)) {
            return E_NOINTERFACE;
        }
        IPropertyBag* bag =
            com::CreatePropertyBag({{"FriendlyName", name_}, {"DevicePath", path_}});
        if (bag == nullptr) {
            return E_OUTOFMEMORY;
        }
        *object = bag;
        return S_OK;
    }
    HRESULT GetDisplayName(IBindCtx* /*context*/, IMoniker* /*left*/, WCHAR** name) override {
        if (name == nullptr) {
            return E_POINTER;
        }
        // Example: for a 10-character path the text has 22 characters, so 23 WCHARs (46 bytes) are
        // allocated, terminator included.
        const std::u16string text = kernel::ToUtf16("@device:pnp:" + path_);
        const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
        *name = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
        if (*name == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(*name, text.c_str(), bytes);
        return S_OK;
    }

  private:
    ~DeviceMoniker() override = default;

    std::string path_;
    std::string name_;
};

class SystemDeviceEnum final : public com::SimpleObject<ICreateDevEnum, IID_ICreateDevEnum> {
  public:
    SystemDeviceEnum() {}

    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers,
                                  DWORD /*flags*/) override {
        if (monikers == nullptr) {
            return E_POINTER;
        }
        *monikers = nullptr;
        if (!(category == CLSID_VideoInputDeviceCategory)) {
            // S_FALSE leaves *monikers null.
            return S_FALSE;  // no device of ours is in another category
        }
        std::vector<pnp::OpenableInterface> interfaces;
        const NTSTATUS status = CurrentDeviceAccess()->List(KSCATEGORY_CAPTURE, &interfaces);
        if (!NT_SUCCESS(status)) {
            // A failure to reach the devices becomes an HRESULT, as opposed to S_FALSE for an
            // empty list.
            return HResultFromDeviceStatus(status);
        }
        if (interfaces.empty()) {
            return S_FALSE;
        }
        std::vector<IMoniker*> list;
        for (pnp::OpenableInterface& entry : interfaces) {
            // A device without a description is known by its path.
            std::string name = entry.friendlyName.empty() ? entry.path : entry.friendlyName;
            // The path moves into the moniker after the name was taken from it, so a device
            // without a description still gets its path as its name.
            list.push_back(new DeviceMoniker(std::move(entry.path), std::move(name)));
        }
        *monikers = com::CreateMonikerEnumerator(list);
        // The enumerator holds its own references.
        for (IMoniker* moniker : list) {
            moniker->Release();
        }
        // The references were dropped above even when the enumerator could not be made.
        return *monikers != nullptr ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ~SystemDeviceEnum() override = default;
};

}  // namespace

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID iid, void** object) {
    return dshow::CreateObject<SystemDeviceEnum>(outer, iid, object);
}

}  // namespace ksproxy
