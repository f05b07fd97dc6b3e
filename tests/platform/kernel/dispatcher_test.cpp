/*
 * Tests the emulated kernel dispatcher: events, semaphores, the scalable kernel clock, DPCs,
 * timers, work items, IRQL checks, spin locks, interlocked helpers and the WDM version query. DPCs
 * run on a DPC thread at DISPATCH_LEVEL; KeFlushQueuedDpcs must wait for the DPCs running or
 * queued when it is called, and kernel::FlushDpcs and kernel::FlushWorkQueues drain everything
 * before a test's locals go away. Broken rules such as waiting or flushing at DISPATCH_LEVEL go to
 * the fault handler, which FaultRecorder captures so tests can count the messages.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/kernel/fault_recorder.h"

namespace {

// Kernel times are in 100 ns units and a negative value means relative to now, so Relative(10000)
// is one millisecond from now.
LARGE_INTEGER Relative(LONGLONG units) {
    LARGE_INTEGER t;
    t.QuadPart = -units;
    return t;
}

using kernel::testing::FaultRecorder;

TEST(Events, NotificationStaysSignalledSynchronizationIsConsumed) {
    KEVENT notification;
    KEVENT synchronization;
    KeInitializeEvent(&notification, NotificationEvent, FALSE);
    KeInitializeEvent(&synchronization, SynchronizationEvent, FALSE);
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll),
              STATUS_TIMEOUT);
    // KeSetEvent returns the previous state, 0 for both events here.
    EXPECT_EQ(KeSetEvent(&notification, 0, FALSE), 0);
    EXPECT_EQ(KeSetEvent(&synchronization, 0, FALSE), 0);
    // A notification event stays signalled, so two zero-time-out waits both succeed.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll),
                  STATUS_SUCCESS);
    }
    // A synchronization event is reset by the wait it satisfies: the first wait takes it and the
    // second times out.
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &poll),
              STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &poll),
              STATUS_TIMEOUT);
    // KeResetEvent returns the previous state too, 1 because the notification event was still set.
    EXPECT_EQ(KeResetEvent(&notification), 1);
    EXPECT_EQ(KeReadStateEvent(&notification), 0);
}

TEST(Events, WaiterWakesWhenAnotherThreadSignals) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    std::thread setter([&] {
        // 20 * 10000 units are 20 ms.
        LARGE_INTEGER delay = Relative(20 * 10000);
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        KeSetEvent(&event, 0, FALSE);
    });
    // With no time limit this wait can only end through the setter thread.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    setter.join();
}

TEST(Semaphores, CountAndLimit) {
    KSEMAPHORE semaphore;
    // Count 1 with limit 1: one wait succeeds and the next times out.
    KeInitializeSemaphore(&semaphore, 1, 1);
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &poll),
              STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &poll),
              STATUS_TIMEOUT);
    // KeReleaseSemaphore returns the count before the release, 0 because the wait took it.
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 16, 1, FALSE), 0);
    FaultRecorder faults;
    // The semaphore is already at its limit, so this release is a fault and the count stays 1.
    KeReleaseSemaphore(&semaphore, 16, 1, FALSE);  // past the limit of 1
    ASSERT_EQ(faults.messages.size(), 1U);
    EXPECT_NE(faults.messages[0].find("limit"), std::string::npos);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 1);
}

TEST(Clock, TimeScaleShortensLongWaits) {
    // A scale of 10000 lets a five second kernel wait pass in a small fraction of that host time.
    kernel::clock::ScopedTimeScale fast(10000);
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    // 50000000 units of 100 ns are five seconds.
    LARGE_INTEGER fiveSeconds = Relative(50000000);
    const ULONGLONG before = KeQueryInterruptTime();
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &fiveSeconds),
              STATUS_TIMEOUT);
    // Kernel time has advanced by at least the full five seconds even though the host did not wait.
    EXPECT_GE(KeQueryInterruptTime() - before, 50000000ULL);
}

TEST(Clock, SystemTimeFollowsInterruptTime) {
    LARGE_INTEGER a;
    LARGE_INTEGER b;
    KeQuerySystemTime(&a);
    // 10000 units are one millisecond, so system time must advance at least that much across the
    // delay.
    LARGE_INTEGER delay = Relative(10000);
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    KeQuerySystemTime(&b);
    EXPECT_GE(b.QuadPart - a.QuadPart, 10000);
    EXPECT_GT(a.QuadPart, 116444736000000000LL);  // after 1970
}

// runs counts calls, irql holds the IRQL of the latest run, and done is set when runs reaches
// stopAfter.
struct DpcProbe {
    std::atomic<int> runs{0};
    std::atomic<KIRQL> irql{PASSIVE_LEVEL};
    KEVENT done;
    int stopAfter = 1;
};

void CountingDpc(KDPC* /*dpc*/, PVOID context, PVOID /*a1*/, PVOID /*a2*/) {
    auto* probe = static_cast<DpcProbe*>(context);
    probe->irql = KeGetCurrentIrql();
    // With stopAfter 3 the event is set on the third run only; later runs just count.
    if (++probe->runs == probe->stopAfter) {
        KeSetEvent(&probe->done, 0, FALSE);
    }
}

