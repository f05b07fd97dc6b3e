// Activation finds a class in the platform's table first, then through the registry's
// InprocServer32 entry, and fails as the platform does at each step that is missing; COM must be
// initialised on the calling thread, in one model at a time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/com/activation.h"
#include "platform/com/builtin_classes.h"
#include "platform/com/guid.h"
#include "platform/com/object_count.h"
#include "platform/registry/winreg.h"
#include "tests/platform/com/test_server.h"
#include "tests/support/temp_root.h"

namespace {

constexpr CLSID kUnregistered{0x7E57C0DE, 0x00FF, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xFF}};
constexpr CLSID kBuiltIn{0x7E57C0DE, 0x00FE, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xFE}};

// Registers `clsid` with an InprocServer32 key whose default value is `path` (no value when
// nothing is given).
void RegisterServer(REFCLSID clsid, const std::optional<std::string>& path) {
    const std::string key = "CLSID\\" + com::GuidString(clsid) + "\\InprocServer32";
    HKEY server = nullptr;
    // A failed ASSERT here returns only from this helper, so the calling test goes on running;
    // gtest still records the failure.
    ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, key.c_str(), &server), ERROR_SUCCESS);
    if (path) {
        // Passing nullptr as the name sets the key's default value. The size counts the
        // terminating zero, so a 10-character path is stored as 11 bytes.
        ASSERT_EQ(RegSetValueEx(server, nullptr, 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(path->c_str()),
                                static_cast<DWORD>(path->size() + 1)),
                  ERROR_SUCCESS);
    }
    RegCloseKey(server);
}

// Reports whether the library at `path` is already mapped into this process. RTLD_NOLOAD makes
// dlopen return a handle only for a loaded library and never load one. The handle it does return
// raises the library's reference count, so it is closed again to leave that count as it was.
bool Loaded(const char* path) {
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

class ActivationTest : public ::testing::Test {
  protected:
    // Every test of this fixture runs in the multithreaded model; the CoUninitialize in TearDown
    // balances this call.
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
    // CoFreeUnusedLibraries runs while COM is still initialised on this thread. The live-object
    // count is then compared with the one taken when the fixture was built, so an object a test
    // leaked shows up as a difference.
    void TearDown() override {
        CoFreeUnusedLibraries();
        CoUninitialize();
        EXPECT_EQ(com::LiveObjects(), start_);
    }

    testing_support::TempRoot root_;
    const std::int64_t start_ = com::LiveObjects();
};

// The sequence runs on a fresh thread, which starts uninitialised and whose chosen model stays
// with that thread.
TEST(ComInitialisationTest, CountsPerThreadAndKeepsOneModel) {
    std::thread([] {
        // The first call on the thread gives S_OK and the second in the same model gives S_FALSE.
        // Both are counted, so two CoUninitialize calls are needed before the model can change.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        // Count trace: S_OK makes 1, S_FALSE makes 2, the refused call adds nothing, and this
        // CoUninitialize leaves 1.
        CoUninitialize();
        // Still initialised once: the changed-mode call was not counted.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        // This second CoUninitialize brings the count to 0.
        CoUninitialize();
        // Now free to choose again.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
}

// A fresh thread has never called CoInitializeEx, so activation must refuse it.
TEST(ComInitialisationTest, ThreadWithoutComCannotCreate) {
    std::thread([] {
        // The out pointer is seeded with a non-null value, so the check below shows that the
        // failing call wrote null into it.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   &object),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr,
                                   IID_IClassFactory, &object),
                  CO_E_NOTINITIALIZED);
        // Initialised on another thread does not count here.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // This is the only CoUninitialize matching the one initialisation. The count is back to 0,
        // and creation fails again just as it did before any initialisation.
        CoUninitialize();
        EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   &object),
                  CO_E_NOTINITIALIZED);
    }).join();
}

TEST_F(ActivationTest, CreatesAServerObjectAndUnloadsTheServerOnceItIsGone) {
    // The same COM_TEST_SERVER path is registered here and passed to Loaded, so Loaded checks the
    // very file that activation loads.
    RegisterServer(CLSID_TestWidget, COM_TEST_SERVER);
    com::ComPtr<ITestWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                               widget.PutVoid()),
              S_OK);
    EXPECT_EQ(widget->Answer(), 42);
    EXPECT_TRUE(Loaded(COM_TEST_SERVER));

    // This first call comes while `widget` still holds a reference, so the server must stay
    // loaded. Once Reset drops the last object, the second call unloads it.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(Loaded(COM_TEST_SERVER)) << "unloaded while an object lives";
    widget.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(Loaded(COM_TEST_SERVER));
}

