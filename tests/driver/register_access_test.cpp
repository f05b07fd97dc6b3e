// Vendor register access as the camera sees it on the wire.
#include "driver/framework/register_access.h"

#include <atomic>
#include <functional>
#include <thread>

#include "driver/framework/adapter_request.h"
#include "tests/driver/driver_fixture.h"

namespace {

using driver_testing::DriverTest;

using RegisterAccessTest = DriverTest;

// Holds the delayed work queue's worker, where deferred register writes run, until `open` returns
// true: the test decides what has happened before they run.
class HeldWorker {
  public:
    explicit HeldWorker(std::function<bool()> open) : open_(std::move(open)) {
        ExInitializeWorkItem(&item_, Hold, this);
        ExQueueWorkItem(&item_, DelayedWorkQueue);
        while (!holding_) {
            std::this_thread::yield();
        }
    }
    ~HeldWorker() { kernel::FlushWorkQueues(); }
    HeldWorker(const HeldWorker&) = delete;
    HeldWorker& operator=(const HeldWorker&) = delete;

  private:
    static void Hold(PVOID parameter) {
        auto* self = static_cast<HeldWorker*>(parameter);
        self->holding_ = true;
        while (!self->open_()) {
            std::this_thread::yield();
        }
    }

    WORK_QUEUE_ITEM item_{};
    std::function<bool()> open_;
    std::atomic<bool> holding_{false};
};

// What a deferred request's completion saw.
struct DeferredOutcome {
    std::atomic<bool> ran{false};
    std::atomic<bool> afterTearDown{false};
    std::atomic<NTSTATUS> status{STATUS_PENDING};
    std::atomic<bool>* tearDownReturned = nullptr;
};

void RecordOutcome(CameraContext* /*context*/, PVOID completionContext, NTSTATUS status) {
    auto* outcome = static_cast<DeferredOutcome*>(completionContext);
    outcome->status = status;
    outcome->afterTearDown = outcome->tearDownReturned->load();
    outcome->ran = true;
}

// Writes register 0x13 from DISPATCH_LEVEL, which defers the request to the worker.
NTSTATUS DeferredWrite(CameraContext* context, DeferredOutcome* outcome) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NTSTATUS status =
        VendorRequest(context, 0, 0x4413, nullptr, nullptr, 0, RecordOutcome, outcome);
    KeLowerIrql(old);
    return status;
}

bool Draining(FrameworkDevice* device) {
    return (DeferredRequests(device).load() & kDeferredDraining) != 0;
}

sim::ControlRecord OnlyRequest(sim::Camera& camera) {
    const auto trace = camera.Trace();
    EXPECT_EQ(trace.size(), 1U);
    return trace.empty() ? sim::ControlRecord{} : trace.back();
}

TEST_F(RegisterAccessTest, SingleWriteCarriesTheValueInTheIndex) {
    Started();
    Camera().ClearTrace();
    UCHAR value = 0x5A;
    ASSERT_EQ(RegisterAccess(Context(), 0, 0x13, &value, 0), STATUS_SUCCESS);
    const sim::ControlRecord request = OnlyRequest(Camera());
    EXPECT_EQ(request.setup, (usb::SetupPacket{0x40, 0, 0, 0x5A13, 0}));
    EXPECT_TRUE(request.data.empty());
    EXPECT_EQ(request.outcome, sim::ControlOutcome::Accepted);
    EXPECT_EQ(Camera().PeekRegister(0x13), 0x5A);
}

TEST_F(RegisterAccessTest, SingleReadReturnsTheByte) {
    Started();
    Camera().PokeRegister(0x12, 0xA7);
    Camera().ClearTrace();
    UCHAR value = 0;
    ASSERT_EQ(RegisterAccess(Context(), 0, 0x12, &value, 1), STATUS_SUCCESS);
    EXPECT_EQ(OnlyRequest(Camera()).setup, (usb::SetupPacket{0xC0, 0, 0, 0x0012, 1}));
    EXPECT_EQ(value, 0xA7);
}

TEST_F(RegisterAccessTest, BlockWriteSendsPairsInCallerOrder) {
    Started();
    Camera().ClearTrace();
    const UCHAR pairs[] = {0x20, 0x01, 0x21, 0x02, 0x20, 0x03};
    ASSERT_EQ(WriteRegisterBlock(Context(), pairs, 3), STATUS_SUCCESS);
    const sim::ControlRecord request = OnlyRequest(Camera());
    EXPECT_EQ(request.setup, (usb::SetupPacket{0x40, 0, 1, 0, 6}));
    EXPECT_EQ(request.data, std::vector<std::uint8_t>(std::begin(pairs), std::end(pairs)));
    EXPECT_EQ(Camera().PeekRegister(0x20), 0x03);  // applied in order: the later pair wins
    EXPECT_EQ(Camera().PeekRegister(0x21), 0x02);
}

