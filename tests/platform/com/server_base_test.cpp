// The server base: an object's interfaces delegate to its outer unknown when aggregated and to
// itself otherwise, the class factory follows the template table and frees what fails, the
// module counts objects and locks, and registration writes and removes the class's keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/object_count.h"
#include "platform/com/server/factory.h"
#include "platform/com/server/module_counts.h"
#include "platform/com/server/registration.h"
#include "platform/registry/winreg.h"
#include "tests/platform/com/test_server.h"
#include "tests/support/temp_root.h"

namespace {

// An outer object that counts the calls delegated to it.
class CountingOuter final : public IUnknown {
  public:
    // Counts each query delegated to it and never answers one.
    HRESULT QueryInterface(REFIID, void** object) override {
        ++queries;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Starts at 1 for the stack object. AddRef and Release only count and never delete, so the
    // tests can read the numbers.
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }

    int queries = 0;
    ULONG references = 1;
};

// Answer returns 7, unlike the 42 from the server loaded in the activation tests, so results show
// which class answered.
class Widget final : public CUnknown, public ITestWidget {
  public:
    DECLARE_IUNKNOWN

    static CUnknown* Create(IUnknown* outer, HRESULT* result) {
        // When failNext is set, the widget is still made but the result is set to E_ACCESSDENIED.
        // The flag is cleared, so only one creation fails; on success the result is left as the
        // caller set it.
        if (failNext) {
            failNext = false;
            *result = E_ACCESSDENIED;  // made, then refused: the factory must free it
        }
        return new Widget(outer);
    }
    // Makes nothing and reports a failure code, which the "not made" case expects back unchanged.
    static CUnknown* CreateNothing(IUnknown*, HRESULT* result) {
        *result = static_cast<HRESULT>(0x80040202);
        return nullptr;
    }

    // Adds ITestWidget to what CUnknown answers; any other interface goes to the base.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_ITestWidget) {
            return GetInterface(static_cast<ITestWidget*>(this), object);
        }
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    int Answer() override { return 7; }

    // One flag shared by every widget; the failure loop sets it before each creation.
    static inline bool failNext = false;

  private:
    // The constructor is private, so widgets are made only through Create.
    explicit Widget(IUnknown* outer) : CUnknown("Widget", outer) {}
};

// The factory table pairs each name and CLSID with a creation function. The tests pass it with its
// count of 2 to server::GetClassObject.
const CFactoryTemplate kTemplates[] = {
    {"Test Widget", &CLSID_TestWidget, Widget::Create, nullptr, nullptr},
    {"Test Refused", &CLSID_TestRefused, Widget::CreateNothing, nullptr, nullptr},
};

class ServerBaseTest : public ::testing::Test {
  protected:
    // After each test no object may still be live and the module must be free to unload, so every
    // factory, object and lock taken has to be released.
    void TearDown() override {
        EXPECT_EQ(com::LiveObjects(), start_);
        EXPECT_EQ(server::CanUnloadNow(), S_OK);
    }

    // Returns a factory with a reference the caller takes over, as the callers' Attach shows.
    IClassFactory* Factory(REFCLSID clsid) {
        void* factory = nullptr;
        EXPECT_EQ(server::GetClassObject(kTemplates, 2, clsid, IID_IClassFactory, &factory), S_OK);
        return static_cast<IClassFactory*>(factory);
    }

    const std::int64_t start_ = com::LiveObjects();
};

