// Run-time library helpers: memory compares and counted strings.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

// Number of leading bytes that are equal.
SIZE_T RtlCompareMemory(const void* source1, const void* source2, SIZE_T length);
inline void RtlCopyMemory(void* destination, const void* source, SIZE_T length) {
    std::memcpy(destination, source, length);
}
inline void RtlZeroMemory(void* destination, SIZE_T length) {
    std::memset(destination, 0, length);
}

// Points `destination` at the zero-terminated `source` (no copy).
void RtlInitUnicodeString(UNICODE_STRING* destination, const WCHAR* source);
// Frees a buffer that the system allocated for the caller (device interface names).
void RtlFreeUnicodeString(UNICODE_STRING* string);
// Appends `source` if it fits in MaximumLength, else STATUS_BUFFER_TOO_SMALL.
NTSTATUS RtlAppendUnicodeToString(UNICODE_STRING* destination, const WCHAR* source);

namespace kernel {

// Conversions between the kernel's UTF-16 strings and UTF-8, for the platform and for tests.
std::string ToUtf8(const UNICODE_STRING& string);
std::string ToUtf8(std::u16string_view string);
std::u16string ToUtf16(std::string_view utf8);
// "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}" (upper case, with braces).
std::string GuidToString(const GUID& guid);
// The reverse, in either case; false when `text` is not a GUID in that form.
bool ParseGuid(const std::string& text, GUID* guid);

}  // namespace kernel
