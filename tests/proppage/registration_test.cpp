// Registration writes exactly the keys and values the proxy looks for, the same however often it
// runs; unregistration removes exactly those and leaves other property sets alone. Once
// registered, the handler is found through the registry as the proxy finds it.
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/registry/dump.h"
#include "platform/registry/winreg.h"
#include "tests/proppage/ax_module.h"
#include "tests/proppage/fake_filter.h"

namespace {

// The property set's entry and its page entry are opened under HKEY_LOCAL_MACHINE, while the two
// class keys live under HKEY_CLASSES_ROOT.
constexpr const char* kSetKey =
    "System\\CurrentControlSet\\Control\\MediaInterfaces\\{4974E468-F177-4F9E-BEDE-7B5FE021875D}";
constexpr const char* kPageKey =
    "System\\CurrentControlSet\\Control\\MediaSets\\{4974E468-F177-4F9E-BEDE-7B5FE021875D}"
    "\\PropertyPages\\{F7EFF208-2E89-465F-909F-A6D8BE410E98}";
constexpr const char* kHandlerClassKey = "CLSID\\{4974E468-F177-4F9E-BEDE-7B5FE021875D}";
constexpr const char* kPageClassKey = "CLSID\\{F7EFF208-2E89-465F-909F-A6D8BE410E98}";

struct Value {
    DWORD type = 0;
    std::vector<BYTE> data;
};

// The value, or type 0 when the key or the value is missing.
Value Read(HKEY root, const std::string& key, const char* name) {
    // A two-step query: the first call, with no buffer, learns the size, and the second reads into
    // a vector of that size.
    Value value;
    HKEY handle = nullptr;
    if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return value;
    }
    DWORD size = 0;
    if (RegQueryValueEx(handle, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.data.resize(size);
        RegQueryValueEx(handle, name, nullptr, &value.type, value.data.data(), &size);
    } else {
        // A failed query may still have written the type, so it is reset to mark the value as
        // missing.
        value.type = 0;
    }
    RegCloseKey(handle);
    return value;
}

Value String(const std::string& text) {
    // The expected REG_SZ data includes the terminating null, so "Both" is compared as 5 bytes.
    return {REG_SZ, std::vector<BYTE>(text.begin(), text.end() + 1)};
}

bool operator==(const Value& a, const Value& b) {
    return a.type == b.type && a.data == b.data;
}

// The whole registry as text, so states before and after can be compared in full.
std::string Registry() {
    std::ostringstream out;
    registry::Dump(out, "");
    return out.str();
}

void Create(HKEY root, const std::string& key) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKey(root, key.c_str(), &handle), ERROR_SUCCESS);
    // The default value is "other" with its terminator, 6 bytes. An ASSERT here returns only from
    // this helper, not from the test.
    ASSERT_EQ(RegSetValueEx(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("other"), 6),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

class RegistrationTest : public AxTest {
  protected:
    // The foreign entries are made before each test, so the "before" snapshot includes them and
    // unregistration must leave them in place.
    void SetUp() override {
        AxTest::SetUp();
        // Another vendor's set, page and class, which must survive.
        Create(HKEY_LOCAL_MACHINE,
               "System\\CurrentControlSet\\Control\\MediaInterfaces\\{00000000-1111-2222-3333-444444444444}");
        Create(HKEY_LOCAL_MACHINE,
               "System\\CurrentControlSet\\Control\\MediaSets\\{00000000-1111-2222-3333-444444444444}"
               "\\PropertyPages\\{55555555-1111-2222-3333-444444444444}");
        Create(HKEY_CLASSES_ROOT, "CLSID\\{55555555-1111-2222-3333-444444444444}\\InprocServer32");
    }
};

TEST_F(RegistrationTest, WritesTheClassesAndTheProxyEntries) {
    ASSERT_EQ(module_.registerServer(), S_OK);
    // The InprocServer32 default value must be the module's canonical absolute path.
    const std::string module = std::filesystem::canonical(ORCA2270_AX).string();

    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, kPageClassKey, nullptr),
              String("ORCA2270 KSProxy Extension Property Page"));
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, kHandlerClassKey, nullptr),
              String("ORCA2270 KSProxy Extension Interface Handler"));
    for (const std::string key : {kPageClassKey, kHandlerClassKey}) {
        EXPECT_EQ(Read(HKEY_CLASSES_ROOT, key + "\\InprocServer32", nullptr), String(module));
        EXPECT_EQ(Read(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel"),
                  String("Both"));
    }
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kPageKey, nullptr),
              String("ORCA2270 KSProxy Extension Property Page"));
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kSetKey, nullptr),
              String("ORCA2270 KSProxy Extension Interface Handler"));
    const Value iid = Read(HKEY_LOCAL_MACHINE, kSetKey, "IID");
    EXPECT_EQ(iid.type, REG_BINARY);
    EXPECT_EQ(iid.data, (std::vector<BYTE>{0x68, 0xE4, 0x74, 0x49, 0x77, 0xF1, 0x9E, 0x4F, 0xBE,
                                           0xDE, 0x7B, 0x5F, 0xE0, 0x21, 0x87, 0x5D}));
    // Every key that registration opened has been closed again.
    EXPECT_EQ(registry::OpenKeyCount(), 0u);
}

TEST_F(RegistrationTest, RegisteringTwiceAndUnregisteringLeaveNoTrace) {
    const std::string before = Registry();
    ASSERT_EQ(module_.registerServer(), S_OK);
    const std::string registered = Registry();
    ASSERT_EQ(module_.registerServer(), S_OK);
    // A second registration changes nothing, and unregistration restores exactly the earlier dump,
    // foreign entries included.
    EXPECT_EQ(Registry(), registered);

    ASSERT_EQ(module_.unregisterServer(), S_OK);
    EXPECT_EQ(Registry(), before);
    // Nothing left to remove: the set's entry is missing.
    EXPECT_EQ(module_.unregisterServer(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(registry::OpenKeyCount(), 0u);
}

TEST_F(RegistrationTest, TheProxyCreatesTheRegisteredHandlerInsideItsFilter) {
    ASSERT_EQ(module_.registerServer(), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        FakeFilter filter;
        com::ComPtr<IUnknown> inner;
        // CoCreateInstance finds the handler only through the keys just written, and it is created
        // inside the fake filter as its outer unknown.
        ASSERT_EQ(CoCreateInstance(kHandlerClsid, &filter, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   inner.PutVoid()),
                  S_OK);
        com::ComPtr<ICameraExtension> extension;
        ASSERT_EQ(inner.As(IID_ICameraExtension, &extension), S_OK);
        // SetValue(19, 1) must reach the filter as a single request for item 19.
        EXPECT_EQ(extension->SetValue(19, 1), S_OK);
        ASSERT_EQ(filter.requests.size(), 1u);
        EXPECT_EQ(filter.requests[0].id, 19u);
        // A live handler keeps the module from being unloadable.
        EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
        extension.Reset();
        inner.Reset();
        EXPECT_EQ(filter.references, 1u);
    }
    // Runs after the scope has released everything. CoUninitialize pairs with the CoInitializeEx
    // above.
    CoFreeUnusedLibraries();
    CoUninitialize();
}

}  // namespace
