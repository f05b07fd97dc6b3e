// The object base of an in-process server: a non-delegating unknown that owns the reference
// count, and the delegating IUnknown the object's interfaces use, which goes to the outer
// unknown when the object is aggregated and to the object itself otherwise.
#pragma once

#include <atomic>

#include "platform/com/object_count.h"
#include "platform/com/unknown.h"

// The unknown that always answers for the inner object, even when it is aggregated.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

  protected:
    ~INonDelegatingUnknown() = default;
};

// Every object of the module counts itself, so that the module knows whether it can be unloaded.
class CBaseObject {
  public:
    explicit CBaseObject(const char* name);
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject();

    const char* Name() const { return name_; }
    // Objects of this module alive now.
    static LONG ObjectsActive();

  private:
    const char* const name_;
    com::CountedObject counted_;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
  public:
    // `outer` is the aggregating object, or nullptr.
    CUnknown(const char* name, IUnknown* outer);
    ~CUnknown() override = default;

    // Knows IUnknown only; a derived object adds its interfaces and hands the rest here.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    ULONG NonDelegatingAddRef() override;
    // Deletes the object at the last reference.
    ULONG NonDelegatingRelease() override;

    // The unknown the object's interfaces delegate to: the outer one, or this object's own.
    IUnknown* GetOwner() const { return owner_; }

  protected:
    // The inner unknown as an IUnknown pointer: what an aggregating object holds.
    IUnknown* NonDelegatingUnknown() { return &inner_; }

  private:
    // IUnknown's slots over the non-delegating methods.
    class Inner final : public IUnknown {
      public:
        explicit Inner(CUnknown* object) : object_(object) {}
        HRESULT QueryInterface(REFIID iid, void** object) override {
            return object_->NonDelegatingQueryInterface(iid, object);
        }
        ULONG AddRef() override { return object_->NonDelegatingAddRef(); }
        ULONG Release() override { return object_->NonDelegatingRelease(); }

      private:
        CUnknown* const object_;
    };

    Inner inner_;
    IUnknown* const owner_;
    std::atomic<LONG> references_{0};
};

// Hands out `interface` with a reference added through the object's non-delegating unknown.
HRESULT GetInterface(IUnknown* interface, void** object);

// The delegating IUnknown of an object's interfaces.
#define DECLARE_IUNKNOWN                                              \
    HRESULT QueryInterface(REFIID iid, void** object) override {      \
        return GetOwner()->QueryInterface(iid, object);               \
    }                                                                 \
    ULONG AddRef() override { return GetOwner()->AddRef(); }          \
    ULONG Release() override { return GetOwner()->Release(); }
