// Executive work items. Each queue has one system worker thread at PASSIVE_LEVEL, so the items of
// one queue run in the order they were queued.
#pragma once

#include "platform/kernel/types.h"

enum WORK_QUEUE_TYPE : ULONG {
    CriticalWorkQueue = 0,
    DelayedWorkQueue = 1,
};

using PWORKER_THREAD_ROUTINE = void (*)(PVOID parameter);

struct WORK_QUEUE_ITEM {
    LIST_ENTRY List;
    PWORKER_THREAD_ROUTINE WorkerRoutine;
    PVOID Parameter;
};

void ExInitializeWorkItem(WORK_QUEUE_ITEM* item, PWORKER_THREAD_ROUTINE routine, PVOID parameter);
// The item must stay valid until its routine has started; the routine may free it.
void ExQueueWorkItem(WORK_QUEUE_ITEM* item, WORK_QUEUE_TYPE queueType);

namespace kernel {

// Waits until both work queues are empty and idle.
void FlushWorkQueues();

}  // namespace kernel
