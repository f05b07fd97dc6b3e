/*
 * Allocates pool blocks from malloc and records each live block with its size and type, keeping
 * per-type block and byte totals that tests read back. Before each allocation it runs the thread's
 * hook, numbers the attempt, and checks two failure switches: a process-wide attempt number and a
 * one-shot flag on the calling thread. Freeing looks the block up, subtracts it from the totals
 * and releases it.
 */
#include "platform/kernel/pool.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/kernel/fault.h"
#include "platform/kernel/irql.h"

namespace {

// Filled into new blocks: a caller that reads memory it never wrote sees this, not zeroes.
constexpr unsigned char kFreshPattern = 0xA5;

struct Block {
    SIZE_T size;
    POOL_TYPE type;
};

struct PoolState {
    std::mutex mutex;
    std::unordered_map<void*, Block> live;
    // Indexed by POOL_TYPE, which allocation checks is 0 or 1 before using it.
    kernel::pool::Usage usage[2] = {};
    std::atomic<ULONG64> attempts{0};
    // Absolute attempt number that must fail, or 0 for none.
    std::atomic<ULONG64> failAt{0};
};

thread_local bool failNextHere = false;
thread_local std::function<void(POOL_TYPE, SIZE_T)> allocationHook;

PoolState& State() {
    static PoolState* state = new PoolState;  // outlives every static destructor that frees pool
    return *state;
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG /*tag*/) {
    PoolState& state = State();
    if (poolType != NonPagedPool && poolType != PagedPool) {
        kernel::ReportFault("ExAllocatePool with an unknown pool type " + std::to_string(poolType));
        return nullptr;
    }
    if (poolType == PagedPool && KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        kernel::ReportFault("paged pool allocated at DISPATCH_LEVEL");
    }
    if (allocationHook) {
        allocationHook(poolType, numberOfBytes);
    }
    // Attempts are numbered from 1 and are counted even when they then fail; an unknown pool type
    // returns before it is counted.
    const ULONG64 attempt = state.attempts.fetch_add(1) + 1;
    ULONG64 failAt = state.failAt.load();
    // The compare-exchange clears failAt, so only one attempt fails even when threads race. For
    // example, after 10 attempts FailAllocation(1) stores 11, and attempt 11 returns nullptr.
    if (failAt != 0 && attempt == failAt && state.failAt.compare_exchange_strong(failAt, 0)) {
        return nullptr;
    }
    // Checked after the process-wide switch: if both hit the same attempt, the flag stays set and
    // fails this thread's next allocation.
    if (failNextHere) {
        failNextHere = false;
        return nullptr;
    }
    // A zero-byte request still gets a distinct non-null block, which is recorded with size 0.
    void* block = std::malloc(numberOfBytes == 0 ? 1 : numberOfBytes);
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, kFreshPattern, numberOfBytes);
    std::lock_guard lock(state.mutex);
    state.live.emplace(block, Block{numberOfBytes, poolType});
    state.usage[poolType].blocks += 1;
    state.usage[poolType].bytes += numberOfBytes;
    return block;
}

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes) {
    return ExAllocatePoolWithTag(poolType, numberOfBytes, 0);
}

void ExFreePoolWithTag(PVOID block, ULONG /*tag*/) {
    PoolState& state = State();
    if (block == nullptr) {
        kernel::ReportFault("ExFreePool(nullptr)");
        return;
    }
    {
        std::lock_guard lock(state.mutex);
        auto it = state.live.find(block);
        if (it == state.live.end()) {
            kernel::ReportFault("ExFreePool of a block the pool does not own (freed twice?)");
            return;
        }
        state.usage[it->second.type].blocks -= 1;
        state.usage[it->second.type].bytes -= it->second.size;
        state.live.erase(it);
    }
    // Released outside the lock, after the block is no longer recorded.
    std::free(block);
}

void ExFreePool(PVOID block) {
    ExFreePoolWithTag(block, 0);
}

namespace kernel::pool {

Usage Outstanding(POOL_TYPE poolType) {
    PoolState& state = State();
    std::lock_guard lock(state.mutex);
    return state.usage[poolType];
}

Usage OutstandingTotal() {
    PoolState& state = State();
    std::lock_guard lock(state.mutex);
    return Usage{state.usage[0].blocks + state.usage[1].blocks,
                 state.usage[0].bytes + state.usage[1].bytes};
}

void FailAllocation(ULONG64 nth) {
    PoolState& state = State();
    state.failAt.store(nth == 0 ? 0 : state.attempts.load() + nth);
}

void FailNextAllocationOnThisThread() {
    failNextHere = true;
}

void SetAllocationHookOnThisThread(std::function<void(POOL_TYPE, SIZE_T)> hook) {
    allocationHook = std::move(hook);
}

ULONG64 AllocationCount() {
    return State().attempts.load();
}

}  // namespace kernel::pool
