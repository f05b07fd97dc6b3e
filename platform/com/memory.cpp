#include "platform/com/memory.h"

#include <cstdlib>

void* CoTaskMemAlloc(std::size_t size) {
    // A zero-byte request still gets a block of its own, as callers free what they were given.
    return std::malloc(size == 0 ? 1 : size);
}

void* CoTaskMemRealloc(void* block, std::size_t size) {
    return std::realloc(block, size == 0 ? 1 : size);
}

void CoTaskMemFree(void* block) {
    std::free(block);
}