TEST_F(ServerBaseTest, InterfacesDelegateToTheOuterUnknownWhenAggregated) {
    CountingOuter outer;
    com::ComPtr<IClassFactory> factory = com::ComPtr<IClassFactory>::Attach(Factory(CLSID_TestWidget));
    com::ComPtr<IUnknown> inner;
    // Aggregated creation asks for IID_IUnknown and gets the inner unknown, leaving the outer's
    // count at 1.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.PutVoid()), S_OK);
    EXPECT_EQ(outer.references, 1u) << "creation must not hold the outer";

    // The inner unknown answers for itself.
    ITestWidget* widget = nullptr;
    // An interface reached through the inner unknown sends AddRef, Release and QueryInterface to
    // the outer. So the outer's count rises to 2 here, the failed query is counted there once, and
    // Release brings the count back to 1.
    ASSERT_EQ(inner->QueryInterface(IID_ITestWidget, reinterpret_cast<void**>(&widget)), S_OK);
    EXPECT_EQ(outer.references, 2u) << "the interface's reference goes to the outer";
    EXPECT_EQ(widget->Answer(), 7);
    void* other = nullptr;
    EXPECT_EQ(widget->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(outer.queries, 1);
    widget->Release();
    EXPECT_EQ(outer.references, 1u);

    EXPECT_EQ(server::CanUnloadNow(), S_FALSE);
    EXPECT_EQ(CBaseObject::ObjectsActive(), 2);  // the factory and the widget
}

TEST_F(ServerBaseTest, WithoutOuterTheObjectIsItsOwnUnknown) {
    com::ComPtr<IClassFactory> factory = com::ComPtr<IClassFactory>::Attach(Factory(CLSID_TestWidget));
    com::ComPtr<ITestWidget> widget;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestWidget, widget.PutVoid()), S_OK);
    com::ComPtr<IUnknown> first;
    com::ComPtr<IUnknown> second;
    // Identity rule: the IUnknown reached from any interface is the same pointer, and going round
    // through ITestWidget gives back the original interface pointer.
    ASSERT_EQ(widget.As(IID_IUnknown, &first), S_OK);
    com::ComPtr<ITestWidget> again;
    ASSERT_EQ(first.As(IID_ITestWidget, &again), S_OK);
    ASSERT_EQ(again.As(IID_IUnknown, &second), S_OK);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(again.Get(), widget.Get());
}

TEST_F(ServerBaseTest, FactoryFailuresLeaveNothingBehind) {
    CountingOuter outer;
    com::ComPtr<IClassFactory> widgets = com::ComPtr<IClassFactory>::Attach(Factory(CLSID_TestWidget));
    com::ComPtr<IClassFactory> refused = com::ComPtr<IClassFactory>::Attach(Factory(CLSID_TestRefused));
    struct Case {
        const char* what;
        IClassFactory* factory;
        IUnknown* outer;
        IID iid;
        bool failNext;
        HRESULT expected;
    };
    const Case cases[] = {
        {"aggregated, not IUnknown", widgets.Get(), &outer, IID_ITestWidget, false,
         CLASS_E_NOAGGREGATION},
        {"interface it lacks", widgets.Get(), nullptr, IID_IClassFactory, false, E_NOINTERFACE},
        {"made, then refused", widgets.Get(), nullptr, IID_ITestWidget, true, E_ACCESSDENIED},
        {"not made", refused.Get(), nullptr, IID_IUnknown, false, static_cast<HRESULT>(0x80040202)},
    };
    // Each case must leave the live-object count as it was here. That includes "made, then
    // refused", where the factory has to destroy the widget Create returned.
    const LONG before = CBaseObject::ObjectsActive();
    for (const Case& c : cases) {
        // Set per case, so only the third case fails after creation.
        Widget::failNext = c.failNext;
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.factory->CreateInstance(c.outer, c.iid, &object), c.expected) << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
        EXPECT_EQ(CBaseObject::ObjectsActive(), before) << c.what;
    }
    // The refused aggregation took no reference on the outer.
    EXPECT_EQ(outer.references, 1u);
}

