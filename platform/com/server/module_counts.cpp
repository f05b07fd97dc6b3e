/*
 * Keeps the module's two process-wide counts, live objects and client locks, as atomics that any
 * thread may change; CanUnloadNow reads both.
 */
#include "platform/com/server/module_counts.h"

#include <atomic>

namespace server {
namespace {

std::atomic<LONG> objects{0};
std::atomic<LONG> locks{0};

}  // namespace

void ObjectCreated() {
    objects.fetch_add(1, std::memory_order_relaxed);
}
void ObjectDestroyed() {
    objects.fetch_sub(1, std::memory_order_acq_rel);
}
LONG ObjectsActive() {
    return objects.load(std::memory_order_acquire);
}
void LockModule(bool lock) {
    if (lock) {
        locks.fetch_add(1, std::memory_order_relaxed);
    } else {
        locks.fetch_sub(1, std::memory_order_acq_rel);
    }
}
LONG ServerLocks() {
    return locks.load(std::memory_order_acquire);
}

HRESULT CanUnloadNow() {
    // The two loads are separate, so one count may change between them.
    return ObjectsActive() == 0 && ServerLocks() == 0 ? S_OK : S_FALSE;
}

}  // namespace server
