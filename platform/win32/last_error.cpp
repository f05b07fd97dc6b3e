/*
 * Keeps one last-error code per thread, starting at zero.
 */
#include "platform/win32/last_error.h"

namespace {

thread_local DWORD lastError = 0;

}  // namespace

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD errorCode) {
    lastError = errorCode;
}
