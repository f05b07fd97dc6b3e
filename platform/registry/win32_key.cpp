/*
 * Wraps a Win32-view key handle that closes itself on destruction, and reads string values and
 * subkey names through the Reg calls.
 */
#include "platform/registry/win32_key.h"

#include <vector>

namespace registry {

Key::~Key() {
    if (key_ != nullptr) {
        RegCloseKey(key_);
    }
}

LONG Key::Open(const std::string& path) {
    return RegOpenKey(HKEY_LOCAL_MACHINE, path.c_str(), &key_);
}

LONG Key::Create(const std::string& path) {
    return RegCreateKey(HKEY_LOCAL_MACHINE, path.c_str(), &key_);
}

bool ReadString(HKEY key, const char* name, std::string* text) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    // The extra zero byte ends the text even when the stored data has no terminator. The
    // assignment below stops there, or at an earlier embedded zero.
    std::vector<char> data(size + 1, '\0');
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    *text = data.data();
    return true;
}

std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof(name);
        // The loop ends at the first index the call fails on. Past the last subkey, that failure
        // is ERROR_NO_MORE_ITEMS.
        if (RegEnumKeyEx(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, length);
    }
    return names;
}

}  // namespace registry
