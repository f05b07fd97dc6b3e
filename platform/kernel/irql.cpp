/*
 * Emulates interrupt levels and spin locks per thread: each thread keeps its own IRQL, which the
 * Raise and Lower calls move with fault checks. A spin lock is a word that a compare-exchange sets
 * to the address of the acquiring thread's token. Acquire raises to DISPATCH_LEVEL and then spins,
 * and release clears the word and then restores the saved level. The interlocked calls wrap
 * std::atomic_ref around plain fields, and the Ex list calls hold a spin lock around the list
 * helpers.
 */
#include "platform/kernel/irql.h"

#include <atomic>
#include <string>
#include <thread>

#include "platform/kernel/fault.h"

namespace {

// Every thread starts at PASSIVE_LEVEL, and no other thread reads or changes this value.
thread_local KIRQL currentIrql = PASSIVE_LEVEL;
// A spin lock holds the address of its owner's token, so that a recursive acquire or a release by
// another thread is caught instead of deadlocking or corrupting the lock.
thread_local char ownerToken;

// Distinct for each live thread because each thread has its own ownerToken, and never zero, so it
// cannot be confused with a free lock.
ULONG_PTR OwnerValue() {
    return reinterpret_cast<ULONG_PTR>(&ownerToken);
}

void SpinAcquire(KSPIN_LOCK* lock) {
    std::atomic_ref<ULONG_PTR> word(*lock);
    ULONG_PTR expected = 0;
    if (word.load(std::memory_order_relaxed) == OwnerValue()) {
        kernel::ReportFault("spin lock acquired recursively");
    }
    unsigned spins = 0;
    // A failed compare-exchange writes the word it found into expected, so expected is reset to 0
    // to wait for a free lock again; after 64 failed tries each retry yields the processor.
    while (!word.compare_exchange_weak(expected, OwnerValue(), std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        expected = 0;
        if (++spins > 64) {
            std::this_thread::yield();
        }
    }
}

void SpinRelease(KSPIN_LOCK* lock) {
    std::atomic_ref<ULONG_PTR> word(*lock);
    // Only the owner may clear the word; on a mismatch the lock is left as it is.
    if (word.load(std::memory_order_relaxed) != OwnerValue()) {
        kernel::ReportFault("spin lock released by a thread that does not hold it");
        return;
    }
    word.store(0, std::memory_order_release);
}

}  // namespace

KIRQL KeGetCurrentIrql() {
    return currentIrql;
}

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
    if (newIrql < currentIrql) {
        kernel::ReportFault("KeRaiseIrql to a lower level (" + std::to_string(newIrql) + " < " +
                            std::to_string(currentIrql) + ")");
    }
    *oldIrql = currentIrql;
    currentIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > currentIrql) {
        kernel::ReportFault("KeLowerIrql to a higher level (" + std::to_string(newIrql) + " > " +
                            std::to_string(currentIrql) + ")");
    }
    currentIrql = newIrql;
}

void KeInitializeSpinLock(KSPIN_LOCK* lock) {
    *lock = 0;
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    SpinAcquire(lock);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql) {
    // The lock is released before the level is lowered, the reverse of the acquire order.
    SpinRelease(lock);
    KeLowerIrql(oldIrql);
}

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) {
    if (currentIrql < DISPATCH_LEVEL) {
        kernel::ReportFault("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    }
    SpinAcquire(lock);
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) {
    SpinRelease(lock);
}

LONG InterlockedIncrement(LONG* addend) {
    return std::atomic_ref<LONG>(*addend).fetch_add(1) + 1;
}

LONG InterlockedDecrement(LONG* addend) {
    return std::atomic_ref<LONG>(*addend).fetch_sub(1) - 1;
}

LONG InterlockedExchange(LONG* target, LONG value) {
    return std::atomic_ref<LONG>(*target).exchange(value);
}

LONG InterlockedCompareExchange(LONG* destination, LONG exchange, LONG comparand) {
    // On success comparand still equals the old value, and on failure it receives the current
    // value, so the old value is returned either way. For example, a field of 5 with comparand 5
    // becomes exchange and 5 is returned; with comparand 3 it stays 5 and 5 is returned.
    std::atomic_ref<LONG>(*destination).compare_exchange_strong(comparand, exchange);
    return comparand;
}

LIST_ENTRY* ExInterlockedInsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry, KSPIN_LOCK* lock) {
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    // Returns the entry that was first before the insert, or nullptr when the list was empty.
    LIST_ENTRY* first = IsListEmpty(head) ? nullptr : head->Flink;
    InsertHeadList(head, entry);
    KeReleaseSpinLock(lock, irql);
    return first;
}

LIST_ENTRY* ExInterlockedInsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry, KSPIN_LOCK* lock) {
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    LIST_ENTRY* last = IsListEmpty(head) ? nullptr : head->Blink;
    InsertTailList(head, entry);
    KeReleaseSpinLock(lock, irql);
    return last;
}

LIST_ENTRY* ExInterlockedRemoveHeadList(LIST_ENTRY* head, KSPIN_LOCK* lock) {
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    LIST_ENTRY* entry = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
    KeReleaseSpinLock(lock, irql);
    return entry;
}