TEST_F(ActivationTest, FailsAsThePlatformDoesAtEachMissingStep) {
    // The file exists but holds text, so dlopen cannot load it; activation reports the same error
    // as for a missing file.
    const std::string notALibrary = (root_.Path() / "text.ax").string();
    std::ofstream(notALibrary) << "not an ELF file";
    // CLSID_TestRefused is registered once here with the real server path. The loop skips it, so
    // its nullopt path in the table is never written over this one.
    RegisterServer(CLSID_TestRefused, COM_TEST_SERVER);

    struct Case {
        const char* what;
        CLSID clsid;
        std::optional<std::string> path;
        HRESULT expected;
    };
    // Each failing case has its own CLSID, so the registrations in the loop cannot overwrite one
    // another.
    const CLSID noValue{0x7E57C0DE, 0x0010, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x10}};
    const CLSID missingFile{0x7E57C0DE, 0x0011, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x11}};
    const CLSID badFile{0x7E57C0DE, 0x0012, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x12}};
    const CLSID noExport{0x7E57C0DE, 0x0013, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x13}};
    // The cases follow activation step by step: a key, its default value, a file that exists, a
    // loadable library, an exported DllGetClassObject, and finally the server's own answer, which
    // is passed back as kTestServerRefusal.
    const Case cases[] = {
        {"no key", kUnregistered, std::nullopt, REGDB_E_CLASSNOTREG},
        {"no value", noValue, std::nullopt, REGDB_E_CLASSNOTREG},
        {"missing file", missingFile, (root_.Path() / "gone.ax").string(),
         HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"not a library", badFile, notALibrary, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"no DllGetClassObject", noExport, COM_NO_EXPORT_SERVER, CO_E_ERRORINDLL},
        {"server refuses", CLSID_TestRefused, std::nullopt, kTestServerRefusal},
    };
    for (const Case& c : cases) {
        // kUnregistered is never written to the registry, and CLSID_TestRefused was registered
        // above. Every other case writes its key here, with no default value when its path is
        // nullopt.
        if (!(c.clsid == kUnregistered) && !(c.clsid == CLSID_TestRefused)) {
            RegisterServer(c.clsid, c.path);
        }
        // Seeded non-null so that every failing case has to clear the out pointer.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
                  c.expected)
            << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
    }
}

TEST_F(ActivationTest, AggregationAsksForTheInnerUnknownOnly) {
    RegisterServer(CLSID_TestWidget, COM_TEST_SERVER);
    com::ComPtr<IClassFactory> outer;  // any object serves as the outer here
    ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               outer.PutVoid()),
              S_OK);
    void* object = reinterpret_cast<void*>(1);
    // With an outer object present, asking for any interface but IID_IUnknown is refused with
    // CLASS_E_NOAGGREGATION.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, outer.Get(), CLSCTX_INPROC_SERVER,
                               IID_ITestWidget, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);

    com::ComPtr<IUnknown> inner;
    // The same outer with IID_IUnknown succeeds and hands back the inner unknown.
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               inner.PutVoid()),
              S_OK);
}

// Creation function for the built-in table. It ignores its arguments, clears the out pointer and
// returns a failure code of its own, so a test can tell that this function, not the registered
// server, handled the request.
HRESULT CreateBuiltIn(IUnknown* /*outer*/, REFIID /*iid*/, void** object) {
    *object = nullptr;
    return static_cast<HRESULT>(0x8004DEAD);
}

TEST_F(ActivationTest, PlatformClassesComeBeforeTheRegistry) {
    // The registry names a server for the class as well: the table wins.
    RegisterServer(kBuiltIn, COM_TEST_SERVER);
    // This is added after the registry entry, so the registry's server is present and still goes
    // unused.
    com::RegisterBuiltInClass(kBuiltIn, CreateBuiltIn);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kBuiltIn, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              static_cast<HRESULT>(0x8004DEAD));

    // The class object of a built-in class is a factory whose CreateInstance reaches the same
    // creation function, as the identical code shows.
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(kBuiltIn, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.PutVoid()),
              S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object),
              static_cast<HRESULT>(0x8004DEAD));
}

}  // namespace
