#include "platform/kernel/pnp_notification.h"

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/device_interface.h"
#include "platform/kernel/device_interface_internal.h"
#include "platform/kernel/rtl.h"

namespace {

struct Registration {
    GUID interfaceClass;
    PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callback;
    PVOID context;
    bool active = true;
};

struct Registrations {
    std::mutex mutex;  // the list and each registration's `active`
    // Shared with a report under way, which a callback that unregisters must not pull away.
    std::list<std::shared_ptr<Registration>> list;
    // Held while one change is reported: changes are reported in order, and an unregistration
    // from another thread waits here for the report under way. Recursive, so that a callback
    // may unregister (itself or another) and enable or disable an interface.
    std::recursive_mutex reporting;
};

Registrations& All() {
    static Registrations* registrations = new Registrations;
    return *registrations;
}

bool Hears(const Registration& registration, const GUID& interfaceClass) {
    return registration.interfaceClass == GUID{} || registration.interfaceClass == interfaceClass;
}

void Report(Registration& registration, const std::string& symbolicLink, const GUID& interfaceClass,
            bool arrived) {
    const std::u16string wide = kernel::ToUtf16(symbolicLink);
    UNICODE_STRING name{static_cast<USHORT>(wide.size() * sizeof(WCHAR)),
                        static_cast<USHORT>(wide.size() * sizeof(WCHAR)),
                        const_cast<WCHAR*>(reinterpret_cast<const WCHAR*>(wide.data()))};
    DEVICE_INTERFACE_CHANGE_NOTIFICATION notification{
        1, sizeof(DEVICE_INTERFACE_CHANGE_NOTIFICATION),
        arrived ? GUID_DEVICE_INTERFACE_ARRIVAL : GUID_DEVICE_INTERFACE_REMOVAL, interfaceClass,
        &name};
    registration.callback(&notification, registration.context);
}

}  // namespace

NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY eventCategory,
                                        ULONG eventCategoryFlags, PVOID eventCategoryData,
                                        DRIVER_OBJECT* /*driverObject*/,
                                        PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callback,
                                        PVOID context, PVOID* notificationEntry) {
    if (eventCategory != EventCategoryDeviceInterfaceChange || eventCategoryData == nullptr ||
        callback == nullptr || notificationEntry == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const GUID interfaceClass = *static_cast<const GUID*>(eventCategoryData);
    Registrations& all = All();
    // Holding the report lock, no change slips between the existing interfaces and the first
    // change heard.
    std::lock_guard reporting(all.reporting);
    auto registration =
        std::make_shared<Registration>(Registration{interfaceClass, callback, context});
    {
        std::lock_guard lock(all.mutex);
        all.list.push_back(registration);
    }
    if ((eventCategoryFlags & PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES) != 0) {
        for (const kernel::DeviceInterface& entry : kernel::ListAllDeviceInterfaces()) {
            if (entry.enabled && Hears(*registration, entry.interfaceClass)) {
                Report(*registration, entry.symbolicLink, entry.interfaceClass, true);
            }
        }
    }
    *notificationEntry = registration.get();
    return STATUS_SUCCESS;
}

NTSTATUS IoUnregisterPlugPlayNotification(PVOID notificationEntry) {
    Registrations& all = All();
    {
        std::lock_guard lock(all.mutex);
        const auto found = std::find_if(all.list.begin(), all.list.end(), [&](const auto& entry) {
            return entry.get() == notificationEntry && entry->active;
        });
        if (found == all.list.end()) {
            return STATUS_INVALID_PARAMETER;
        }
        (*found)->active = false;
    }
    // A report under way on another thread ends before the entry goes; one on this thread (the
    // callback unregisters) finds it inactive and calls it no more.
    std::lock_guard reporting(all.reporting);
    std::lock_guard lock(all.mutex);
    all.list.remove_if([&](const auto& entry) { return entry.get() == notificationEntry; });
    return STATUS_SUCCESS;
}

namespace kernel {

void NotifyDeviceInterfaceChange(const std::string& symbolicLink, const GUID& interfaceClass,
                                 bool arrived) {
    Registrations& all = All();
    std::lock_guard reporting(all.reporting);
    std::vector<std::shared_ptr<Registration>> hearing;
    {
        std::lock_guard lock(all.mutex);
        for (const std::shared_ptr<Registration>& registration : all.list) {
            if (registration->active && Hears(*registration, interfaceClass)) {
                hearing.push_back(registration);
            }
        }
    }
    for (const std::shared_ptr<Registration>& registration : hearing) {
        {
            // A callback before this one may have unregistered it.
            std::lock_guard lock(all.mutex);
            if (!registration->active) {
                continue;
            }
        }
        Report(*registration, symbolicLink, interfaceClass, arrived);
    }
}

}  // namespace kernel
