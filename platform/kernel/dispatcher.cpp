// One dispatcher lock guards the signal state of every dispatcher object, as in the real kernel;
// waiters sleep on one condition variable and recheck their object when anything is signalled.
// The timer queue and the DPC queue each have a service thread of their own.
#include "platform/kernel/dispatcher.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/clock_internal.h"
#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/fault.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/service_queue.h"

namespace {

struct Dispatcher {
    std::mutex mutex;
    std::condition_variable signalled;
};

Dispatcher& D() {
    static Dispatcher* dispatcher = new Dispatcher;  // waits may run during static destruction
    return *dispatcher;
}

// The KeReadState calls read the state atomically without the dispatcher lock, while writers
// change it under the lock.
std::atomic_ref<LONG> SignalState(DISPATCHER_HEADER* header) {
    return std::atomic_ref<LONG>(header->SignalState);
}

// Takes the object if it is signalled; consumes it for the auto-resetting kinds. Dispatcher lock
// held.
bool TryAcquire(DISPATCHER_HEADER* header) {
    // Notification events, notification timers and threads stay signalled for every waiter. A
    // synchronisation event or timer lets exactly one waiter through. A semaphore with count 3
    // admits three waiters and then blocks.
    switch (header->Type) {
        case EventNotificationObject:
        case TimerNotificationObject:
        case ThreadObject:
            return header->SignalState > 0;
        case EventSynchronizationObject:
        case TimerSynchronizationObject:
            if (header->SignalState > 0) {
                header->SignalState = 0;
                return true;
            }
            return false;
        case SemaphoreObject:
            if (header->SignalState > 0) {
                header->SignalState -= 1;
                return true;
            }
            return false;
        default:
            // After the fault is reported, the wait ends as if the object were signalled, so the
            // caller does not block.
            kernel::ReportFault("wait on an object that is not a dispatcher object (type " +
                                std::to_string(header->Type) + ")");
            return true;
    }
}

// ---- DPC queue ----------------------------------------------------------------------------------

// What the DPC thread runs: copied from the DPC as it leaves the queue, because its owner may reuse
// or free the record from then on.
struct DpcJob {
    KDPC* dpc;
    PKDEFERRED_ROUTINE routine;
    PVOID context;
    PVOID argument1;
    PVOID argument2;
};

DpcJob TakeDpc(KDPC* dpc) {
    // Inserted is cleared before the routine runs, so the same DPC can be queued again while it is
    // running, even by its own routine.
    dpc->Inserted = 0;
    return DpcJob{dpc, dpc->DeferredRoutine, dpc->DeferredContext, dpc->SystemArgument1,
                  dpc->SystemArgument2};
}

void RunDpc(const DpcJob& job) {
    KIRQL oldIrql;
    // Running the routine at DISPATCH_LEVEL makes any blocking wait inside it a reported fault.
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    job.routine(job.dpc, job.context, job.argument1, job.argument2);
    // A routine that changed the IRQL without restoring it is reported, and the IRQL is still
    // brought back to the saved level.
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        kernel::ReportFault("a DPC returned at another IRQL than DISPATCH_LEVEL");
    }
    KeLowerIrql(oldIrql);
}

using DpcQueue = kernel::detail::ServiceQueue<KDPC*, DpcJob>;

DpcQueue& Dpcs() {
    static DpcQueue queue(TakeDpc, RunDpc);
    return queue;
}

bool InsertDpc(KDPC* dpc, PVOID argument1, PVOID argument2) {
    return Dpcs().Update([&](DpcQueue::Items& queue) {
        // A DPC that is already waiting keeps its first arguments: a second insert returns false
        // and changes nothing.
        if (dpc->Inserted != 0) {
            return false;
        }
        dpc->Inserted = 1;
        dpc->SystemArgument1 = argument1;
        dpc->SystemArgument2 = argument2;
        queue.push_back(dpc);
        return true;
    });
}

