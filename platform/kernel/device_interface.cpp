/*
 * Keeps a process-wide registry of device interfaces keyed by the lower-cased symbolic link, so a
 * name matches in any case while the spelling handed out is kept. Registration builds the link
 * from the device node's instance id and the class GUID, gives the caller a pool copy and records
 * the interface as disabled. IoSetDeviceInterfaceState then flips the flag and reports the change
 * after releasing the mutex. Listings and lookups copy out under the same mutex. Deleting a
 * physical device object removes its entries and reports any that were still enabled.
 */
#include "platform/kernel/device_interface.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "platform/kernel/device_interface_internal.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl.h"

namespace {

struct Registration {
    std::string symbolicLink;  // as handed out, case preserved
    GUID interfaceClass{};
    DEVICE_OBJECT* device = nullptr;
    bool enabled = false;
};

struct InterfaceList {
    std::mutex mutex;
    std::map<std::string, Registration> byName;  // key: lower-case symbolic link
};

InterfaceList& List() {
    // The list is never destroyed, so it stays valid for calls made while static objects are being
    // destroyed.
    static InterfaceList* list = new InterfaceList;
    return *list;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "\??\USB#VID_3C5E&PID_0752#<instance>#{class guid}[\reference]", as the system forms it.
std::string SymbolicLinkFor(const DEVICE_NODE& node, const GUID& interfaceClass,
                            const std::string& reference) {
    std::string instance = node.instanceId;
    std::replace(instance.begin(), instance.end(), '\\', '#');
    std::string link = "\\??\\" + instance + "#" + Lower(kernel::GuidToString(interfaceClass));
    if (!reference.empty()) {
        link += "\\" + reference;
    }
    return link;
}

NTSTATUS CopyToCaller(const std::string& text, UNICODE_STRING* out) {
    const std::u16string wide = kernel::ToUtf16(text);
    // Leaves room for a terminating zero: a 60-character link gives Length 120 bytes and
    // MaximumLength 122.
    const size_t bytes = (wide.size() + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<WCHAR*>(ExAllocatePool(PagedPool, bytes));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    out->Buffer = buffer;
    out->Length = static_cast<USHORT>(wide.size() * sizeof(WCHAR));
    out->MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physicalDeviceObject,
                                   const GUID* interfaceClassGuid, UNICODE_STRING* referenceString,
                                   UNICODE_STRING* symbolicLinkName) {
    // Only a device object with a device node counts as physical, and any other is refused before
    // anything is allocated.
    if (physicalDeviceObject == nullptr || physicalDeviceObject->DeviceNode == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const std::string reference =
        referenceString != nullptr ? kernel::ToUtf8(*referenceString) : std::string();
    const std::string link =
        SymbolicLinkFor(*physicalDeviceObject->DeviceNode, *interfaceClassGuid, reference);
    // The caller's copy is made before the list is touched, so a failed allocation leaves no
    // registration behind.
    const NTSTATUS status = CopyToCaller(link, symbolicLinkName);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    InterfaceList& list = List();
    std::lock_guard lock(list.mutex);
    // try_emplace keeps an existing entry, so registering again hands out the same name and does
    // not reset the enabled state.
    const auto [entry, added] = list.byName.try_emplace(
        Lower(link), Registration{link, *interfaceClassGuid, physicalDeviceObject, false});
    // A device plugged back into its port has the same instance and so the same names; the
    // physical device object of its last arrival may still wait for its last handle to close.
    if (!added && !entry->second.enabled) {
        entry->second.device = physicalDeviceObject;
    }
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(UNICODE_STRING* symbolicLinkName, BOOLEAN enable) {
    if (symbolicLinkName == nullptr || symbolicLinkName->Buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    InterfaceList& list = List();
    // The registration is copied out under the lock so that the notification can run after the
    // lock is released, as NotifyDeviceInterfaceChange requires.
    Registration changed;
    {
        std::lock_guard lock(list.mutex);
        auto it = list.byName.find(Lower(kernel::ToUtf8(*symbolicLinkName)));
        if (it == list.byName.end()) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        // Setting the state the interface already has succeeds without a notification, so
        // listeners hear each arrival and each removal once.
        if (it->second.enabled == (enable != 0)) {
            return STATUS_SUCCESS;
        }
        it->second.enabled = enable != 0;
        changed = it->second;
    }
    kernel::NotifyDeviceInterfaceChange(changed.symbolicLink, changed.interfaceClass,
                                        changed.enabled);
    return STATUS_SUCCESS;
}

NTSTATUS IoGetDeviceInterfaces(const GUID* interfaceClassGuid, DEVICE_OBJECT* physicalDeviceObject,
                               ULONG flags, WCHAR** symbolicLinkList) {
    std::u16string multi;
    {
        InterfaceList& list = List();
        std::lock_guard lock(list.mutex);
        // The map is ordered by its lower-case key, so the names come out sorted without regard to
        // case.
        for (const auto& [key, registration] : list.byName) {
            if (registration.interfaceClass == *interfaceClassGuid &&
                (physicalDeviceObject == nullptr || registration.device == physicalDeviceObject) &&
                (registration.enabled || (flags & DEVICE_INTERFACE_INCLUDE_NONACTIVE) != 0)) {
                multi += kernel::ToUtf16(registration.symbolicLink);
                multi += u'\0';
            }
        }
    }
    multi += u'\0';
    if (multi.size() == 1) {
        multi += u'\0';  // an empty list is still two zeros
    }
    auto* buffer = static_cast<WCHAR*>(ExAllocatePool(PagedPool, multi.size() * sizeof(WCHAR)));
    if (buffer == nullptr) {
        *symbolicLinkList = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::copy(multi.begin(), multi.end(), buffer);
    *symbolicLinkList = buffer;
    return STATUS_SUCCESS;
}

namespace kernel {

// Unlike IoGetDeviceInterfaces, this returns disabled interfaces too and reports each one's state.
std::vector<DeviceInterface> ListDeviceInterfaces(const GUID& interfaceClass) {
    std::vector<DeviceInterface> result;
    InterfaceList& list = List();
    std::lock_guard lock(list.mutex);
    for (const auto& [key, registration] : list.byName) {
        if (registration.interfaceClass == interfaceClass) {
            result.push_back(DeviceInterface{registration.symbolicLink, registration.interfaceClass,
                                             registration.enabled});
        }
    }
    return result;
}

std::vector<DeviceInterface> ListAllDeviceInterfaces() {
    std::vector<DeviceInterface> result;
    InterfaceList& list = List();
    std::lock_guard lock(list.mutex);
    for (const auto& [key, registration] : list.byName) {
        result.push_back(DeviceInterface{registration.symbolicLink, registration.interfaceClass,
                                         registration.enabled});
    }
    return result;
}

DEVICE_OBJECT* DeviceOfInterface(const std::string& symbolicLink) {
    InterfaceList& list = List();
    std::lock_guard lock(list.mutex);
    const auto found = list.byName.find(Lower(symbolicLink));
    // A registered but disabled interface gives nullptr, just as an unknown name does.
    return found != list.byName.end() && found->second.enabled ? found->second.device : nullptr;
}

void DeleteDeviceInterfacesOf(DEVICE_OBJECT* physicalDeviceObject) {
    InterfaceList& list = List();
    std::vector<Registration> disabled;
    {
        std::lock_guard lock(list.mutex);
        // The enabled entries are collected under the lock and reported after it is released,
        // because the notification must run without it.
        std::erase_if(list.byName, [&](const auto& entry) {
            if (entry.second.device != physicalDeviceObject) {
                return false;
            }
            if (entry.second.enabled) {
                disabled.push_back(entry.second);
            }
            return true;
        });
    }
    // An interface still enabled when its device goes is gone all the same.
    for (const Registration& registration : disabled) {
        NotifyDeviceInterfaceChange(registration.symbolicLink, registration.interfaceClass, false);
    }
}

}  // namespace kernel
