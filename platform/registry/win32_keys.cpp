/*
 * Turns Win32-view HKEYs into key ids of the store and back, and maps NT statuses to Win32 errors.
 * The two predefined handles are recognised by value and never enter the open-key table. KeyIdOf
 * resolves HKEY_CLASSES_ROOT to SOFTWARE\Classes below the machine root inside each transaction.
 * Every other handle is a token of the open-key table, added by NewHkey and looked up by
 * LookupHkey.
 */
#include "platform/registry/win32_keys.h"

#include "platform/registry/key_path.h"
#include "platform/registry/key_tree.h"
#include "platform/registry/text.h"
#include "platform/registry/zw.h"

namespace registry::detail {

LONG LookupHkey(HKEY hKey, Win32Key* key) {
    // Predefined keys are given full access and kAnyEpoch.
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT) {
        *key = Win32Key{kMachineRoot, KEY_ALL_ACCESS, kAnyEpoch, hKey == HKEY_CLASSES_ROOT};
        return ERROR_SUCCESS;
    }
    OpenKey open{};
    // The lookup is restricted to KeyView::Win32, so a handle registered by another view is not
    // found here.
    if (hKey == nullptr || !FindOpenKey(reinterpret_cast<KeyToken>(hKey), KeyView::Win32, &open)) {
        return ERROR_INVALID_HANDLE;
    }
    *key = Win32Key{open.id, open.access, open.epoch, false};
    return ERROR_SUCCESS;
}

NTSTATUS KeyIdOf(sqlite3* db, const Win32Key& key, KeyId* id) {
    if (key.classesRoot) {
        return FindPath(db, kMachineRoot, {u"SOFTWARE", u"Classes"}, id);
    }
    *id = key.id;
    // The id was fixed when the handle was opened, so it is checked again in this transaction. Per
    // the header, a key deleted since then gives STATUS_KEY_DELETED.
    return CheckKey(db, key.id);
}

HKEY NewHkey(KeyId id, REGSAM samDesired, Epoch epoch) {
    // Asking for the most allowed gets everything: the store keeps no security.
    ACCESS_MASK access = (samDesired & MAXIMUM_ALLOWED) != 0 ? KEY_ALL_ACCESS : samDesired;
    return reinterpret_cast<HKEY>(AddOpenKey(OpenKey{id, access, epoch, KeyView::Win32}));
}

NTSTATUS SplitSubkeyPath(const char* subKey, std::vector<std::u16string>* names) {
    // A null path becomes an empty one, which names the key itself.
    return SplitRelativePath(subKey == nullptr ? std::u16string() : Utf8ToUtf16(subKey), names);
}

LONG Win32Error(NTSTATUS status) {
    switch (status) {
        case STATUS_SUCCESS:
            return ERROR_SUCCESS;
        case STATUS_OBJECT_NAME_NOT_FOUND:
            return ERROR_FILE_NOT_FOUND;
        case STATUS_OBJECT_PATH_NOT_FOUND:
            return ERROR_PATH_NOT_FOUND;
        case STATUS_OBJECT_NAME_INVALID:
            return ERROR_INVALID_NAME;
        case STATUS_OBJECT_PATH_SYNTAX_BAD:
            return ERROR_BAD_PATHNAME;
        case STATUS_INVALID_HANDLE:
            return ERROR_INVALID_HANDLE;
        case STATUS_INVALID_PARAMETER:
            return ERROR_INVALID_PARAMETER;
        case STATUS_ACCESS_DENIED:
        case STATUS_CANNOT_DELETE:
            return ERROR_ACCESS_DENIED;
        case STATUS_KEY_DELETED:
            return ERROR_KEY_DELETED;
        case STATUS_BUFFER_OVERFLOW:
        case STATUS_BUFFER_TOO_SMALL:
            return ERROR_MORE_DATA;
        case STATUS_NO_MORE_ENTRIES:
            return ERROR_NO_MORE_ITEMS;
        case STATUS_INSUFFICIENT_RESOURCES:
            return ERROR_NOT_ENOUGH_MEMORY;
        case STATUS_REGISTRY_IO_FAILED:
            return ERROR_REGISTRY_IO_FAILED;
        case STATUS_REGISTRY_CORRUPT:
            return ERROR_BADDB;
        case STATUS_MEDIA_WRITE_PROTECTED:
            return ERROR_WRITE_PROTECT;
        case STATUS_DEVICE_BUSY:
            return ERROR_BUSY;
        case STATUS_DISK_FULL:
            return ERROR_DISK_FULL;
        // Any status not listed here becomes ERROR_INTERNAL_ERROR.
        default:
            return ERROR_INTERNAL_ERROR;
    }
}

}  // namespace registry::detail
