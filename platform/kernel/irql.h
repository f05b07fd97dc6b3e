// Interrupt request levels and spin locks. The current IRQL is a property of the calling thread:
// DPCs and completion routines run at DISPATCH_LEVEL, everything else at PASSIVE_LEVEL.
#pragma once

#include "platform/kernel/types.h"

using KIRQL = UCHAR;

constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

KIRQL KeGetCurrentIrql();
// Raising to a lower level, or lowering to a higher one, is a fault.
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
void KeLowerIrql(KIRQL newIrql);

// A spin lock is one pointer-sized word, zero when free; it needs no destruction.
using KSPIN_LOCK = ULONG_PTR;

void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);

// Interlocked operations on plain 32-bit fields (they are std::atomic_ref underneath).
LONG InterlockedIncrement(LONG* addend);
LONG InterlockedDecrement(LONG* addend);
LONG InterlockedExchange(LONG* target, LONG value);
LONG InterlockedCompareExchange(LONG* destination, LONG exchange, LONG comparand);

// List operations under a spin lock, callable at any IRQL up to DISPATCH_LEVEL.
LIST_ENTRY* ExInterlockedInsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry, KSPIN_LOCK* lock);
LIST_ENTRY* ExInterlockedInsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry, KSPIN_LOCK* lock);
// Returns the removed entry, or nullptr when the list was empty.
LIST_ENTRY* ExInterlockedRemoveHeadList(LIST_ENTRY* head, KSPIN_LOCK* lock);
