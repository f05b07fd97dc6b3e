/*
 * Loads in-process server modules on demand and keeps them in one process-wide table keyed by
 * their registered path. GetServerClassObject reads the class's InprocServer32 default value and
 * opens the module under the table's mutex, at most once per path. It then calls the module's
 * DllGetClassObject outside the lock. FreeUnusedServers walks the table under the same mutex and
 * closes each module whose DllCanUnloadNow answers S_OK.
 */
#include "platform/com/server_modules.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/guid.h"
#include "platform/registry/winreg.h"

namespace com {
namespace {

struct Modules {
    std::mutex mutex;
    std::map<std::string, void*> loaded;  // by the path the registry gives
};

Modules& LoadedModules() {
    // A function-local static, so it is built on first use, once, even when threads race to use
    // it.
    static Modules modules;
    return modules;
}

// The module path of a class, or nothing when the class is not registered.
bool ServerPath(REFCLSID clsid, std::string* path) {
    const std::string key = "CLSID\\" + GuidString(clsid) + "\\InprocServer32";
    HKEY server = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &server) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer, the query only reports the value's size in bytes and its type.
    LONG status = RegQueryValueEx(server, nullptr, nullptr, &type, nullptr, &size);
    // One byte more than the value and zeroed, so the text ends in NUL even when the stored value
    // does not.
    std::vector<char> text(size + 1, '\0');
    if (status == ERROR_SUCCESS) {
        status = RegQueryValueEx(server, nullptr, nullptr, &type,
                                 reinterpret_cast<BYTE*>(text.data()), &size);
    }
    RegCloseKey(server);
    // REG_EXPAND_SZ is accepted as it is; nothing in it is expanded.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    *path = text.data();
    // An empty default value counts as not registered.
    return !path->empty();
}

}  // namespace

HRESULT GetServerClassObject(REFCLSID clsid, REFIID iid, void** object) {
    std::string path;
    if (!ServerPath(clsid, &path)) {
        return REGDB_E_CLASSNOTREG;
    }
    Modules& modules = LoadedModules();
    void* handle = nullptr;
    {
        std::lock_guard lock(modules.mutex);
        // Keyed by the registry's text, so each distinct path is opened once.
        auto found = modules.loaded.find(path);
        if (found == modules.loaded.end()) {
            // RTLD_LOCAL keeps the module's symbols out of global lookup, so its exports are
            // reached only through this handle.
            handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
            }
            found = modules.loaded.emplace(path, handle).first;
        }
        handle = found->second;
    }
    // Looked up on every call rather than stored in the table.
    auto getClassObject =
        reinterpret_cast<DllGetClassObjectFunction>(::dlsym(handle, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        return CO_E_ERRORINDLL;
    }
    return getClassObject(clsid, iid, object);
}

void FreeUnusedServers() {
    Modules& modules = LoadedModules();
    std::lock_guard lock(modules.mutex);
    for (auto it = modules.loaded.begin(); it != modules.loaded.end();) {
        auto canUnloadNow =
            reinterpret_cast<DllCanUnloadNowFunction>(::dlsym(it->second, "DllCanUnloadNow"));
        // A module that does not export DllCanUnloadNow stays loaded.
        if (canUnloadNow != nullptr && canUnloadNow() == S_OK) {
            ::dlclose(it->second);
            // erase returns the following element, so the walk goes on after a removal.
            it = modules.loaded.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace com
