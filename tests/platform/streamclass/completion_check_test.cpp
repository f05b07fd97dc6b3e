/*
 * Checks how the stream class port polices completions of device requests: a second completion,
 * completion of a block that was never sent, a request that is never completed within the bound,
 * and a completion that arrives late or on another thread. Each test installs an adapterHook so
 * that SRB_GET_DEVICE_PROPERTY is diverted before the fake minidriver handles it; returning true
 * tells the fake that the hook took the request. A FaultRecorder collects the messages the port
 * reports, which the tests search by substring.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/platform/kernel/fault_recorder.h"
#include "tests/platform/streamclass/stream_class_fixture.h"

namespace streamclass::testing {
namespace {

using kernel::testing::FaultRecorder;

// Property 0 of the fake's private set, which the fake answers with the ULONG value0 from its
// device extension.
const KSPROPERTY kGetValue0{fake::kPrivateSet, 0, KSPROPERTY_TYPE_GET};

bool Mentions(const std::vector<std::string>& messages, const std::string& text) {
    for (const std::string& message : messages) {
        if (message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(StreamClassTest, SecondCompletionOfARequestIsReported) {
    FaultRecorder faults;
    // HandleAdapterRequest already completes the block once, so the explicit CompleteDeviceRequest
    // after it is the second completion.
    fake::GetScript().adapterHook = [](HW_STREAM_REQUEST_BLOCK* srb) {
        if (srb->Command != SRB_GET_DEVICE_PROPERTY) {
            return false;
        }
        fake::HandleAdapterRequest(srb);
        fake::CompleteDeviceRequest(srb, STATUS_SUCCESS);
        return true;
    };
    Start();
    ULONG value = 0;
    ULONG bytes = 0;
    // The client still gets success; the extra completion shows up only as exactly one fault
    // message.
    EXPECT_EQ(filter_->Property(kGetValue0, nullptr, 0, &value, sizeof(value), &bytes),
              STATUS_SUCCESS);
    ASSERT_EQ(faults.messages.size(), 1u);
    EXPECT_TRUE(Mentions(faults.messages,
                         "SRB_GET_DEVICE_PROPERTY completed although it is not outstanding"));
}

TEST_F(StreamClassTest, CompletionOfABlockNeverSentIsReported) {
    Start();
    // The recorder is created after Start, so it sees only what the stray completion causes.
    FaultRecorder faults;
    // A zeroed block that was never passed to the minidriver; only HwDeviceExtension is set, so
    // that the notification names this device.
    HW_STREAM_REQUEST_BLOCK stray{};
    stray.HwDeviceExtension = device_->HwDeviceExtension();
    StreamClassDeviceNotification(DeviceRequestComplete, device_->HwDeviceExtension(), &stray);
    EXPECT_TRUE(Mentions(faults.messages, "never sent"));
}

TEST_F(StreamClassTest, RequestNeverCompletedIsReportedAndALateCompletionIsAbsorbed) {
    FaultRecorder faults;
    std::atomic<HW_STREAM_REQUEST_BLOCK*> held{nullptr};
    // The hook keeps the block and never completes it.
    fake::GetScript().adapterHook = [&held](HW_STREAM_REQUEST_BLOCK* srb) {
        if (srb->Command != SRB_GET_DEVICE_PROPERTY) {
            return false;
        }
        held = srb;
        return true;
    };
    Start();
    // Shortens the port's wait for a completion to 50 ms, so the property call gives up quickly.
    SetCompletionBound(std::chrono::milliseconds(50));
    ULONG value = 0;
    // Preset to 7 so the test can show that the timeout path resets the count to zero.
    ULONG bytes = 7;
    EXPECT_EQ(filter_->Property(kGetValue0, nullptr, 0, &value, sizeof(value), &bytes),
              STATUS_IO_TIMEOUT);
    EXPECT_EQ(bytes, 0u);
    ASSERT_EQ(faults.messages.size(), 1u);
    EXPECT_TRUE(Mentions(faults.messages, "SRB_GET_DEVICE_PROPERTY was never completed"));

    // Completed after all: the port frees what it kept for the request, and says nothing more.
    ASSERT_NE(held.load(), nullptr);
    // The late completion must not add a second fault message.
    fake::HandleAdapterRequest(held);
    EXPECT_EQ(faults.messages.size(), 1u);
}

TEST_F(StreamClassTest, RequestCompletedByAWorkItemOnAnotherThread) {
    // Kept static because the captureless lambdas, including the work routine passed as a plain
    // function, can reach it only through static storage; it is reset at the start of each run.
    struct Deferred {
        WORK_QUEUE_ITEM item;
        HW_STREAM_REQUEST_BLOCK* srb;
        std::thread::id thread;
    };
    static Deferred deferred;
    deferred = Deferred{};
    fake::GetScript().adapterHook = [](HW_STREAM_REQUEST_BLOCK* srb) {
        if (srb->Command != SRB_GET_DEVICE_PROPERTY) {
            return false;
        }
        deferred.srb = srb;
        ExInitializeWorkItem(
            &deferred.item,
            [](PVOID context) {
                auto* work = static_cast<Deferred*>(context);
                work->thread = std::this_thread::get_id();
                fake::HandleAdapterRequest(work->srb);
            },
            &deferred);
        ExQueueWorkItem(&deferred.item, DelayedWorkQueue);
        return true;
    };
    Start();
    // A known value in the extension proves that the data read back came through the work item's
    // completion.
    static_cast<fake::DeviceExtension*>(device_->HwDeviceExtension())->value0 = 0xC0FFEE;
    ULONG value = 0;
    ULONG bytes = 0;
    EXPECT_EQ(filter_->Property(kGetValue0, nullptr, 0, &value, sizeof(value), &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(value, 0xC0FFEEu);
    EXPECT_EQ(bytes, sizeof(ULONG));
    // The completion really came from a different thread than the one that issued the property
    // call.
    EXPECT_NE(deferred.thread, std::this_thread::get_id());
    // Makes sure the work routine has returned before the test ends.
    kernel::FlushWorkQueues();
}

}  // namespace
}  // namespace streamclass::testing
