/*
 * Passes the store's write probe and its last refused write through to the detail layer, turning
 * their NT statuses into Win32 errors.
 */
#include "platform/registry/store_state.h"

#include "platform/registry/store.h"
#include "platform/registry/win32_keys.h"

namespace registry {

LONG CheckStoreWritable(std::chrono::milliseconds wait, const std::function<void()>& waiting) {
    return detail::Win32Error(detail::ProbeWrite(wait, waiting));
}

LONG TakeWriteFailure() {
    const NTSTATUS failure = detail::TakeWriteFailure();
    return NT_SUCCESS(failure) ? ERROR_SUCCESS : detail::Win32Error(failure);
}

}  // namespace registry
