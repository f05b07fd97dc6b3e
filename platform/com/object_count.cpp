/*
 * Counts live objects in one process-wide atomic counter, using relaxed ordering since it orders
 * no other data.
 */
#include "platform/com/object_count.h"

#include <atomic>

namespace com {
namespace {

std::atomic<std::int64_t> live{0};

}  // namespace

CountedObject::CountedObject() {
    live.fetch_add(1, std::memory_order_relaxed);
}

// A copy is a new object, so it counts itself as well.
CountedObject::CountedObject(const CountedObject&) : CountedObject() {}

CountedObject::~CountedObject() {
    live.fetch_sub(1, std::memory_order_relaxed);
}

std::int64_t LiveObjects() {
    return live.load(std::memory_order_relaxed);
}

}  // namespace com