TEST(Dpcs, RunAtDispatchLevelOnceWhileQueued) {
    DpcProbe probe;
    KeInitializeEvent(&probe.done, NotificationEvent, FALSE);
    KDPC dpc;
    KeInitializeDpc(&dpc, CountingDpc, &probe);
    // KeInsertQueueDpc returns TRUE because the DPC was not already queued.
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    KeWaitForSingleObject(&probe.done, Executive, KernelMode, FALSE, nullptr);
    // The event is set before CountingDpc returns, so the flush makes sure the routine has fully
    // finished before the count and IRQL are read.
    kernel::FlushDpcs();
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(probe.irql.load(), DISPATCH_LEVEL);
}

// A DPC that holds the DPC thread until the test opens its gate, and says when it has started and
// when it has finished.
struct GatedDpc {
    KDPC dpc;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::promise<void> gate;
    // opened is built from gate, so gate has to be declared first to be constructed before it.
    std::shared_future<void> opened = gate.get_future().share();

    GatedDpc() { KeInitializeDpc(&dpc, Run, this); }
    static void Run(KDPC* /*dpc*/, PVOID context, PVOID /*a1*/, PVOID /*a2*/) {
        auto* self = static_cast<GatedDpc*>(context);
        self->started = true;
        // The routine blocks the DPC thread until the test calls gate.set_value.
        self->opened.wait();
        self->finished = true;
    }
    void WaitStarted() const {
        while (!started) {
            std::this_thread::yield();
        }
    }
};

template <typename Result>
void WaitForFlushToWait(const std::future<Result>& flush) {
    // Returns once the flush is counted as waiting or has already returned, so a flush that never
    // waits cannot leave this loop spinning.
    while (kernel::dispatcher::DpcFlushesWaiting() == 0 &&
           flush.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::this_thread::yield();
    }
}

TEST(Dpcs, FlushWaitsForTheRunningAndQueuedDpcsButNotForLaterOnes) {
    GatedDpc running;
    GatedDpc queued;
    GatedDpc later;
    ASSERT_TRUE(KeInsertQueueDpc(&running.dpc, nullptr, nullptr));
    // running now holds the DPC thread, so queued stays in the queue until running is let go.
    running.WaitStarted();
    ASSERT_TRUE(KeInsertQueueDpc(&queued.dpc, nullptr, nullptr));
    queued.gate.set_value();  // it may run as soon as the first one lets go

    struct Seen {
        bool running;
        bool queued;
        bool later;
    };
    auto flush = std::async(std::launch::async, [&] {
        KeFlushQueuedDpcs();
        return Seen{running.finished, queued.finished, later.finished};
    });
    WaitForFlushToWait(flush);
    // later is queued only after the flush is waiting, so it is not among the DPCs the flush has
    // to wait for.
    ASSERT_TRUE(KeInsertQueueDpc(&later.dpc, nullptr, nullptr));  // after the flush began
    running.gate.set_value();

    // The later DPC stays shut until the flush has returned: a flush that waited for it would
    // never return. The generous bound only turns such a hang into a failure.
    const bool returned = flush.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // later's gate opens before the assert so the DPC thread is freed even when the flush hung.
    later.gate.set_value();
    ASSERT_TRUE(returned) << "KeFlushQueuedDpcs waited for a DPC queued after it was called";
    const Seen seen = flush.get();
    EXPECT_TRUE(seen.running);
    EXPECT_TRUE(seen.queued);
    EXPECT_FALSE(seen.later);
    // Drains later and anything else so no DPC still touches the GatedDpc locals when they go out
    // of scope.
    kernel::FlushDpcs();
}

