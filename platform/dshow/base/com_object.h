// The reference count and QueryInterface of an object that offers one interface (and IUnknown):
// enumerators, samples, the capture graph builder. The object counts itself among the live COM
// objects and deletes itself at its last Release.
#pragma once

#include <atomic>

#include "platform/com/object_count.h"
#include "platform/com/unknown.h"

namespace dshow {

template <typename Interface, const IID& iid>
class ComObject : public Interface {
  public:
    HRESULT QueryInterface(REFIID wanted, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (wanted == IID_IUnknown || wanted == iid) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  protected:
    ComObject() = default;
    ~ComObject() override = default;

  private:
    com::CountedObject counted_;
    std::atomic<ULONG> references_{1};
};

}  // namespace dshow
