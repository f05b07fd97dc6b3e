// The kernel view of the registry: keys under "\Registry\Machine", opened by name (absolute, or
// relative to an open key) into kernel handles that ZwClose closes.
//
// Calls through this view come from kernel mode, so the access a handle was opened with is
// recorded but not checked, as for any kernel-mode caller of the Zw routines.
#pragma once

#include <cstddef>

#include "platform/kernel/io.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/object.h"
#include "platform/kernel/types.h"
#include "platform/registry/key_flags.h"
#include "platform/registry/value_types.h"

constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    UNICODE_STRING* ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
static_assert(sizeof(OBJECT_ATTRIBUTES) == 48);

inline void InitializeObjectAttributes(OBJECT_ATTRIBUTES* p, UNICODE_STRING* name, ULONG attributes,
                                       HANDLE root, PVOID security) {
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = root;
    p->ObjectName = name;
    p->Attributes = attributes;
    p->SecurityDescriptor = security;
    p->SecurityQualityOfService = nullptr;
}

enum KEY_VALUE_INFORMATION_CLASS : ULONG {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2,
};

struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);
static_assert(sizeof(KEY_VALUE_PARTIAL_INFORMATION) == 16);

// Which registry key of a device IoOpenDeviceRegistryKey opens.
constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;

// Creates a key whose parent exists, or opens it when it exists; `disposition` (may be nullptr)
// tells which. A trailing backslash after the last name is accepted.
NTSTATUS ZwCreateKey(HANDLE* keyHandle, ACCESS_MASK desiredAccess,
                     OBJECT_ATTRIBUTES* objectAttributes, ULONG titleIndex,
                     UNICODE_STRING* keyClass, ULONG createOptions, ULONG* disposition);
NTSTATUS ZwOpenKey(HANDLE* keyHandle, ACCESS_MASK desiredAccess,
                   OBJECT_ATTRIBUTES* objectAttributes);
// Deletes a key that has no subkeys. Its handles stay open until closed; using them afterwards
// answers STATUS_KEY_DELETED.
NTSTATUS ZwDeleteKey(HANDLE keyHandle);

// Only KeyValuePartialInformation is answered. A buffer smaller than the fixed header gets
// STATUS_BUFFER_TOO_SMALL; one that holds the header but not the data gets STATUS_BUFFER_OVERFLOW
// with the header filled. `*resultLength` is always the size the whole answer needs.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, UNICODE_STRING* valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass,
                         PVOID keyValueInformation, ULONG length, ULONG* resultLength);
// An empty value name is the key's default value. The data is stored byte for byte.
NTSTATUS ZwSetValueKey(HANDLE keyHandle, UNICODE_STRING* valueName, ULONG titleIndex, ULONG type,
                       PVOID data, ULONG dataSize);
NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, UNICODE_STRING* valueName);

// Opens the device's hardware key ("...\Enum\<instance>\Device Parameters", created when
// missing) or its driver key ("...\Control\Class\<driver key name>", which installation makes:
// STATUS_OBJECT_NAME_NOT_FOUND for a device that was never installed) from the device node of the
// physical device object.
NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* deviceObject, ULONG devInstKeyType,
                                 ACCESS_MASK desiredAccess, HANDLE* devInstRegKey);
