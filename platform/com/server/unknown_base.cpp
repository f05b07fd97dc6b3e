/*
 * Implements the counted object base and the inner unknown of aggregatable objects. Each object is
 * counted by the module for its whole life, and CUnknown keeps the reference count that its inner
 * unknown reports.
 */
#include "platform/com/server/unknown_base.h"

#include "platform/com/server/module_counts.h"

CBaseObject::CBaseObject(const char* name) : name_(name) {
    server::ObjectCreated();
}

CBaseObject::~CBaseObject() {
    server::ObjectDestroyed();
}

LONG CBaseObject::ObjectsActive() {
    return server::ObjectsActive();
}

CUnknown::CUnknown(const char* name, IUnknown* outer)
    : CBaseObject(name), inner_(this), owner_(outer != nullptr ? outer : &inner_) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown) {
        // Hands out the inner unknown, never the outer one, so this query gives the object's own
        // identity; GetInterface adds the reference through inner_.
        return GetInterface(&inner_, object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG CUnknown::NonDelegatingRelease() {
    const LONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // The count starts at zero; the first reference is taken by the caller, as
        // CClassFactory::CreateInstance does.
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT GetInterface(IUnknown* interface, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = interface;
    interface->AddRef();
    return S_OK;
}
