/*
 * Tests the system-thread emulation. A worker started by PsCreateSystemThread records its IRQL,
 * sets its own priority and makes one pass per semaphore release. The test releases it three
 * times, checks that the referenced thread object stays unsignalled, then stops it and waits for
 * the object to signal. Handle and running-thread counts must return to their baselines. A second
 * test covers a bad handle and dereferencing a thread that was never referenced.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/kernel/kernel.h"
#include "tests/platform/kernel/fault_recorder.h"

namespace {

// irql starts at DISPATCH_LEVEL, so a worker that never stored its level fails the PASSIVE_LEVEL
// check.
struct ThreadProbe {
    KSEMAPHORE go;
    std::atomic<bool> stop{false};
    std::atomic<int> loops{0};
    std::atomic<KIRQL> irql{DISPATCH_LEVEL};
};

void Worker(PVOID context) {
    auto* probe = static_cast<ThreadProbe*>(context);
    probe->irql = KeGetCurrentIrql();
    KeSetPriorityThread(KeGetCurrentThread(), 16);
    // stop is read after each wait, so the final release ends the thread without adding a loop.
    for (;;) {
        KeWaitForSingleObject(&probe->go, Executive, KernelMode, FALSE, nullptr);
        if (probe->stop) {
            PsTerminateSystemThread(STATUS_SUCCESS);
        }
        ++probe->loops;
    }
}

TEST(SystemThreads, ReferencedThreadObjectSignalsAtTermination) {
    ThreadProbe probe;
    KeInitializeSemaphore(&probe.go, 0, 0x7FFFFFFF);
    const ULONG runningBefore = kernel::RunningSystemThreads();
    const ULONG handlesBefore = kernel::OpenHandleCount();
    HANDLE handle = nullptr;
    ASSERT_EQ(
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Worker, &probe),
        STATUS_SUCCESS);
    PVOID object = nullptr;
    ASSERT_EQ(
        ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &object, nullptr),
        STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    // The reference taken above keeps the thread object usable after its only handle is closed;
    // closing that handle again fails.
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
    for (int i = 0; i < 3; ++i) {
        KeReleaseSemaphore(&probe.go, 16, 1, FALSE);
    }
    // Polls with relative 1 ms delays (negative values in 100 ns units, -10000) until the three
    // passes are done.
    while (probe.loops.load() < 3) {
        LARGE_INTEGER delay{};
        delay.QuadPart = -10000;
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
    }
    LARGE_INTEGER poll{};
    // A zero timeout only polls: the worker is still waiting, so its object is unsignalled.
    EXPECT_EQ(KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
    probe.stop = true;
    KeReleaseSemaphore(&probe.go, 16, 1, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(probe.loops.load(), 3);
    EXPECT_EQ(probe.irql.load(), PASSIVE_LEVEL);
    // The priority read from the object is the 16 the worker set for itself.
    EXPECT_EQ(static_cast<KTHREAD*>(object)->Priority, 16);
    ObDereferenceObject(object);
    EXPECT_EQ(kernel::OpenHandleCount(), handlesBefore);
    // The thread has signalled its end; give it the moment to leave its start routine.
    while (kernel::RunningSystemThreads() != runningBefore) {
        LARGE_INTEGER delay{};
        delay.QuadPart = -10000;
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
    }
}

TEST(SystemThreads, BadHandlesAndStrayDereferences) {
    kernel::testing::FaultRecorder faults;
    PVOID object = nullptr;
    // A lookup with an unknown handle fails and leaves the out pointer null.
    EXPECT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x1234), 0, nullptr, KernelMode,
                                        &object, nullptr),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(object, nullptr);
    ObDereferenceObject(KeGetCurrentThread());  // a host thread was never referenced
    EXPECT_EQ(faults.messages.size(), 1U);
}

}  // namespace
