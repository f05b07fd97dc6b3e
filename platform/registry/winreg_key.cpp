// Opening, creating, closing and deleting keys in the Win32 view.
#include "platform/registry/key_tree.h"
#include "platform/registry/win32_keys.h"
#include "platform/registry/winreg.h"

using namespace registry::detail;

namespace {

// The open key a call starts from and the names of the subkey path below it.
LONG ResolveSubkey(HKEY hKey, const char* subKey, Win32Key* parent,
                   std::vector<std::u16string>* names) {
    // The handle is resolved before the path is split, so a bad handle is reported even when the
    // path is also bad.
    const LONG error = LookupHkey(hKey, parent);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    const NTSTATUS status = SplitSubkeyPath(subKey, names);
    return NT_SUCCESS(status) ? ERROR_SUCCESS : Win32Error(status);
}

}  // namespace

LONG RegOpenKey(HKEY hKey, const char* subKey, HKEY* result) {
    // MAXIMUM_ALLOWED makes NewHkey grant KEY_ALL_ACCESS, so this call opens with all access.
    return RegOpenKeyEx(hKey, subKey, 0, MAXIMUM_ALLOWED, result);
}

LONG RegOpenKeyEx(HKEY hKey, const char* subKey, DWORD /*options*/, REGSAM samDesired,
                  HKEY* result) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Win32Key parent{};
    std::vector<std::u16string> names;
    LONG error = ResolveSubkey(hKey, subKey, &parent, &names);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    KeyId key = 0;
    Epoch epoch = kAnyEpoch;
    // The epoch of the transaction that found the key is kept with the new handle. It is then
    // passed to the transactions of later calls on that handle.
    const NTSTATUS status = ReadTransaction(parent.epoch, [&](Transaction& transaction) {
        epoch = transaction.epoch;
        KeyId start = 0;
        NTSTATUS found = KeyIdOf(transaction.db, parent, &start);
        // The start key is looked up inside the transaction, so HKEY_CLASSES_ROOT and a possibly
        // deleted parent are checked against the same state the path search sees.
        return NT_SUCCESS(found) ? FindPath(transaction.db, start, names, &key) : found;
    });
    if (!NT_SUCCESS(status)) {
        return Win32Error(status);
    }
    *result = NewHkey(key, samDesired, epoch);
    return ERROR_SUCCESS;
}

LONG RegCreateKey(HKEY hKey, const char* subKey, HKEY* result) {
    // A null subKey is passed on as an empty string, because RegCreateKeyEx refuses null.
    return RegCreateKeyEx(hKey, subKey == nullptr ? "" : subKey, 0, nullptr,
                          REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr, result, nullptr);
}

LONG RegCreateKeyEx(HKEY hKey, const char* subKey, DWORD /*reserved*/, char* /*keyClass*/,
                    DWORD options, REGSAM samDesired, const void* /*securityAttributes*/,
                    HKEY* result, DWORD* disposition) {
    // Any option bit other than REG_OPTION_VOLATILE is refused.
    if (subKey == nullptr || result == nullptr || (options & ~REG_OPTION_VOLATILE) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    Win32Key parent{};
    std::vector<std::u16string> names;
    LONG error = ResolveSubkey(hKey, subKey, &parent, &names);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    KeyId key = 0;
    bool created = false;
    Epoch epoch = kAnyEpoch;
    const NTSTATUS status = WriteTransaction(parent.epoch, [&](Transaction& transaction) {
        epoch = transaction.epoch;
        KeyId start = 0;
        NTSTATUS found = KeyIdOf(transaction.db, parent, &start);
        if (!NT_SUCCESS(found)) {
            return found;
        }
        // The right to make missing keys comes from the parent handle's access. Predefined keys
        // carry KEY_ALL_ACCESS, so they always have it.
        bool canCreate = (parent.access & KEY_CREATE_SUB_KEY) != 0;
        return CreatePath(transaction.db, start, names, canCreate, &key, &created);
    });
    if (!NT_SUCCESS(status)) {
        return Win32Error(status);
    }
    *result = NewHkey(key, samDesired, epoch);
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
    // Predefined keys are never in the open-key table, so closing them succeeds without touching
    // it.
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT) {
        return ERROR_SUCCESS;
    }
    return RemoveOpenKey(reinterpret_cast<KeyToken>(hKey), KeyView::Win32) ? ERROR_SUCCESS
                                                                           : ERROR_INVALID_HANDLE;
}

LONG RegDeleteKey(HKEY hKey, const char* subKey) {
    // Unlike RegOpenKeyEx, this call refuses a null subKey. An empty one names the key of hKey
    // itself.
    if (subKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Win32Key parent{};
    std::vector<std::u16string> names;
    LONG error = ResolveSubkey(hKey, subKey, &parent, &names);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // The path is found in the same write transaction that deletes it. A missing key returns
    // FindPath's status instead of reaching DeleteKey.
    const NTSTATUS status = WriteTransaction(parent.epoch, [&](Transaction& transaction) {
        KeyId start = 0;
        KeyId key = 0;
        NTSTATUS found = KeyIdOf(transaction.db, parent, &start);
        if (NT_SUCCESS(found)) {
            found = FindPath(transaction.db, start, names, &key);
        }
        if (!NT_SUCCESS(found)) {
            return found;
        }
        // The predefined keys themselves stay.
        if (names.empty() && (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT)) {
            return STATUS_ACCESS_DENIED;
        }
        return DeleteKey(transaction.db, key);
    });
    // STATUS_SUCCESS maps to ERROR_SUCCESS, so one translation covers both outcomes.
    return Win32Error(status);
}

namespace registry {

std::size_t OpenKeyCount() {
    // Counts only the handles of the Win32 view.
    return detail::OpenKeyCount(detail::KeyView::Win32);
}

}  // namespace registry
