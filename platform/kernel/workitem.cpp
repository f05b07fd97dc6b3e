#include "platform/kernel/workitem.h"

#include <string>

#include "platform/kernel/fault.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/service_queue.h"

namespace {

// What a worker runs: read from the item before the call, because the routine may free it.
struct WorkJob {
    PWORKER_THREAD_ROUTINE routine;
    PVOID parameter;
};

WorkJob TakeWork(WORK_QUEUE_ITEM* item) {
    return WorkJob{item->WorkerRoutine, item->Parameter};
}

void RunWork(const WorkJob& job) {
    job.routine(job.parameter);
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        kernel::ReportFault("a work item returned at a raised IRQL");
    }
}

// One worker thread per queue: items of a queue run strictly in order.
using WorkQueue = kernel::detail::ServiceQueue<WORK_QUEUE_ITEM*, WorkJob>;

WorkQueue& Queue(WORK_QUEUE_TYPE type) {
    static WorkQueue critical(TakeWork, RunWork);
    static WorkQueue delayed(TakeWork, RunWork);
    return type == CriticalWorkQueue ? critical : delayed;
}

}  // namespace

void ExInitializeWorkItem(WORK_QUEUE_ITEM* item, PWORKER_THREAD_ROUTINE routine, PVOID parameter) {
    item->List.Flink = item->List.Blink = nullptr;
    item->WorkerRoutine = routine;
    item->Parameter = parameter;
}

void ExQueueWorkItem(WORK_QUEUE_ITEM* item, WORK_QUEUE_TYPE queueType) {
    if (queueType != CriticalWorkQueue && queueType != DelayedWorkQueue) {
        kernel::ReportFault("ExQueueWorkItem on an unknown queue " + std::to_string(queueType));
        return;
    }
    Queue(queueType).Push(item);
}

namespace kernel {

void FlushWorkQueues() {
    Queue(CriticalWorkQueue).Flush();
    Queue(DelayedWorkQueue).Flush();
}

}  // namespace kernel
