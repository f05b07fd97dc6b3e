// The reference counting and QueryInterface of the platform's small one-interface objects (bind
// contexts, property bags, monikers, enumerators, media samples, the capture graph builder): each
// starts with its creator's reference, answers IUnknown and its own interface `iid`, counts
// itself among the live COM objects and deletes itself at its last Release.
#pragma once

#include <atomic>

#include "platform/com/object_count.h"
#include "platform/com/unknown.h"

namespace com {

template <typename Interface, const IID& iid>
class SimpleObject : public Interface {
  public:
    SimpleObject(const SimpleObject&) = delete;
    SimpleObject& operator=(const SimpleObject&) = delete;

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
    SimpleObject() = default;
    ~SimpleObject() override = default;

  private:
    std::atomic<ULONG> references_{1};
    CountedObject counted_;
};

}  // namespace com
