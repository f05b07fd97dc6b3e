// Dispatcher objects (notification and synchronisation events, semaphores, timers), DPCs and the
// waits on them. Every object is a plain record that lives in its owner's memory and is valid once
// its KeInitializeXxx call has run; zero-filled memory needs no construction or destruction.
#pragma once

#include "platform/kernel/irql.h"
#include "platform/kernel/types.h"

enum DISPATCHER_OBJECT_TYPE : UCHAR {
    EventNotificationObject = 0,
    EventSynchronizationObject = 1,
    SemaphoreObject = 5,
    ThreadObject = 6,
    TimerNotificationObject = 8,
    TimerSynchronizationObject = 9,
};

struct DISPATCHER_HEADER {
    UCHAR Type;  // DISPATCHER_OBJECT_TYPE
    UCHAR Reserved[3];
    LONG SignalState;
};

enum EVENT_TYPE : ULONG {
    NotificationEvent = 0,
    SynchronizationEvent = 1,
};

enum TIMER_TYPE : ULONG {
    NotificationTimer = 0,
    SynchronizationTimer = 1,
};

enum KWAIT_REASON : ULONG { Executive = 0 };
enum KPROCESSOR_MODE : CHAR { KernelMode = 0, UserMode = 1 };

struct KEVENT {
    DISPATCHER_HEADER Header;
};

struct KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
};

struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, PVOID deferredContext, PVOID systemArgument1,
                                    PVOID systemArgument2);

struct KDPC {
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    ULONG Inserted;  // 1 while queued and not yet started
    ULONG Reserved;
};

struct KTIMER {
    DISPATCHER_HEADER Header;
    ULONGLONG DueTime;  // interrupt time at which it expires, while Inserted
    LONG Period;        // milliseconds; 0 = one-shot
    ULONG Inserted;     // 1 while armed
    KDPC* Dpc;
};

// Events.
void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
// Returns the previous signal state.
LONG KeSetEvent(KEVENT* event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(KEVENT* event);
void KeClearEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);

// Semaphores. Releasing past the limit is a fault (the real kernel raises an exception).
void KeInitializeSemaphore(KSEMAPHORE* semaphore, LONG count, LONG limit);
// Returns the previous count.
LONG KeReleaseSemaphore(KSEMAPHORE* semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(KSEMAPHORE* semaphore);

// Waits on an event, a semaphore, a timer or a thread object. `timeout`: nullptr waits forever; a
// negative value is relative, a positive one absolute system time, 0 only tests the state.
// Returns STATUS_SUCCESS when the object was signalled, STATUS_TIMEOUT otherwise. A wait with a
// non-zero time-out at DISPATCH_LEVEL is a fault.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode,
                               BOOLEAN alertable, LARGE_INTEGER* timeout);
// Sleeps for `interval` (negative: relative; positive: until that absolute time).
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                                LARGE_INTEGER* interval);

// DPCs run one at a time on the kernel's DPC thread at DISPATCH_LEVEL, in queue order.
void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext);
// FALSE when the DPC was already queued.
BOOLEAN KeInsertQueueDpc(KDPC* dpc, PVOID systemArgument1, PVOID systemArgument2);
// TRUE when the DPC was queued and has been taken off the queue.
BOOLEAN KeRemoveQueueDpc(KDPC* dpc);
// Returns once every DPC queued before the call, and the one running, has finished (DPCs queued
// meanwhile are not waited for). This is how a driver makes sure no DPC still uses a record it is
// about to free. Only below DISPATCH_LEVEL: calling it from a DPC or with a spin lock held is a
// fault.
void KeFlushQueuedDpcs();

// Timers. `dueTime` as for waits; `period` in milliseconds. The set calls return TRUE when the
// timer was already armed (it is re-armed).
// KeCancelTimer only disarms: it does not wait for the timer's DPC, which may already be queued or
// running. To free what that DPC uses, cancel the timer and then call KeFlushQueuedDpcs: a timer
// that fired before the cancel has queued its DPC by then, so the flush waits for it.
void KeInitializeTimer(KTIMER* timer);
void KeInitializeTimerEx(KTIMER* timer, TIMER_TYPE type);
BOOLEAN KeSetTimer(KTIMER* timer, LARGE_INTEGER dueTime, KDPC* dpc);
BOOLEAN KeSetTimerEx(KTIMER* timer, LARGE_INTEGER dueTime, LONG period, KDPC* dpc);
BOOLEAN KeCancelTimer(KTIMER* timer);
BOOLEAN KeReadStateTimer(KTIMER* timer);

namespace kernel {

// Waits until the DPC queue is empty and no DPC is running (tests use it to reach a quiet point).
void FlushDpcs();

}  // namespace kernel
