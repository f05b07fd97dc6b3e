/*
 * Implements SetupAPI device information sets over the Enum tree of the registry.
 * SetupDiGetClassDevs gathers candidate devices (attached ones, or every instance key), keeps
 * those matching the enumerator prefix and class GUID, and registers a heap-allocated set in a
 * mutex-guarded table of live handles. Every other call checks its handle against that table
 * before using it, so a destroyed or unknown handle yields ERROR_INVALID_HANDLE. Elements carry
 * the DevInst and the class GUID read when they are enumerated. Properties are read straight from
 * the instance key on each call. Each set stays allocated until SetupDiDestroyDeviceInfoList frees
 * it.
 */
#include "platform/pnp/setupapi.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/rtl.h"
#include "platform/pnp/device_nodes.h"
#include "platform/pnp/pnp.h"
#include "platform/pnp/setupapi_internal.h"
#include "platform/registry/winreg.h"

namespace {

// A set holds only device instance handles. Class GUIDs and properties are looked up again each
// time they are asked for, so they reflect the registry at that moment.
struct DeviceInfoSet {
    std::vector<DWORD> devInsts;
};

// Guards liveSets. Lookups copy members under this lock, and destruction removes and frees a set
// under it, so no call reads a set while it is being freed.
std::mutex setsMutex;
std::set<DeviceInfoSet*> liveSets;

// The devices of a set, or false (with ERROR_INVALID_HANDLE) when it is not a live set.
bool MembersOf(HDEVINFO handle, std::vector<DWORD>* devInsts) {
    std::lock_guard lock(setsMutex);
    // The handle is only cast here; it is dereferenced only after the lookup shows it is a live
    // set. The members are copied out so the caller can use them after the lock is released.
    auto* set = static_cast<DeviceInfoSet*>(handle);
    if (liveSets.count(set) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *devInsts = set->devInsts;
    return true;
}

// Only ASCII letters are folded. An empty prefix matches every text, which is how a null or empty
// enumerator selects all devices; for example "root\image\0000" starts with "ROOT\".
bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// A value of the device's instance key: its type and data, or an error.
LONG ReadInstanceValue(const std::string& instanceId, const char* name, DWORD* type,
                       std::vector<BYTE>* data) {
    HKEY key = nullptr;
    LONG error = RegOpenKeyEx(HKEY_LOCAL_MACHINE, pnp::InstanceKeyPath(instanceId).c_str(), 0,
                              KEY_QUERY_VALUE, &key);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Asks for the size first, then reads into a buffer of that size; the second resize trims to
    // the length the second query reports. The key is closed on both the success and the error
    // path.
    DWORD size = 0;
    error = RegQueryValueEx(key, name, nullptr, type, nullptr, &size);
    if (error == ERROR_SUCCESS) {
        data->resize(size);
        error = RegQueryValueEx(key, name, nullptr, type, data->data(), &size);
        data->resize(size);
    }
    RegCloseKey(key);
    return error;
}

// Returns the zero GUID when the value is missing, is not REG_SZ or does not parse. The text is
// cut at the first NUL so that a stored terminator never reaches ParseGuid.
GUID ClassGuidOf(const std::string& instanceId) {
    GUID guid{};
    DWORD type = 0;
    std::vector<BYTE> data;
    if (ReadInstanceValue(instanceId, "ClassGUID", &type, &data) == ERROR_SUCCESS &&
        type == REG_SZ) {
        const std::string text(data.begin(), std::find(data.begin(), data.end(), '\0'));
        if (!kernel::ParseGuid(text, &guid)) {
            guid = GUID{};
        }
    }
    return guid;
}

}  // namespace

namespace pnp::detail {

// The set is allocated outside the lock and becomes a valid handle only once it is inserted into
// liveSets.
HDEVINFO NewDeviceInfoSet(const std::vector<DWORD>& devInsts) {
    auto* set = new DeviceInfoSet{devInsts};
    std::lock_guard lock(setsMutex);
    liveSets.insert(set);
    return set;
}

// cbSize is filled in so the element can be passed straight back to the property call. ClassGuid
// stays zero when the DevInst has no instance ID.
SP_DEVINFO_DATA DeviceInfoData(DWORD devInst) {
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(SP_DEVINFO_DATA);
    std::string instanceId;
    if (InstanceIdOf(devInst, &instanceId)) {
        data.ClassGuid = ClassGuidOf(instanceId);
    }
    data.DevInst = devInst;
    return data;
}

}  // namespace pnp::detail

HDEVINFO SetupDiGetClassDevs(const GUID* classGuid, const char* enumerator, HWND /*parent*/,
                             DWORD flags) {
    // This is checked first, so an interface request fails even when the other flags are valid.
    if ((flags & DIGCF_DEVICEINTERFACE) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    // Without DIGCF_ALLCLASSES a class is required, because each candidate's ClassGUID is compared
    // with it.
    if ((flags & DIGCF_ALLCLASSES) == 0 && classGuid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<DWORD> members;
    std::vector<pnp::detail::KnownDevice> candidates;
    if ((flags & DIGCF_PRESENT) != 0) {
        candidates = pnp::detail::PresentDevices();
    } else {
        // Every device ever installed here: the instance keys two levels below each enumerator.
        HKEY enumKey = nullptr;
        if (RegOpenKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum", &enumKey) ==
            ERROR_SUCCESS) {
            std::vector<std::string> level = {""};
            // Three passes: the enumerators, then the device IDs under each, then the instance IDs
            // under those. `level` ends holding paths like enumerator\device\instance, relative to
            // Enum. A key that cannot be opened is skipped, not treated as a failure.
            for (int depth = 0; depth < 3; ++depth) {
                std::vector<std::string> next;
                for (const std::string& path : level) {
                    HKEY key = nullptr;
                    // A null subkey name opens enumKey itself for the first pass.
                    if (RegOpenKey(enumKey, path.empty() ? nullptr : path.c_str(), &key) !=
                        ERROR_SUCCESS) {
                        continue;
                    }
                    char name[256];
                    for (DWORD index = 0;; ++index) {
                        // `length` is reset before every call because RegEnumKeyEx overwrites it
                        // with the name's length. Enumeration stops at the first error, including
                        // the end of the list.
                        DWORD length = sizeof(name);
                        if (RegEnumKeyEx(key, index, name, &length, nullptr, nullptr, nullptr,
                                         nullptr) != ERROR_SUCCESS) {
                            break;
                        }
                        next.push_back(path.empty() ? name : path + "\\" + name);
                    }
                    RegCloseKey(key);
                }
                level = std::move(next);
            }
            RegCloseKey(enumKey);
            for (const std::string& instanceId : level) {
                candidates.push_back({pnp::detail::DevInstOf(instanceId), instanceId});
            }
        }
    }
    // The backslash keeps enumerator "USB" from matching "USBSTOR\..." while still matching
    // "USB\...".
    const std::string prefix =
        enumerator != nullptr && *enumerator != '\0' ? std::string(enumerator) + "\\" : "";
    for (const pnp::detail::KnownDevice& device : candidates) {
        if (!StartsWithIgnoringCase(device.instanceId, prefix)) {
            continue;
        }
        if ((flags & DIGCF_ALLCLASSES) == 0) {
            const GUID guid = ClassGuidOf(device.instanceId);
            // A device without a readable ClassGUID has the zero GUID, so it matches only a zero
            // classGuid.
            if (std::memcmp(&guid, classGuid, sizeof(GUID)) != 0) {
                continue;
            }
        }
        members.push_back(device.devInst);
    }
    // An empty set is still a success; its caller sees ERROR_NO_MORE_ITEMS from index 0.
    SetLastError(ERROR_SUCCESS);
    return pnp::detail::NewDeviceInfoSet(members);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet) {
    std::lock_guard lock(setsMutex);
    auto* set = static_cast<DeviceInfoSet*>(deviceInfoSet);
    // Erasing decides validity, so destroying the same handle twice fails the second time instead
    // of freeing twice.
    if (liveSets.erase(set) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete set;
    return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO deviceInfoSet, DWORD memberIndex,
                           SP_DEVINFO_DATA* deviceInfoData) {
    std::vector<DWORD> members;
    if (!MembersOf(deviceInfoSet, &members)) {
        return FALSE;
    }
    if (deviceInfoData == nullptr || deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // For example, a two-member set returns members 0 and 1, and index 2 fails with
    // ERROR_NO_MORE_ITEMS.
    if (memberIndex >= members.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    *deviceInfoData = pnp::detail::DeviceInfoData(members[memberIndex]);
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData,
                                      DWORD property, DWORD* propertyRegDataType,
                                      BYTE* propertyBuffer, DWORD propertyBufferSize,
                                      DWORD* requiredSize) {
    std::vector<DWORD> members;
    if (!MembersOf(deviceInfoSet, &members)) {
        return FALSE;
    }
    if (deviceInfoData == nullptr || deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::string instanceId;
    // The DevInst must belong to this set, not merely exist, and must still map to an instance ID.
    if (std::find(members.begin(), members.end(), deviceInfoData->DevInst) == members.end() ||
        !pnp::detail::InstanceIdOf(deviceInfoData->DevInst, &instanceId)) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    const char* name = nullptr;
    // Each supported property is the instance key value of the named kind. Any other code fails
    // before the registry is touched.
    switch (property) {
        case SPDRP_DEVICEDESC:
            name = "DeviceDesc";
            break;
        case SPDRP_HARDWAREID:
            name = "HardwareID";
            break;
        case SPDRP_SERVICE:
            name = "Service";
            break;
        case SPDRP_CLASS:
            name = "Class";
            break;
        case SPDRP_CLASSGUID:
            name = "ClassGUID";
            break;
        case SPDRP_DRIVER:
            name = "Driver";
            break;
        default:
            SetLastError(ERROR_INVALID_REG_PROPERTY);
            return FALSE;
    }
    DWORD type = 0;
    std::vector<BYTE> data;
    // Every read failure, a missing value included, is reported as ERROR_INVALID_DATA.
    if (ReadInstanceValue(instanceId, name, &type, &data) != ERROR_SUCCESS) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Size and type are reported before the buffer check. A first call with a null buffer
    // therefore learns how much to allocate, while still failing with ERROR_INSUFFICIENT_BUFFER.
    if (requiredSize != nullptr) {
        *requiredSize = static_cast<DWORD>(data.size());
    }
    if (propertyRegDataType != nullptr) {
        *propertyRegDataType = type;
    }
    if (propertyBuffer == nullptr || propertyBufferSize < data.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(propertyBuffer, data.data(), data.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
