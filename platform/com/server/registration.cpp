/*
 * Writes and removes a server class's registry entries, and finds the path of the loaded file that
 * holds this code. AMovieSetupRegisterServer creates the class key and its server subkey step by
 * step, stops at the first failing registry call and folds that call's Win32 status into an
 * HRESULT. AMovieSetupUnregisterServer removes the class key with everything below it through
 * DeleteTree.
 */
#include "platform/com/server/registration.h"
#include "platform/registry/win32_key.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/registry/winreg.h"

namespace server {
namespace {

// Deletes `subKey` of `parent` and everything below it.
LONG DeleteTree(HKEY parent, const std::string& subKey) {
    HKEY key = nullptr;
    LONG status = RegOpenKeyEx(parent, subKey.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // Subkeys are deleted depth first before the key itself; a child's failure is ignored here.
    for (const std::string& child : registry::SubkeyNames(key)) {
        DeleteTree(key, child);
    }
    // The key is closed before it is deleted from its parent.
    RegCloseKey(key);
    return RegDeleteKey(parent, subKey.c_str());
}

}  // namespace

LONG SetStringValue(HKEY key, const char* name, const char* value) {
    // The size counts the terminating NUL, so "abc" is stored as 4 bytes.
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                         static_cast<DWORD>(std::strlen(value) + 1));
}

std::string ModulePath() {
    Dl_info info{};
    // Passing this function's own address makes dladdr name the file it was loaded from, whether
    // the main program or a shared library.
    if (::dladdr(reinterpret_cast<const void*>(&ModulePath), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(info.dli_fname, error);
    // When an absolute path cannot be formed, the name is returned as the loader gave it.
    // Otherwise "." and ".." parts are removed lexically, without touching the file system.
    return error ? std::string(info.dli_fname) : path.lexically_normal().string();
}

}  // namespace server

HRESULT AMovieSetupRegisterServer(REFCLSID clsid, const char* description, const char* fileName,
                                  const char* threadingModel, const char* serverType) {
    const std::string classKey = "CLSID\\" + com::GuidString(clsid);
    HKEY key = nullptr;
    LONG status = RegCreateKey(HKEY_CLASSES_ROOT, classKey.c_str(), &key);
    if (status == ERROR_SUCCESS) {
        // A nullptr name sets the key's default value.
        status = server::SetStringValue(key, nullptr, description);
        HKEY serverKey = nullptr;
        if (status == ERROR_SUCCESS) {
            status = RegCreateKey(key, serverType, &serverKey);
        }
        if (status == ERROR_SUCCESS) {
            status = server::SetStringValue(serverKey, nullptr, fileName);
            if (status == ERROR_SUCCESS) {
                status = server::SetStringValue(serverKey, "ThreadingModel", threadingModel);
            }
            // Reached only when serverKey was created, so it is closed only then. A failure leaves
            // the keys made so far in place.
            RegCloseKey(serverKey);
        }
        RegCloseKey(key);
    }
    // ERROR_SUCCESS (0) stays S_OK; error 5, for example, becomes 0x80070005.
    return HRESULT_FROM_WIN32(status);
}

HRESULT AMovieSetupUnregisterServer(REFCLSID clsid) {
    const LONG status = server::DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\" + com::GuidString(clsid));
    return HRESULT_FROM_WIN32(status);
}
