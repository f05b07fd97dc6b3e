// HKEYs of the Win32 view and the translation of the store's statuses into Win32 errors.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/open_keys.h"
#include "platform/registry/winreg.h"

namespace registry::detail {

// What an HKEY stands for. HKEY_CLASSES_ROOT is found by its path in each transaction.
struct Win32Key {
    KeyId id;  // unused for HKEY_CLASSES_ROOT
    ACCESS_MASK access;
    Epoch epoch;
    bool classesRoot;
};

// ERROR_INVALID_HANDLE for a null, closed or unknown HKEY.
LONG LookupHkey(HKEY hKey, Win32Key* key);
// The key id of an HKEY inside a transaction (STATUS_KEY_DELETED when it no longer exists).
NTSTATUS KeyIdOf(sqlite3* db, const Win32Key& key, KeyId* id);
HKEY NewHkey(KeyId id, REGSAM samDesired, Epoch epoch);

// The names of a subkey path given in UTF-8; a null path is the key itself.
NTSTATUS SplitSubkeyPath(const char* subKey, std::vector<std::u16string>* names);

LONG Win32Error(NTSTATUS status);

}  // namespace registry::detail
