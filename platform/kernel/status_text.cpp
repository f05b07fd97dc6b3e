/*
 * Turns an NTSTATUS into readable text for messages. The value is always formatted as eight hex
 * digits. When it appears in a fixed table of known statuses, the symbolic name is put in front.
 * The table is a function-local static array searched from front to back, so the first entry with
 * a matching value is used.
 */
#include "platform/kernel/status_text.h"

#include <cstdio>

namespace kernel {

std::string StatusText(NTSTATUS status) {
    struct Name {
        NTSTATUS status;
        const char* name;
    };
    static const Name names[] = {
        {STATUS_SUCCESS, "STATUS_SUCCESS"},
        {STATUS_TIMEOUT, "STATUS_TIMEOUT"},
        {STATUS_PENDING, "STATUS_PENDING"},
        {STATUS_BUFFER_OVERFLOW, "STATUS_BUFFER_OVERFLOW"},
        {STATUS_NO_DATA_DETECTED, "STATUS_NO_DATA_DETECTED"},
        {STATUS_UNSUCCESSFUL, "STATUS_UNSUCCESSFUL"},
        {STATUS_NOT_IMPLEMENTED, "STATUS_NOT_IMPLEMENTED"},
        {STATUS_INVALID_HANDLE, "STATUS_INVALID_HANDLE"},
        {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER"},
        {STATUS_NO_SUCH_DEVICE, "STATUS_NO_SUCH_DEVICE"},
        {STATUS_INVALID_DEVICE_REQUEST, "STATUS_INVALID_DEVICE_REQUEST"},
        {STATUS_ACCESS_DENIED, "STATUS_ACCESS_DENIED"},
        {STATUS_BUFFER_TOO_SMALL, "STATUS_BUFFER_TOO_SMALL"},
        {STATUS_OBJECT_NAME_INVALID, "STATUS_OBJECT_NAME_INVALID"},
        {STATUS_OBJECT_NAME_NOT_FOUND, "STATUS_OBJECT_NAME_NOT_FOUND"},
        {STATUS_INSUFFICIENT_RESOURCES, "STATUS_INSUFFICIENT_RESOURCES"},
        {STATUS_DEVICE_DATA_ERROR, "STATUS_DEVICE_DATA_ERROR"},
        {STATUS_DEVICE_NOT_CONNECTED, "STATUS_DEVICE_NOT_CONNECTED"},
        {STATUS_IO_TIMEOUT, "STATUS_IO_TIMEOUT"},
        {STATUS_NOT_SUPPORTED, "STATUS_NOT_SUPPORTED"},
        {STATUS_CANCELLED, "STATUS_CANCELLED"},
        {STATUS_NOT_FOUND, "STATUS_NOT_FOUND"},
        {STATUS_NO_MATCH, "STATUS_NO_MATCH"},
        {STATUS_DEVICE_BUSY, "STATUS_DEVICE_BUSY"},
        {STATUS_MEDIA_WRITE_PROTECTED, "STATUS_MEDIA_WRITE_PROTECTED"},
        {STATUS_REGISTRY_CORRUPT, "STATUS_REGISTRY_CORRUPT"},
        {STATUS_REGISTRY_IO_FAILED, "STATUS_REGISTRY_IO_FAILED"},
    };
    char number[16];
    // The cast to unsigned prints a negative NTSTATUS as its 32-bit pattern, so -1 gives
    // 0xFFFFFFFF. The result is always 10 characters, which with the terminator fits the 16-byte
    // buffer.
    std::snprintf(number, sizeof(number), "0x%08X", static_cast<unsigned>(status));
    for (const Name& name : names) {
        if (name.status == status) {
            // The number is formatted before the search so that both returns can use it.
            return std::string(name.name) + " (" + number + ")";
        }
    }
    // A value with no table entry gets only the hex text, converted implicitly to std::string.
    return number;
}

}  // namespace kernel