bool RemoveDpc(KDPC* dpc) {
    return Dpcs().Update([&](DpcQueue::Items& queue) {
        if (dpc->Inserted == 0) {
            return false;
        }
        // This works only while the DPC still waits in the queue; once TakeDpc has cleared
        // Inserted, the DPC runs anyway and this returns false.
        queue.erase(dpc);
        dpc->Inserted = 0;
        return true;
    });
}

// ---- timer queue --------------------------------------------------------------------------------

class TimerQueue {
  public:
    // The thread starts in the member initializer. thread_ is declared last, so wake_, armed_ and
    // stop_ are built before Run uses them.
    TimerQueue() : thread_([this] { Run(); }) {}
    ~TimerQueue() {
        {
            // stop_ is set under the dispatcher lock, so Run cannot test it and then sleep through
            // the notification.
            std::lock_guard lock(D().mutex);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Dispatcher lock held.
    bool Arm(KTIMER* timer, ULONGLONG dueTime, LONG period, KDPC* dpc) {
        // Re-arming first takes the timer off the queue at its old due time and clears its signal
        // state, so a wait that starts after the set blocks until the new due time.
        const bool wasArmed = Disarm(timer);
        timer->Header.SignalState = 0;
        timer->DueTime = dueTime;
        timer->Period = period;
        timer->Dpc = dpc;
        timer->Inserted = 1;
        // The queue is keyed by due time, and timers with the same due time stay in the order they
        // were armed.
        armed_.emplace(dueTime, timer);
        // Wakes the service thread so that a due time earlier than the one it is sleeping toward
        // is honoured.
        wake_.notify_all();
        return wasArmed;
    }

    // Dispatcher lock held.
    bool Disarm(KTIMER* timer) {
        if (timer->Inserted == 0) {
            return false;
        }
        // The timer is found through its DueTime, which stays its key while it is armed. Only this
        // timer's entry is erased, even when others share the same due time.
        auto [first, last] = armed_.equal_range(timer->DueTime);
        for (auto it = first; it != last; ++it) {
            if (it->second == timer) {
                armed_.erase(it);
                break;
            }
        }
        timer->Inserted = 0;
        return true;
    }

  private:
    // Runs holding the dispatcher lock except while it waits, so arming, disarming and firing
    // never interleave.
    void Run() {
        std::unique_lock lock(D().mutex);
        while (!stop_) {
            if (armed_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const ULONGLONG now = KeQueryInterruptTime();
            auto first = armed_.begin();
            if (first->first > now) {
                // On waking, the loop rereads the clock and the front of the queue, so an earlier
                // timer or a new time scale is taken into account.
                wake_.wait_for(lock, kernel::clock::HostDelayUntil(first->first));
                continue;
            }
            KTIMER* timer = first->second;
            armed_.erase(first);
            timer->Inserted = 0;
            // The timer stays signalled until a wait or a re-arm resets it: a notification timer
            // for every waiter, a synchronisation timer until one wait consumes it.
            timer->Header.SignalState = 1;
            KDPC* dpc = timer->Dpc;
            // Example: a 100 ms period is 1,000,000 units. A timer due at 5,000,000 that fires at
            // now 5,200,000 is re-armed for 6,000,000. If the thread is late and now is 6,100,000,
            // the next due time is 7,100,000 and the missed tick is dropped.
            if (timer->Period > 0) {
                // A periodic timer keeps its cadence from the due time, not from when it fired.
                ULONGLONG next = timer->DueTime + static_cast<ULONGLONG>(timer->Period) * 10000;
                if (next <= now) {
                    next = now + static_cast<ULONGLONG>(timer->Period) * 10000;
                }
                timer->DueTime = next;
                timer->Inserted = 1;
                armed_.emplace(next, timer);
            }
            D().signalled.notify_all();
            if (dpc != nullptr) {
                // The DPC is queued while the dispatcher lock is still held, with the interrupt
                // time of the firing as its first system argument. A DPC still queued from an
                // earlier expiry is not queued twice.
                InsertDpc(dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(now)), nullptr);
            }
        }
    }

    std::condition_variable wake_;
    std::multimap<ULONGLONG, KTIMER*> armed_;
    bool stop_ = false;
    std::thread thread_;
};

TimerQueue& Timers() {
    Dpcs();  // the timer thread queues DPCs: the DPC queue must outlive the timer queue
    static TimerQueue queue;
    return queue;
}

// Only waits that may block are checked; a wait with a zero time-out is allowed at DISPATCH_LEVEL.
void CheckWaitIrql(bool mayBlock, const char* what) {
    if (mayBlock && KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        kernel::ReportFault(std::string(what) + " at DISPATCH_LEVEL");
    }
}

}  // namespace

namespace kernel::dispatcher {

int DpcFlushesWaiting() {
    return Dpcs().Flushers();
}

// Sets the state to 1 whatever the object's type, then wakes every waiter so that each rechecks
// its own object.
void Signal(DISPATCHER_HEADER* header) {
    {
        std::lock_guard lock(D().mutex);
        header->SignalState = 1;
    }
    D().signalled.notify_all();
}

}  // namespace kernel::dispatcher

// ---- events
// ---------------------------------------------------------------------------------------

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
    event->Header = DISPATCHER_HEADER{};
    event->Header.Type =
        type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject;
    event->Header.SignalState = state != 0 ? 1 : 0;
}

