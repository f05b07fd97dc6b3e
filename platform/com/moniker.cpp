/*
 * Provides a bind context that holds no state and an item moniker whose name is the delimiter
 * followed by the item. Binding the moniker looks its name up among the objects this process
 * registered in the running object table. Its display name is the same string copied into task
 * memory, which the caller frees with CoTaskMemFree. Storage binding always answers
 * MK_E_NOSTORAGE.
 */
#include "platform/com/moniker.h"

#include <cstring>
#include <string>

#include "platform/com/memory.h"
#include "platform/com/rot.h"
#include "platform/com/simple_object.h"

namespace {

constexpr HRESULT MK_E_NOSTORAGE = static_cast<HRESULT>(0x800401ED);

class BindContext final : public com::SimpleObject<IBindCtx, IID_IBindCtx> {
  public:
    BindContext() {}
};

// A name inside its container; binding it finds the object this process runs under that name.
class ItemMoniker final : public com::SimpleObject<IMoniker, IID_IMoniker> {
  public:
    explicit ItemMoniker(std::u16string name) : name_(std::move(name)) {}

    HRESULT BindToObject(IBindCtx* /*context*/, IMoniker* /*left*/, REFIID iid,
                         void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // The found object comes back with a reference added, so it is released after the query
        // whether the query succeeds or not.
        IUnknown* running = com::FindRunningObject(name_);
        if (running == nullptr) {
            return MK_E_UNAVAILABLE;
        }
        const HRESULT result = running->QueryInterface(iid, object);
        running->Release();
        return result;
    }
    HRESULT BindToStorage(IBindCtx* /*context*/, IMoniker* /*left*/, REFIID /*iid*/,
                          void** object) override {
        if (object != nullptr) {
            *object = nullptr;
        }
        return MK_E_NOSTORAGE;
    }
    HRESULT GetDisplayName(IBindCtx* /*context*/, IMoniker* /*left*/, WCHAR** name) override {
        if (name == nullptr) {
            return E_POINTER;
        }
        // The byte count includes the terminator, so the copy carries it: a name of 3 characters
        // copies (3 + 1) WCHARs.
        const std::size_t bytes = (name_.size() + 1) * sizeof(WCHAR);
        *name = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
        if (*name == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(*name, name_.c_str(), bytes);
        return S_OK;
    }

  private:
    const std::u16string name_;
};

}  // namespace

HRESULT CreateBindCtx(DWORD /*reserved*/, IBindCtx** context) {
    if (context == nullptr) {
        return E_POINTER;
    }
    *context = new BindContext();
    return S_OK;
}

HRESULT CreateItemMoniker(const WCHAR* delimiter, const WCHAR* item, IMoniker** moniker) {
    if (moniker == nullptr) {
        return E_POINTER;
    }
    *moniker = nullptr;
    if (item == nullptr) {
        return E_INVALIDARG;
    }
    // A null delimiter counts as empty, so the name is just the item.
    std::u16string name = delimiter != nullptr ? delimiter : u"";
    name += item;
    *moniker = new ItemMoniker(std::move(name));
    return S_OK;
}
