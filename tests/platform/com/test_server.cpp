// A minimal in-process server: one class of widgets, counted for DllCanUnloadNow.
#include <atomic>

#include "platform/com/object_count.h"
#include "tests/platform/com/test_server.h"

namespace {

std::atomic<long> liveObjects{0};

class Widget final : public ITestWidget {
  public:
    explicit Widget(IUnknown* outer) : outer_(outer) { ++liveObjects; }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
        } else if (iid == IID_ITestWidget) {
            *object = static_cast<ITestWidget*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            // At zero the widget deletes itself; `left` was read before the delete, so `this` is
            // not touched afterwards.
            delete this;
        }
        return left;
    }
    int Answer() override { return 42; }

  private:
    // Private, so a widget is destroyed only by Release when its count reaches zero.
    ~Widget() override { --liveObjects; }

    [[maybe_unused]] IUnknown* const outer_;  // held, never called: the tests only create
    // Starts at 1 for the reference that CreateInstance holds until it has queried the requested
    // interface.
    std::atomic<ULONG> references_{1};
    com::CountedObject counted_;
};

class Factory final : public IClassFactory {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object, so AddRef and Release return fixed values and never delete
    // it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // A new widget starts at 1. A successful QueryInterface raises it to 2 and Release brings it
    // back to 1, now held by the caller. If the interface is refused, Release drops it to 0 and
    // deletes the widget, with *object already set to null.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        auto* widget = new Widget(outer);
        const HRESULT result = widget->QueryInterface(iid, object);
        widget->Release();
        return result;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                           REFIID iid,
                                                                           void** object) {
    // Only this class is refused; every other CLSID gets the same factory.
    if (clsid == CLSID_TestRefused) {
        *object = nullptr;
        return kTestServerRefusal;
    }
    return factory.QueryInterface(iid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // Only live widgets count, so the static factory never keeps the server loaded.
    return liveObjects == 0 ? S_OK : S_FALSE;
}
