/*
 * Stores variants by wide name in a map behind a mutex. Write stores its own copy of the value,
 * Read hands the caller a fresh copy, and the bag clears every stored variant when it is
 * destroyed. CreatePropertyBag fills a new bag from narrow pairs, storing each value as a string
 * variant.
 */
#include "platform/com/property_bag.h"

#include <map>
#include <mutex>

#include "platform/com/simple_object.h"
#include "platform/kernel/rtl.h"

namespace com {
namespace {

constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);

class MemoryPropertyBag final : public SimpleObject<IPropertyBag, IID_IPropertyBag> {
  public:
    MemoryPropertyBag() {}

    HRESULT Read(const WCHAR* name, VARIANT* value, IErrorLog* /*errorLog*/) override {
        if (name == nullptr || value == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        // Names must match exactly, case included, as map keys.
        const auto found = values_.find(name);
        if (found == values_.end()) {
            return E_INVALIDARG;
        }
        // The reader names the type it wants, or leaves it empty to take the stored one.
        if (value->vt != VT_EMPTY && value->vt != found->second.vt) {
            return DISP_E_TYPEMISMATCH;
        }
        VariantInit(value);
        return VariantCopy(value, &found->second);
    }

    HRESULT Write(const WCHAR* name, VARIANT* value) override {
        if (name == nullptr || value == nullptr) {
            return E_POINTER;
        }
        VARIANT copy;
        VariantInit(&copy);
        // The copy is made before the lock is taken, and a failed copy leaves any stored value
        // untouched.
        const HRESULT copied = VariantCopy(&copy, value);
        if (FAILED(copied)) {
            return copied;
        }
        std::lock_guard lock(mutex_);
        // The map takes the copied struct together with the string it owns; for an existing name,
        // the old value is cleared first so its string is freed before the struct is replaced.
        auto [slot, added] = values_.try_emplace(name, copy);
        if (!added) {
            VariantClear(&slot->second);
            slot->second = copy;
        }
        return S_OK;
    }

  private:
    ~MemoryPropertyBag() override {
        for (auto& entry : values_) {
            VariantClear(&entry.second);
        }
    }

    std::mutex mutex_;
    std::map<std::u16string, VARIANT> values_;
};

}  // namespace

IPropertyBag* CreatePropertyBag(const std::vector<std::pair<std::string, std::string>>& values) {
    auto* bag = new MemoryPropertyBag();
    for (const auto& [name, text] : values) {
        const std::u16string wide = kernel::ToUtf16(text);
        VARIANT value;
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
        bag->Write(kernel::ToUtf16(name).c_str(), &value);
        // Write kept its own copy, so the string made here is freed at once.
        VariantClear(&value);
    }
    return bag;
}

}  // namespace com
