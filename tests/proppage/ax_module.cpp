/*
 * Loads the module under test with dlopen and resolves its four exports into AxModule's function
 * pointers; the module is closed when AxModule is destroyed. A failed load leaves every pointer
 * null and records a test failure. The file also replaces the process's nothrow operator new, so a
 * test can make just the next such allocation return null. AxTest's helper fetches the handler's
 * class object through the resolved DllGetClassObject.
 */
#include "tests/proppage/ax_module.h"

#include <dlfcn.h>

#include <atomic>
#include <new>

namespace {

std::atomic<bool> failNothrow{false};

template <typename Function>
Function Export(void* handle, const char* name) {
    return reinterpret_cast<Function>(::dlsym(handle, name));
}

}  // namespace

// The module allocates its objects with nothrow new; this lets a test see it run out of memory.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // exchange reads the flag and clears it in one step, so one request fails and the ones after
    // it allocate normally.
    if (failNothrow.exchange(false)) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void FailNextNothrowAllocation() {
    failNothrow = true;
}

AxModule::AxModule() : handle(::dlopen(ORCA2270_AX, RTLD_NOW | RTLD_LOCAL)) {
    EXPECT_NE(handle, nullptr) << ::dlerror();
    if (handle == nullptr) {
        return;
    }
    registerServer = Export<HRESULT (*)()>(handle, "DllRegisterServer");
    unregisterServer = Export<HRESULT (*)()>(handle, "DllUnregisterServer");
    getClassObject = Export<HRESULT (*)(REFCLSID, REFIID, void**)>(handle, "DllGetClassObject");
    canUnloadNow = Export<HRESULT (*)()>(handle, "DllCanUnloadNow");
}

AxModule::~AxModule() {
    if (handle != nullptr) {
        ::dlclose(handle);
    }
}

IClassFactory* AxTest::HandlerFactory() {
    void* factory = nullptr;
    EXPECT_EQ(module_.getClassObject(kHandlerClsid, IID_IClassFactory, &factory), S_OK);
    return static_cast<IClassFactory*>(factory);
}
