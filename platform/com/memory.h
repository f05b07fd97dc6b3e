// The task allocator: memory that one module allocates and another frees (media types, format
// blocks, strings handed across an interface).
#pragma once

#include <cstddef>

void* CoTaskMemAlloc(std::size_t size);
void* CoTaskMemRealloc(void* block, std::size_t size);
void CoTaskMemFree(void* block);
