// The module's class objects: one per class of its table, refused for anything else, and the
// module can be unloaded only when no object and no lock is left.
#include "tests/proppage/ax_module.h"
#include "tests/proppage/fake_filter.h"

namespace {

using ClassObjectTest = AxTest;

TEST_F(ClassObjectTest, AnswersForItsTwoClassesOnly) {
    // Both class ids must answer for IUnknown and for IClassFactory. Each object is released at
    // once, so TearDown's live-object count and canUnloadNow still match the start.
    for (const CLSID& clsid : {kHandlerClsid, kPageClsid}) {
        for (const IID& iid : {IID_IUnknown, IID_IClassFactory}) {
            IUnknown* object = nullptr;
            ASSERT_EQ(module_.getClassObject(clsid, iid, reinterpret_cast<void**>(&object)), S_OK);
            object->Release();
        }
    }
    const CLSID other{0x4974E468, 0xF177, 0x4F9E, {0xBE, 0xDE, 0x7B, 0x5F, 0xE0, 0x21, 0x87, 0x5E}};
    // The out pointer starts non-null, so each check that follows proves a failure writes null
    // into it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(module_.getClassObject(other, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // A known class asked for an interface its class object lacks gives E_NOINTERFACE. A failed
    // nothrow allocation gives E_OUTOFMEMORY.
    EXPECT_EQ(module_.getClassObject(kHandlerClsid, IID_ICameraExtension, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    FailNextNothrowAllocation();
    EXPECT_EQ(module_.getClassObject(kHandlerClsid, IID_IClassFactory, &object), E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ClassObjectTest, ThePageWaitsForItsDialog) {
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(module_.getClassObject(kPageClsid, IID_IClassFactory, factory.PutVoid()), S_OK);
    void* object = reinterpret_cast<void*>(1);
    // The page's class object exists, but its CreateInstance answers E_NOTIMPL and clears the out
    // pointer.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), E_NOTIMPL);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ClassObjectTest, CanUnloadOnlyWithoutObjectsAndLocks) {
    EXPECT_EQ(module_.canUnloadNow(), S_OK);
    com::ComPtr<IClassFactory> factory = com::ComPtr<IClassFactory>::Attach(HandlerFactory());
    // A live class object alone is enough to make canUnloadNow answer S_FALSE.
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE) << "the class object is alive";

    FakeFilter filter;
    IUnknown* inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(&filter, IID_IUnknown, reinterpret_cast<void**>(&inner)),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE) << "a handler and a lock are alive";
    // The handler is released after the factory, yet the LockServer(TRUE) lock outlives both. Only
    // LockServer(FALSE) on a fresh class object, followed by releasing that object, brings back
    // S_OK.
    inner->Release();
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE) << "the lock is held";

    factory = com::ComPtr<IClassFactory>::Attach(HandlerFactory());
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(module_.canUnloadNow(), S_OK);
}

}  // namespace