// The notification is sent after unlocking. Every waiter wakes, and for a synchronisation event
// only the first to get the lock takes it.
LONG KeSetEvent(KEVENT* event, KPRIORITY /*increment*/, BOOLEAN /*wait*/) {
    LONG previous;
    {
        std::lock_guard lock(D().mutex);
        previous = event->Header.SignalState;
        event->Header.SignalState = 1;
    }
    D().signalled.notify_all();
    return previous;
}

LONG KeResetEvent(KEVENT* event) {
    std::lock_guard lock(D().mutex);
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

void KeClearEvent(KEVENT* event) {
    KeResetEvent(event);
}

LONG KeReadStateEvent(KEVENT* event) {
    // Read without the dispatcher lock, so the value may already be out of date when the caller
    // sees it.
    return SignalState(&event->Header).load();
}

// ---- semaphores
// -------------------------------------------------------------------------------------

void KeInitializeSemaphore(KSEMAPHORE* semaphore, LONG count, LONG limit) {
    semaphore->Header = DISPATCHER_HEADER{};
    semaphore->Header.Type = SemaphoreObject;
    semaphore->Header.SignalState = count;
    semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(KSEMAPHORE* semaphore, KPRIORITY /*increment*/, LONG adjustment,
                        BOOLEAN /*wait*/) {
    LONG previous;
    {
        std::lock_guard lock(D().mutex);
        previous = semaphore->Header.SignalState;
        // The sum is taken in 64 bits so that it cannot wrap past the limit check. Example: with
        // count 2 and limit 3, an adjustment of 1 gives 3; an adjustment of 2 is reported and the
        // count stays 2.
        if (adjustment <= 0 || static_cast<LONGLONG>(previous) + adjustment > semaphore->Limit) {
            // The real kernel raises STATUS_SEMAPHORE_LIMIT_EXCEEDED here: always a driver bug.
            kernel::ReportFault("KeReleaseSemaphore past its limit (count " +
                                std::to_string(previous) + " + " + std::to_string(adjustment) +
                                ", limit " + std::to_string(semaphore->Limit) + ")");
            return previous;
        }
        semaphore->Header.SignalState = previous + adjustment;
    }
    D().signalled.notify_all();
    return previous;
}

LONG KeReadStateSemaphore(KSEMAPHORE* semaphore) {
    return SignalState(&semaphore->Header).load();
}

// ---- waits
// --------------------------------------------------------------------------------------------

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON /*waitReason*/,
                               KPROCESSOR_MODE /*waitMode*/, BOOLEAN /*alertable*/,
                               LARGE_INTEGER* timeout) {
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    const bool forever = timeout == nullptr;
    // A zero time-out tests the state once and never sleeps, which is why it is exempt from the
    // IRQL check.
    const bool poll = !forever && timeout->QuadPart == 0;
    CheckWaitIrql(!poll, "KeWaitForSingleObject");
    const ULONGLONG deadline =
        forever || poll ? 0 : kernel::clock::DeadlineFromTimeout(timeout->QuadPart);
    std::unique_lock lock(D().mutex);
    for (;;) {
        if (TryAcquire(header)) {
            return STATUS_SUCCESS;
        }
        if (poll) {
            return STATUS_TIMEOUT;
        }
        if (forever) {
            D().signalled.wait(lock);
            continue;
        }
        const auto delay = kernel::clock::HostDelayUntil(deadline);
        // A zero delay means the deadline has passed at the current scale. The object was tested
        // just before, so a signal that came in time still counts.
        if (delay.count() == 0) {
            return STATUS_TIMEOUT;
        }
        D().signalled.wait_for(lock, delay);
    }
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE /*waitMode*/, BOOLEAN /*alertable*/,
                                LARGE_INTEGER* interval) {
    CheckWaitIrql(true, "KeDelayExecutionThread");
    const ULONGLONG deadline = kernel::clock::DeadlineFromTimeout(interval->QuadPart);
    for (;;) {
        // Each host sleep is capped, and the loop rereads the clock after every one, so a change
        // of time scale takes effect during a long delay.
        const auto delay = kernel::clock::HostDelayUntil(deadline);
        if (delay.count() == 0) {
            return STATUS_SUCCESS;
        }
        std::this_thread::sleep_for(delay);
    }
}

// ---- DPCs
// -----------------------------------------------------------------------------------------------

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext) {
    *dpc = KDPC{};
    dpc->DeferredRoutine = deferredRoutine;
    dpc->DeferredContext = deferredContext;
}

