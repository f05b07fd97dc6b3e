// Executive pool. Every block is counted per pool type until it is freed, so a test can assert
// that a stream cycle or a device removal leaves nothing outstanding, and an allocation can be
// made to fail on purpose to exercise the callers' failure paths.
#pragma once

#include <functional>

#include "platform/kernel/types.h"

enum POOL_TYPE : ULONG {
    NonPagedPool = 0,
    PagedPool = 1,
};

// nullptr on failure. Paged pool requested at DISPATCH_LEVEL is a fault. New blocks are filled with
// a non-zero pattern, as real pool is never zeroed for the caller.
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
// Freeing nullptr, a block twice or memory the pool did not hand out is a fault.
void ExFreePool(PVOID block);
void ExFreePoolWithTag(PVOID block, ULONG tag);

namespace kernel::pool {

struct Usage {
    ULONG64 blocks;  // blocks allocated and not yet freed
    ULONG64 bytes;   // their total size
};

Usage Outstanding(POOL_TYPE poolType);
Usage OutstandingTotal();

// Makes the nth allocation from now fail (1 = the next one); 0 cancels a pending failure.
void FailAllocation(ULONG64 nth);
// Makes the calling thread's next allocation fail, whatever other threads allocate meanwhile.
void FailNextAllocationOnThisThread();
// Calls `hook` with each allocation's pool type and size before the calling thread's allocations
// are made, until an empty hook replaces it: a test can hold a thread at a chosen allocation while
// another thread runs.
void SetAllocationHookOnThisThread(std::function<void(POOL_TYPE, SIZE_T)> hook);
// Number of allocations attempted since the process started (failed ones included).
ULONG64 AllocationCount();

}  // namespace kernel::pool
