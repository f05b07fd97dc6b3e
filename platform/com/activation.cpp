/*
 * Keeps a per-thread count of initialisations with the threading model chosen by the first one,
 * and uses it to gate activation. CoCreateInstance and CoGetClassObject both fail on a thread that
 * is not initialised, then look in the built-in class table before the in-process servers. A
 * built-in class reached through CoGetClassObject is wrapped in a small factory that forwards to
 * its creation function, while CoCreateInstance calls that function directly. Each successful
 * CoInitializeEx must be matched by a CoUninitialize before the thread counts as uninitialised
 * again.
 */
#include "platform/com/activation.h"

#include "platform/com/builtin_classes.h"
#include "platform/com/server_modules.h"
#include "platform/com/simple_object.h"

namespace {

struct ThreadState {
    int initialisations = 0;
    DWORD model = COINIT_MULTITHREADED;
};

// Each thread has its own count and model; the model only means something while the count is above
// zero.
thread_local ThreadState thread;

bool Initialised() {
    return thread.initialisations > 0;
}

// Lets a built-in class answer CoGetClassObject like a server's class object.
class BuiltInFactory final : public com::SimpleObject<IClassFactory, IID_IClassFactory> {
  public:
    explicit BuiltInFactory(com::CreateFunction create) : create_(create) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        return create_(outer, iid, object);
    }
    HRESULT LockServer(BOOL /*lock*/) override { return S_OK; }

  private:
    const com::CreateFunction create_;
};

}  // namespace

HRESULT CoInitializeEx(void* /*reserved*/, DWORD coInit) {
    // Only the apartment bit is kept, so any other bits in coInit play no part in the model
    // comparison.
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    if (Initialised()) {
        // A mismatched model returns without counting, so no CoUninitialize is owed for it.
        if (thread.model != model) {
            return RPC_E_CHANGED_MODE;
        }
        ++thread.initialisations;
        return S_FALSE;
    }
    thread.model = model;
    thread.initialisations = 1;
    return S_OK;
}

HRESULT CoInitialize(void* reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    // An unmatched call is ignored instead of driving the count below zero.
    if (thread.initialisations > 0) {
        --thread.initialisations;
    }
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* /*serverInfo*/, REFIID iid,
                         void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!Initialised()) {
        return CO_E_NOTINITIALIZED;
    }
    // Built-in classes are checked before the context flags, so they are served whatever context
    // is asked for.
    if (const com::CreateFunction create = com::FindBuiltInClass(clsid)) {
        auto* factory = new BuiltInFactory(create);
        const HRESULT result = factory->QueryInterface(iid, object);
        // QueryInterface gave the caller its own reference; this Release drops the one held here,
        // so a failed query leaves no factory alive.
        factory->Release();
        return result;
    }
    // Only in-process servers exist here.
    if ((context & CLSCTX_INPROC) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    return com::GetServerClassObject(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!Initialised()) {
        return CO_E_NOTINITIALIZED;
    }
    // An aggregated object hands its outer the inner unknown and nothing else.
    if (outer != nullptr && !(iid == IID_IUnknown)) {
        return CLASS_E_NOAGGREGATION;
    }
    // A built-in class is created directly, with no factory built for it.
    if (const com::CreateFunction create = com::FindBuiltInClass(clsid)) {
        return create(outer, iid, object);
    }
    com::ComPtr<IClassFactory> factory;
    const HRESULT found =
        CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PutVoid());
    if (FAILED(found)) {
        return found;
    }
    // Aggregation was already checked, so a server's factory sees a non-null outer only together
    // with IID_IUnknown.
    return factory->CreateInstance(outer, iid, object);
}

void CoFreeUnusedLibraries() {
    com::FreeUnusedServers();
}
