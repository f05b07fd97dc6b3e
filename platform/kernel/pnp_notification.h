// Plug and Play notification of device interface changes: a driver, or the device host on behalf
// of its clients, asks to hear when interfaces of a class are enabled (arrival) or disabled
// (removal), instead of looking at the interface list again and again.
#pragma once

#include "platform/kernel/io.h"

enum IO_NOTIFICATION_EVENT_CATEGORY {
    EventCategoryDeviceInterfaceChange = 2,
};

// Also reports each interface of the class that is enabled at registration, as an arrival.
constexpr ULONG PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES = 0x00000001;

constexpr GUID GUID_DEVICE_INTERFACE_ARRIVAL = {
    0xCB3A4004, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
constexpr GUID GUID_DEVICE_INTERFACE_REMOVAL = {
    0xCB3A4005, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};

struct DEVICE_INTERFACE_CHANGE_NOTIFICATION {
    USHORT Version;
    USHORT Size;
    GUID Event;  // GUID_DEVICE_INTERFACE_ARRIVAL or GUID_DEVICE_INTERFACE_REMOVAL
    GUID InterfaceClassGuid;
    UNICODE_STRING* SymbolicLinkName;  // valid during the call only
};

// Gets a DEVICE_INTERFACE_CHANGE_NOTIFICATION; its status is ignored.
using PDRIVER_NOTIFICATION_CALLBACK_ROUTINE = NTSTATUS (*)(PVOID notificationStructure,
                                                           PVOID context);

// Calls `callback` at passive level on the thread that enabled or disabled an interface of the
// class `*eventCategoryData`, after the interface list shows the change and outside its lock;
// changes are reported one at a time, in the order they were made. A zero class hears every
// class. `driverObject` may be null (a registration of the host itself). The entry goes to
// IoUnregisterPlugPlayNotification. STATUS_INVALID_PARAMETER for another category or no class.
NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY eventCategory,
                                        ULONG eventCategoryFlags, PVOID eventCategoryData,
                                        DRIVER_OBJECT* driverObject,
                                        PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callback,
                                        PVOID context, PVOID* notificationEntry);
// Once it returns the callback is not running and is not called again, so its context may be
// freed; it may also be called from within the callback.
NTSTATUS IoUnregisterPlugPlayNotification(PVOID notificationEntry);
