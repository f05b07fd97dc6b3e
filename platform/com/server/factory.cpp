/*
 * Makes the class objects of an in-process server and, through them, its objects. GetClassObject
 * finds the template whose CLSID matches and wraps it in a new CClassFactory, which it hands out
 * with one reference. The factory's CreateInstance calls that template's creation function and
 * queries the new object for the asked interface. LockServer only forwards to the module's lock
 * count. The factory also counts itself as a live object through CBaseObject, so both it and its
 * locks keep the module loaded.
 */
#include "platform/com/server/factory.h"

#include <new>

#include "platform/com/server/module_counts.h"

CClassFactory::CClassFactory(const CFactoryTemplate* classTemplate)
    : CBaseObject("Class factory"), template_(classTemplate) {}

HRESULT CClassFactory::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() {
    // fetch_add returns the value before the add, so one is added to report the new count.
    return static_cast<ULONG>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG CClassFactory::Release() {
    // The acquire-release order makes the writes other threads made before their Release visible
    // to the thread that deletes.
    const LONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // An aggregating object may ask for the inner unknown only.
    if (outer != nullptr && !(iid == IID_IUnknown)) {
        return CLASS_E_NOAGGREGATION;
    }
    // Starts as S_OK, so a creation function that returns nullptr without setting it is reported
    // as E_OUTOFMEMORY.
    HRESULT result = S_OK;
    CUnknown* created = template_->CreateInstance(outer, &result);
    if (created == nullptr) {
        return FAILED(result) ? result : E_OUTOFMEMORY;
    }
    // The reference taken here keeps the object alive through a failed query, which the release
    // below then deletes.
    created->NonDelegatingAddRef();
    // A template may return an object together with a failure in *result. That object is then only
    // released, and since its count started at zero, the release deletes it.
    if (SUCCEEDED(result)) {
        result = created->NonDelegatingQueryInterface(iid, object);
    }
    // On success the query added its own reference, so the caller keeps exactly one: 0 to 1 here,
    // 2 after the query, 1 after this release.
    created->NonDelegatingRelease();
    return result;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
    server::LockModule(lock != 0);
    return S_OK;
}

namespace server {

HRESULT GetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid,
                       void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // Checked before the table search, so a wrong interface gives E_NOINTERFACE even for a class
    // not in the table.
    if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    for (int i = 0; i < count; ++i) {
        if (!templates[i].IsClassID(clsid)) {
            continue;
        }
        // A new factory on every call, holding a pointer into the template table, which must
        // outlive it.
        auto* factory = new (std::nothrow) CClassFactory(&templates[i]);
        if (factory == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The factory's count starts at zero, so this AddRef gives the caller its only reference.
        factory->AddRef();
        *object = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace server
