// Kernel handles of registry keys, and the checks of the kernel view's arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/open_keys.h"
#include "platform/registry/zw.h"

namespace registry::detail {

// The registry is pageable: a call above PASSIVE_LEVEL is a fault of the caller, reported through
// the kernel's fault handler and then refused.
NTSTATUS CheckPassiveLevel(const char* routine);

// The key behind a kernel handle; STATUS_INVALID_HANDLE when it is not an open key handle.
NTSTATUS LookupKernelKey(HANDLE handle, OpenKey* key);
// Enters an opened key into the kernel's handle table.
NTSTATUS NewKernelHandle(KeyId id, ACCESS_MASK access, Epoch epoch, HANDLE* handle);

// The text of a counted string given by a caller: STATUS_INVALID_PARAMETER when it is missing or
// its length is odd or has no buffer behind it.
NTSTATUS StringArgument(const UNICODE_STRING* string, std::u16string_view* text);

// Where an object name leads: the key to start from and the names to follow from there.
struct KeyTarget {
    KeyId start;
    Epoch epoch;
    std::vector<std::u16string> names;
};
NTSTATUS ResolveObjectName(const OBJECT_ATTRIBUTES* attributes, KeyTarget* target);

}  // namespace registry::detail
