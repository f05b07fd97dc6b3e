#include "platform/dshow/ksproxy/ks_status.h"

#include "platform/kernel/ntstatus.h"

namespace ksproxy {
namespace {

// The Win32 errors the I/O manager gives a caller for the statuses a device request ends with.
LONG DeviceIoError(NTSTATUS status) {
    switch (status) {
        case STATUS_INVALID_HANDLE:
        case STATUS_FILE_CLOSED:
            return 6;  // ERROR_INVALID_HANDLE
        case STATUS_ACCESS_DENIED:
            return 5;  // ERROR_ACCESS_DENIED
        case STATUS_INSUFFICIENT_RESOURCES:
            return 1450;  // ERROR_NO_SYSTEM_RESOURCES
        case STATUS_INVALID_PARAMETER:
            return 87;  // ERROR_INVALID_PARAMETER
        case STATUS_INVALID_DEVICE_REQUEST:
            return 1;  // ERROR_INVALID_FUNCTION
        case STATUS_NOT_SUPPORTED:
        case STATUS_NOT_IMPLEMENTED:
            return 50;  // ERROR_NOT_SUPPORTED
        case STATUS_BUFFER_TOO_SMALL:
            return 122;  // ERROR_INSUFFICIENT_BUFFER
        case STATUS_BUFFER_OVERFLOW:
            return 234;  // ERROR_MORE_DATA
        case STATUS_NOT_FOUND:
            return 1168;  // ERROR_NOT_FOUND
        case STATUS_NO_MATCH:
            return 1169;  // ERROR_NO_MATCH
        case STATUS_DEVICE_NOT_CONNECTED:
        case STATUS_NO_SUCH_DEVICE:
            return 1167;  // ERROR_DEVICE_NOT_CONNECTED
        case STATUS_DEVICE_BUSY:
            return 170;  // ERROR_BUSY
        case STATUS_DEVICE_DATA_ERROR:
            return 23;  // ERROR_CRC
        case STATUS_CANCELLED:
            return 995;  // ERROR_OPERATION_ABORTED
        case STATUS_IO_TIMEOUT:
            return 1460;  // ERROR_TIMEOUT
        case STATUS_PIPE_BROKEN:
            return 109;  // ERROR_BROKEN_PIPE
        case STATUS_OBJECT_NAME_NOT_FOUND:
            return 2;  // ERROR_FILE_NOT_FOUND
        default:
            return 31;  // ERROR_GEN_FAILURE
    }
}

}  // namespace

HRESULT HResultFromDeviceStatus(NTSTATUS status) {
    // Warnings (STATUS_BUFFER_OVERFLOW) fail a device request as errors do.
    if (NT_SUCCESS(status)) {
        return S_OK;
    }
    return HRESULT_FROM_WIN32(DeviceIoError(status));
}

}  // namespace ksproxy