BOOLEAN KeInsertQueueDpc(KDPC* dpc, PVOID systemArgument1, PVOID systemArgument2) {
    return InsertDpc(dpc, systemArgument1, systemArgument2) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(KDPC* dpc) {
    return RemoveDpc(dpc) ? TRUE : FALSE;
}

void KeFlushQueuedDpcs() {
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        // From a DPC it would wait for itself; with a spin lock held it could wait for a DPC that
        // needs that lock.
        kernel::ReportFault("KeFlushQueuedDpcs at DISPATCH_LEVEL");
        return;
    }
    Dpcs().FlushQueued();
}

// ---- timers
// ---------------------------------------------------------------------------------------------

void KeInitializeTimer(KTIMER* timer) {
    KeInitializeTimerEx(timer, NotificationTimer);
}

void KeInitializeTimerEx(KTIMER* timer, TIMER_TYPE type) {
    *timer = KTIMER{};
    timer->Header.Type =
        type == NotificationTimer ? TimerNotificationObject : TimerSynchronizationObject;
}

BOOLEAN KeSetTimer(KTIMER* timer, LARGE_INTEGER dueTime, KDPC* dpc) {
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeSetTimerEx(KTIMER* timer, LARGE_INTEGER dueTime, LONG period, KDPC* dpc) {
    TimerQueue& timers = Timers();
    const ULONGLONG due = kernel::clock::DeadlineFromTimeout(dueTime.QuadPart);
    std::lock_guard lock(D().mutex);
    // A negative period is treated as 0, which makes a one-shot timer.
    return timers.Arm(timer, due, period < 0 ? 0 : period, dpc) ? TRUE : FALSE;
}

BOOLEAN KeCancelTimer(KTIMER* timer) {
    TimerQueue& timers = Timers();
    std::lock_guard lock(D().mutex);
    // Disarming leaves the signal state alone, so a timer that has already fired stays signalled.
    return timers.Disarm(timer) ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(KTIMER* timer) {
    return SignalState(&timer->Header).load() > 0 ? TRUE : FALSE;
}

namespace kernel {

void FlushDpcs() {
    Dpcs().Flush();
}

}  // namespace kernel