TEST(Dpcs, FlushWaitsForADpcTakenOffTheQueue) {
    GatedDpc running;
    GatedDpc removed;
    ASSERT_TRUE(KeInsertQueueDpc(&running.dpc, nullptr, nullptr));
    running.WaitStarted();
    // removed waits in the queue behind running, which still holds the DPC thread.
    ASSERT_TRUE(KeInsertQueueDpc(&removed.dpc, nullptr, nullptr));
    auto flush = std::async(std::launch::async, [&] {
        KeFlushQueuedDpcs();
        return running.finished.load();
    });
    WaitForFlushToWait(flush);
    // Taking removed off the queue while the flush waits must not leave the flush waiting for a
    // DPC that will never run; it returns once running is done.
    EXPECT_TRUE(KeRemoveQueueDpc(&removed.dpc));
    running.gate.set_value();
    EXPECT_TRUE(flush.get());
    kernel::FlushDpcs();
    // removed never ran after being taken off the queue.
    EXPECT_FALSE(removed.started);
}

void FlushFromDpc(KDPC* /*dpc*/, PVOID context, PVOID /*a1*/, PVOID /*a2*/) {
    KeFlushQueuedDpcs();  // would wait for itself
    KeSetEvent(static_cast<KEVENT*>(context), 0, FALSE);
}

TEST(Dpcs, FlushAtDispatchLevelIsAFaultAndDoesNotWait) {
    FaultRecorder faults;
    KIRQL old;
    // The first flush is made from the test thread with IRQL raised, the second from inside a DPC;
    // each must be reported and return without waiting.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeFlushQueuedDpcs();
    KeLowerIrql(old);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    KDPC dpc;
    KeInitializeDpc(&dpc, FlushFromDpc, &done);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    kernel::FlushDpcs();
    ASSERT_EQ(faults.messages.size(), 2U);
    for (const std::string& message : faults.messages) {
        EXPECT_NE(message.find("KeFlushQueuedDpcs at DISPATCH_LEVEL"), std::string::npos);
    }
}

TEST(Timers, CancelThenFlushWaitsForTheTimersRunningDpc) {
    GatedDpc fired;
    KTIMER timer;
    KeInitializeTimer(&timer);
    // Relative(1) is 100 ns, so the timer fires almost at once and queues fired's DPC, which then
    // blocks on its gate.
    KeSetTimer(&timer, Relative(1), &fired.dpc);
    fired.WaitStarted();
    EXPECT_FALSE(KeCancelTimer(&timer));  // already fired: nothing to disarm, the DPC runs on
    auto flush = std::async(std::launch::async, [&] {
        KeFlushQueuedDpcs();
        return fired.finished.load();
    });
    WaitForFlushToWait(flush);
    fired.gate.set_value();
    EXPECT_TRUE(flush.get());
}

TEST(Timers, PeriodicTimerRunsItsDpcUntilCancelled) {
    // With a scale of 50 the 250 ms period and the one second pause below take far less host time.
    kernel::clock::ScopedTimeScale fast(50);
    DpcProbe probe;
    probe.stopAfter = 3;
    KeInitializeEvent(&probe.done, NotificationEvent, FALSE);
    KDPC dpc;
    KTIMER timer;
    KeInitializeDpc(&dpc, CountingDpc, &probe);
    KeInitializeTimerEx(&timer, NotificationTimer);
    // KeSetTimerEx returns FALSE because the timer was not already set; the first expiry comes
    // after 250 ms and then every 250 ms.
    EXPECT_FALSE(KeSetTimerEx(&timer, Relative(250 * 10000), 250, &dpc));
    KeWaitForSingleObject(&probe.done, Executive, KernelMode, FALSE, nullptr);
    // The first cancel finds the periodic timer still set and returns TRUE; the second finds
    // nothing to disarm.
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));
    kernel::FlushDpcs();
    const int runs = probe.runs.load();
    EXPECT_GE(runs, 3);
    LARGE_INTEGER pause = Relative(1000 * 10000);  // four periods, scaled
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    kernel::FlushDpcs();
    // No further runs across the pause show the cancel stopped the period.
    EXPECT_EQ(probe.runs.load(), runs);
    // The timer expired before it was cancelled, so it stays signalled.
    EXPECT_TRUE(KeReadStateTimer(&timer));
}

TEST(Timers, OneShotTimerSignalsWaiters) {
    KTIMER timer;
    KeInitializeTimer(&timer);
    // Without a DPC the timer is only an object to wait on, signalled after 5 ms.
    KeSetTimer(&timer, Relative(5 * 10000), nullptr);
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
}