TEST_F(ServerBaseTest, ClassObjectErrorsAndServerLocks) {
    void* object = reinterpret_cast<void*>(1);
    // A class object asked for the interface of the objects it makes answers E_NOINTERFACE and
    // clears the out pointer.
    EXPECT_EQ(server::GetClassObject(kTemplates, 2, CLSID_TestWidget, IID_ITestWidget, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    const CLSID other{0x7E57C0DE, 0x0099, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x99}};
    // A CLSID absent from the table gives CLASS_E_CLASSNOTAVAILABLE.
    EXPECT_EQ(server::GetClassObject(kTemplates, 2, other, IID_IClassFactory, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(server::GetClassObject(kTemplates, 2, CLSID_TestWidget, IID_IUnknown, &object), S_OK);
    auto* factory = static_cast<IUnknown*>(object);
    com::ComPtr<IClassFactory> classFactory;
    ASSERT_EQ(com::ComPtr<IUnknown>(factory).As(IID_IClassFactory, &classFactory), S_OK);
    // Drops the reference GetClassObject handed out; classFactory holds its own.
    factory->Release();

    // The lock outlives the factory that took it.
    ASSERT_EQ(classFactory->LockServer(TRUE), S_OK);
    classFactory.Reset();
    EXPECT_EQ(server::CanUnloadNow(), S_FALSE) << "a lock keeps the module";
    // Locks are counted from any factory of the module.
    ASSERT_EQ(server::GetClassObject(kTemplates, 2, CLSID_TestRefused, IID_IClassFactory, &object),
              S_OK);
    // The lock is released through a factory of the other class. That still balances the module's
    // lock count, so TearDown's CanUnloadNow gives S_OK.
    static_cast<IClassFactory*>(object)->LockServer(FALSE);
    static_cast<IClassFactory*>(object)->Release();
}

// Reads a string value under HKEY_CLASSES_ROOT; a null name means the key's default value. Any
// failure becomes "<no key>" or "<no value>", so tests compare one string for every outcome.
std::string StringValue(const std::string& key, const char* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return "<no key>";
    }
    char text[512] = {};
    DWORD size = sizeof(text);
    DWORD type = 0;
    const LONG status =
        RegQueryValueEx(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(handle);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : "<no value>";
}

TEST(ServerRegistrationTest, WritesTheClassKeysAndRemovesThemWithTheirSubkeys) {
    testing_support::TempRoot root;
    const std::string key = "CLSID\\" + com::GuidString(CLSID_TestWidget);
    // Registration writes the name as the class key's default value, the path as InprocServer32's
    // default value, and a ThreadingModel of "Both".
    ASSERT_EQ(AMovieSetupRegisterServer(CLSID_TestWidget, "Test Widget", "/opt/test.ax"), S_OK);
    EXPECT_EQ(StringValue(key, nullptr), "Test Widget");
    EXPECT_EQ(StringValue(key + "\\InprocServer32", nullptr), "/opt/test.ax");
    EXPECT_EQ(StringValue(key + "\\InprocServer32", "ThreadingModel"), "Both");

    // Something a client added below the class goes with it; the neighbour stays.
    HKEY extra = nullptr;
    // A subkey two levels below the class key, which unregistering must remove too.
    ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, (key + "\\Instance\\Deep").c_str(), &extra),
              ERROR_SUCCESS);
    RegCloseKey(extra);
    // A second class is registered so the test can check that removing one class leaves the other
    // in place.
    ASSERT_EQ(AMovieSetupRegisterServer(CLSID_TestRefused, "Neighbour", "/opt/test.ax"), S_OK);

    EXPECT_EQ(AMovieSetupUnregisterServer(CLSID_TestWidget), S_OK);
    EXPECT_EQ(StringValue(key, nullptr), "<no key>");
    EXPECT_EQ(StringValue("CLSID\\" + com::GuidString(CLSID_TestRefused), nullptr), "Neighbour");
    // Unregistering again finds no key and reports HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
    EXPECT_EQ(AMovieSetupUnregisterServer(CLSID_TestWidget),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Every key handle opened by registration and by StringValue must have been closed.
    EXPECT_EQ(registry::OpenKeyCount(), 0u);
}

TEST(ServerRegistrationTest, ModulePathIsTheFullPathOfThisModule) {
    // ModulePath gives the absolute path, starting with '/', of the module holding this code; for
    // this test binary the path contains "com_tests".
    const std::string path = server::ModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("com_tests"), std::string::npos) << path;
}

}  // namespace
