#include "platform/kernel/workitem.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/fault.h"
#include "platform/kernel/irql.h"

namespace {

// One worker thread per queue: items of a queue run strictly in order.
class WorkQueue {
public:
    WorkQueue() : thread_([this] { Run(); }) {}
    ~WorkQueue() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void Queue(WORK_QUEUE_ITEM* item) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(item);
        }
        wake_.notify_all();
    }

    void Flush() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return queue_.empty() && !running_; });
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            WORK_QUEUE_ITEM* item = queue_.front();
            queue_.pop_front();
            // The routine may free the item: read it before the call, never after.
            const PWORKER_THREAD_ROUTINE routine = item->WorkerRoutine;
            const PVOID parameter = item->Parameter;
            running_ = true;
            lock.unlock();
            routine(parameter);
            if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
                kernel::ReportFault("a work item returned at a raised IRQL");
            }
            lock.lock();
            running_ = false;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<WORK_QUEUE_ITEM*> queue_;
    bool running_ = false;
    bool stop_ = false;
    std::thread thread_;
};

WorkQueue& Queue(WORK_QUEUE_TYPE type) {
    static WorkQueue critical;
    static WorkQueue delayed;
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
    Queue(queueType).Queue(item);
}

namespace kernel {

void FlushWorkQueues() {
    Queue(CriticalWorkQueue).Flush();
    Queue(DelayedWorkQueue).Flush();
}

}  // namespace kernel