struct WorkProbe {
    std::vector<int> order;
    // Starts at DISPATCH_LEVEL so reading PASSIVE_LEVEL proves a work routine wrote it.
    std::atomic<KIRQL> irql{DISPATCH_LEVEL};
};

struct WorkItem {
    WORK_QUEUE_ITEM item;
    WorkProbe* probe;
    int index;
};

void RecordWork(PVOID parameter) {
    auto* work = static_cast<WorkItem*>(parameter);
    work->probe->order.push_back(work->index);
    work->probe->irql = KeGetCurrentIrql();
    delete work;  // a work routine may free its own item
}

TEST(WorkItems, RunInQueueOrderAtPassiveLevel) {
    WorkProbe probe;
    for (int i = 0; i < 5; ++i) {
        // Each item is allocated for its routine, which frees it.
        auto* work = new WorkItem{{}, &probe, i};
        ExInitializeWorkItem(&work->item, RecordWork, work);
        ExQueueWorkItem(&work->item, DelayedWorkQueue);
    }
    // Waits for all queued work so order is complete before it is compared.
    kernel::FlushWorkQueues();
    EXPECT_EQ(probe.order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(probe.irql.load(), PASSIVE_LEVEL);
}

TEST(Irql, WaitingAtDispatchLevelIsAFault) {
    FaultRecorder faults;
    KEVENT event;
    // The event starts signalled, so neither wait blocks; only the wait without a time limit at
    // DISPATCH_LEVEL is reported.
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    LARGE_INTEGER poll{};
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE,
                          &poll);  // a zero time-out is allowed
    KeLowerIrql(old);
    ASSERT_EQ(faults.messages.size(), 1U);
    EXPECT_NE(faults.messages[0].find("DISPATCH_LEVEL"), std::string::npos);
}

TEST(SpinLocks, RaiseIrqlAndCatchRecursion) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    // Acquiring the spin lock raises the IRQL to DISPATCH_LEVEL; KeReleaseSpinLock restores the
    // saved one.
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    {
        FaultRecorder faults;
        std::thread other([&] {
            // Another thread releasing our lock is a fault.
            KeReleaseSpinLockFromDpcLevel(&lock);
        });
        other.join();
        EXPECT_EQ(faults.messages.size(), 1U);
    }
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // A released spin lock is back to 0.
    EXPECT_EQ(lock, 0U);
}

TEST(SpinLocks, InterlockedListsAndCounters) {
    LIST_ENTRY head;
    LIST_ENTRY a;
    LIST_ENTRY b;
    KSPIN_LOCK lock = 0;
    InitializeListHead(&head);
    // Inserting into an empty list returns nullptr; inserting at the head then returns the former
    // first entry, &a.
    EXPECT_EQ(ExInterlockedInsertTailList(&head, &a, &lock), nullptr);
    EXPECT_EQ(ExInterlockedInsertHeadList(&head, &b, &lock), &a);
    EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), &b);
    EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), &a);
    EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), nullptr);
    LONG counter = -1;
    // InterlockedIncrement and InterlockedDecrement return the new value;
    // InterlockedCompareExchange returns the old value and stores 5 because the old value matched
    // -1.
    EXPECT_EQ(InterlockedIncrement(&counter), 0);
    EXPECT_EQ(InterlockedDecrement(&counter), -1);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 5, -1), -1);
    EXPECT_EQ(counter, 5);
}

TEST(Version, WdmVersionQueries) {
    struct Case {
        UCHAR systemMajor, systemMinor, askMajor, askMinor;
        bool available;
    };
    // A version is available when the asked major is below the system's, or equal with a minor not
    // above it; for example, system 1.0x20 asked 1.0x10 is available, asked 6.0 is not.
    const Case cases[] = {
        {6, 0, 6, 0, true},     {6, 0, 1, 0x30, true},    {1, 0, 1, 0, true},
        {1, 0, 1, 0x05, false}, {1, 0x20, 1, 0x10, true}, {1, 0x20, 6, 0, false},
    };
    for (const Case& c : cases) {
        kernel::SetWdmVersion(c.systemMajor, c.systemMinor);
        EXPECT_EQ(IoIsWdmVersionAvailable(c.askMajor, c.askMinor) != 0, c.available)
            << int(c.systemMajor) << "." << int(c.systemMinor) << " asked " << int(c.askMajor)
            << "." << int(c.askMinor);
    }
    // Leaves the version at 6.0 for the tests that follow.
    kernel::SetWdmVersion(6, 0);
}

}  // namespace