TEST_F(RegisterAccessTest, BlockWriteAtDispatchLevelIsDeferredWithItsOwnCopy) {
    Started();
    Camera().ClearTrace();
    UCHAR pairs[] = {0x30, 0x11, 0x31, 0x22};
    KIRQL old;
    NTSTATUS status;
    NTSTATUS readStatus;
    {
        // The worker runs the write only once the caller has reused its array.
        std::atomic<bool> reused{false};
        HeldWorker worker([&] { return reused.load(); });
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        status = WriteRegisterBlock(Context(), pairs, 2);
        UCHAR value = 0;
        readStatus = RegisterAccess(Context(), 0, 0x30, &value, 1);
        KeLowerIrql(old);
        std::memset(pairs, 0xEE, sizeof(pairs));
        reused = true;
    }
    EXPECT_EQ(status, STATUS_PENDING);
    EXPECT_EQ(readStatus,
              STATUS_INVALID_DEVICE_REQUEST);  // a read's storage cannot outlive the caller
    const sim::ControlRecord request = OnlyRequest(Camera());
    EXPECT_EQ(request.data, (std::vector<std::uint8_t>{0x30, 0x11, 0x31, 0x22}));
    EXPECT_EQ(Camera().PeekRegister(0x31), 0x22);

    // Without memory for its copy (1) or for the deferred request (2), nothing is queued and
    // nothing is sent; the fixture checks that the copy is not lost either.
    for (ULONG64 failing : {1U, 2U}) {
        Camera().ClearTrace();
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        kernel::pool::FailAllocation(failing);
        const NTSTATUS failed = WriteRegisterBlock(Context(), pairs, 2);
        KeLowerIrql(old);
        EXPECT_EQ(failed, STATUS_INSUFFICIENT_RESOURCES) << failing;
        kernel::FlushWorkQueues();
        EXPECT_TRUE(Camera().Trace().empty()) << failing;
    }
}

// The worker is held until the tear-down waits for it (or, if it did not wait, has returned), so a
// deferred write still queued when the device is stopped must run before the stop returns.
TEST_F(RegisterAccessTest, StopWaitsForADeferredWriteStillQueued) {
    Started();
    FrameworkDevice* device = Framework();
    std::atomic<bool> stopped{false};
    DeferredOutcome outcome;
    outcome.tearDownReturned = &stopped;
    {
        HeldWorker worker([&] { return stopped.load() || Draining(device); });
        ASSERT_EQ(DeferredWrite(Context(), &outcome), STATUS_PENDING);
        EXPECT_EQ(Host().Stop(), STATUS_SUCCESS);
        stopped = true;
    }
    ASSERT_TRUE(outcome.ran);
    EXPECT_FALSE(outcome.afterTearDown) << "the deferred write ran after the device was gone";
    EXPECT_EQ(outcome.status.load(), STATUS_DEVICE_DATA_ERROR);  // the device was no longer usable
    EXPECT_EQ(Camera().PeekRegister(0x13), 0x00);
}

TEST_F(RegisterAccessTest, SurpriseRemovalWaitsForADeferredWriteAndLaterOnesStillRun) {
    Started();
    FrameworkDevice* device = Framework();
    std::atomic<bool> removed{false};
    DeferredOutcome outcome;
    outcome.tearDownReturned = &removed;
    {
        HeldWorker worker([&] { return removed.load() || Draining(device); });
        ASSERT_EQ(DeferredWrite(Context(), &outcome), STATUS_PENDING);
        EXPECT_EQ(SurpriseRemoval(device), STATUS_SUCCESS);
        removed = true;
    }
    ASSERT_TRUE(outcome.ran);
    EXPECT_FALSE(outcome.afterTearDown);
    EXPECT_EQ(DeferredRequests(device).load(), 0);
    // The drain is over: the record is still in use until uninitialisation, and writes go on.
    DeferredOutcome later;
    later.tearDownReturned = &removed;
    EXPECT_EQ(DeferredWrite(Context(), &later), STATUS_PENDING);
    kernel::FlushWorkQueues();
    EXPECT_TRUE(later.ran);
}

TEST_F(RegisterAccessTest, NothingReachesTheBusWhileTheDeviceIsNotUsable) {
    Started();
    Camera().ClearTrace();
    SetDeviceState(Framework(), kDeviceNotUsable);
    UCHAR value = 1;
    const UCHAR pairs[] = {0x20, 0x01};
    EXPECT_EQ(RegisterAccess(Context(), 0, 0x13, &value, 0), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(RegisterAccess(Context(), 0, 0x13, &value, 1), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(WriteRegisterBlock(Context(), pairs, 1), STATUS_DEVICE_DATA_ERROR);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NTSTATUS deferred = WriteRegisterBlock(Context(), pairs, 1);
    KeLowerIrql(old);
    EXPECT_EQ(deferred, STATUS_DEVICE_DATA_ERROR);  // not even queued
    EXPECT_EQ(DeferredRequests(Framework()).load(), 0);
    kernel::FlushWorkQueues();
    EXPECT_TRUE(Camera().Trace().empty());
    SetDeviceState(Framework(), kDeviceStarted);
}

TEST_F(RegisterAccessTest, UnansweredRequestTimesOutAfterFiveSecondsAndIsReclaimed) {
    Started();
    kernel::clock::ScopedTimeScale fast(1000);  // the driver still waits 5 s of kernel time
    Camera().TimeOutControls(1);
    const ULONGLONG before = KeQueryInterruptTime();
    UCHAR value = 0;
    EXPECT_EQ(RegisterAccess(Context(), 0, 0x12, &value, 1), STATUS_IO_TIMEOUT);
    EXPECT_GE(KeQueryInterruptTime() - before, 50000000ULL);
    EXPECT_EQ(Host().Bus().PendingIrps(Host().PhysicalDevice()), 0U);
    // The lock was released and the device answers again.
    EXPECT_EQ(RegisterAccess(Context(), 0, 0x12, &value, 1), STATUS_SUCCESS);
}

TEST_F(RegisterAccessTest, FailuresAreReportedNotRetried) {
    Started();
    Camera().ClearTrace();
    Camera().StallControls(1);
    UCHAR value = 7;
    EXPECT_FALSE(NT_SUCCESS(RegisterAccess(Context(), 0, 0x13, &value, 0)));
    EXPECT_EQ(Camera().Trace().size(), 1U);
    kernel::pool::FailAllocation(1);
    EXPECT_EQ(RegisterAccess(Context(), 0, 0x13, &value, 0), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Camera().Trace().size(), 1U);  // nothing sent without its buffer
}

}  // namespace
