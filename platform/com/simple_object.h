// The reference counting and QueryInterface of the platform's small one-interface objects
// (bind contexts, property bags, monikers, enumerators): each starts with the creator's
// reference, answers IUnknown and its own interface, and deletes itself at its last Release.
#pragma once

#include <atomic>

#include "platform/com/object_count.h"
#include "platform/com/unknown.h"

namespace com {

template <typename Interface>
class SimpleObject : public Interface {
  public:
    explicit SimpleObject(const IID& iid) : iid_(iid) {}
    SimpleObject(const SimpleObject&) = delete;
    SimpleObject& operator=(const SimpleObject&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == iid_) {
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
    ~SimpleObject() override = default;

  private:
    const IID& iid_;
    std::atomic<ULONG> references_{1};
    CountedObject counted_;
};

}  // namespace com
