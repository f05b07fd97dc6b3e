// Registration when the registry refuses a value: this program puts its own RegSetValueEx in
// front of the registry's (the program exports it, so the loaded orca2270.ax binds to it), and
// that one refuses one chosen write. A refused write of the proxy's interface entry is reported,
// never taken for success; a refused page entry is no reason to fail.

#include <atomic>
#include <cstring>
#include <string>

#include "platform/registry/winreg.h"
#include "tests/proppage/ax_module.h"
#include "tests/support/registry_set_value.h"

namespace {

constexpr LONG kRefusal = ERROR_WRITE_PROTECT;

// The write to refuse: a value name ("" for a default value), the string it writes (nullptr:
// any data), and which of the matching writes (counted from 0; -1: none).
const char* refusedName = "";
const char* refusedData = nullptr;
std::atomic<int> refuseAt{-1};
std::atomic<int> seen{0};

using testing_support::RegistrySetValue;
using testing_support::SetValueFunction;

bool Matches(const char* valueName, const BYTE* data, DWORD cbData) {
    const std::string name = valueName != nullptr ? valueName : "";
    if (refuseAt < 0 || name != refusedName) {
        return false;
    }
    return refusedData == nullptr ||
           (cbData == std::strlen(refusedData) + 1 && std::memcmp(data, refusedData, cbData) == 0);
}

}  // namespace

LONG RegSetValueEx(HKEY hKey, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD cbData) {
    if (Matches(valueName, data, cbData) && seen++ == refuseAt) {
        return kRefusal;
    }
    const SetValueFunction real = RegistrySetValue();
    return real != nullptr ? real(hKey, valueName, reserved, type, data, cbData)
                           : ERROR_CALL_NOT_IMPLEMENTED;
}

namespace {

constexpr const char* kInterfaceKey =
    "System\\CurrentControlSet\\Control\\MediaInterfaces\\{4974E468-F177-4F9E-BEDE-7B5FE021875D}";
constexpr const char* kPageKey =
    "System\\CurrentControlSet\\Control\\MediaSets\\{4974E468-F177-4F9E-BEDE-7B5FE021875D}"
    "\\PropertyPages\\{F7EFF208-2E89-465F-909F-A6D8BE410E98}";

bool HasValue(HKEY root, const char* key, const char* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyEx(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    const bool found =
        RegQueryValueEx(handle, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(handle);
    return found;
}

using RegistryRefusalTest = AxTest;

TEST_F(RegistryRefusalTest, RefusedWritesAreReportedWhereTheyMatter) {
    ASSERT_NE(RegistrySetValue(), nullptr) << "the registry's own function is not found";
    const char* handlerName = "ORCA2270 KSProxy Extension Interface Handler";
    const char* pageName = "ORCA2270 KSProxy Extension Property Page";
    struct Case {
        const char* what;
        const char* name;
        const char* data;
        int occurrence;  // the class's own default value comes first
        HRESULT expected;
        bool interfaceEntry;  // the proxy's interface entry was written (its default value)
        bool handlerClass;    // the handler's class was registered
    };
    const Case cases[] = {
        {"the interface's IID", "IID", nullptr, 0, HRESULT_FROM_WIN32(kRefusal), true, true},
        {"the interface's name", "", handlerName, 1, HRESULT_FROM_WIN32(kRefusal), false, true},
        {"the page's entry", "", pageName, 1, S_OK, true, true},
        {"the page class's threading model", "ThreadingModel", nullptr, 0,
         HRESULT_FROM_WIN32(kRefusal), false, false},
    };
    for (const Case& c : cases) {
        refusedName = c.name;
        refusedData = c.data;
        seen = 0;
        refuseAt = c.occurrence;
        EXPECT_EQ(module_.registerServer(), c.expected) << c.what;
        refuseAt = -1;
        EXPECT_EQ(seen, c.occurrence + 1) << c.what << ": the refused write was not made";
        EXPECT_EQ(HasValue(HKEY_LOCAL_MACHINE, kInterfaceKey, nullptr), c.interfaceEntry) << c.what;
        EXPECT_EQ(HasValue(HKEY_CLASSES_ROOT,
                           "CLSID\\{4974E468-F177-4F9E-BEDE-7B5FE021875D}\\InprocServer32",
                           "ThreadingModel"),
                  c.handlerClass)
            << c.what;
        if (c.interfaceEntry && c.expected == S_OK) {
            EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kPageKey, nullptr)) << c.what;
            EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kInterfaceKey, "IID")) << c.what;
        }
        module_.unregisterServer();
    }
    EXPECT_EQ(registry::OpenKeyCount(), 0u);
}

}  // namespace
