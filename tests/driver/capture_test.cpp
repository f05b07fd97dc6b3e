// Capture start and stop, and the button counter in the registry across frames.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "driver/camera/camera_callbacks.h"
#include "driver/camera/camera_frame_context.h"
#include "driver/camera/notification_value.h"
#include "driver/pipeline/process_raw_frame.h"
#include "driver/sensor/config_store.h"
#include "platform/registry/zw.h"
#include "tests/driver/driver_fixture.h"

namespace {

struct SensorCalls {
    int starts = 0;
    int stops = 0;
    NTSTATUS startStatus = STATUS_SUCCESS;
};
SensorCalls sensorCalls;

NTSTATUS CountingStart(CameraContext* /*context*/) {
    ++sensorCalls.starts;
    return sensorCalls.startStatus;
}
NTSTATUS CountingStop(CameraContext* /*context*/) {
    ++sensorCalls.stops;
    return STATUS_SUCCESS;
}

// The counter as the watcher would read it; nullopt when the key or value is missing.
std::optional<ULONG> CounterValue() {
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\Registry\\Machine\\SOFTWARE\\Lensworks");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) {
        return std::nullopt;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"orca2270");
    UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 8] = {};
    ULONG length = 0;
    const NTSTATUS status =
        ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &length);
    ZwClose(key);
    KEY_VALUE_PARTIAL_INFORMATION info;
    std::memcpy(&info, buffer, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
    if (!NT_SUCCESS(status) || info.Type != REG_DWORD || info.DataLength != 4) {
        return std::nullopt;
    }
    ULONG value = 0;
    std::memcpy(&value, buffer + offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data), 4);
    return value;
}

class CaptureTest : public driver_testing::DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        // A started camera: capture start applies the user's mirror, flip and flicker to it.
        Started();
        sensorCalls = {};
        Context()->sensorModule.SensorStart = CountingStart;
        Context()->sensorModule.SensorStop = CountingStop;
    }
    void TearDown() override {
        StopCapture(nullptr, Context(), 0);
        DriverTest::TearDown();
    }

    void Press() { SetEventFlags(Context(), kEventButtonPressed); }
};

TEST_F(CaptureTest, EveryOpeningRestartsTheCounterAtZero) {
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        ASSERT_EQ(StartCapture(nullptr, Context(), 0), STATUS_SUCCESS);
        EXPECT_EQ(Context()->notificationKeyOpen, 1);
        EXPECT_EQ(CounterValue(), 0U);
        Press();
        CountButtonPress(Context());
        Press();
        CountButtonPress(Context());
        EXPECT_EQ(CounterValue(), 2U);
        ASSERT_EQ(StopCapture(nullptr, Context(), 0), STATUS_SUCCESS);
        EXPECT_EQ(Context()->notificationKeyOpen, 0);
        EXPECT_EQ(CounterValue(), 2U);  // the value stays for the watcher
    }
    EXPECT_EQ(sensorCalls.starts, 2);
    EXPECT_EQ(sensorCalls.stops, 2);
}

// The sensor module's mirror, flip and flicker state does not outlive a capture: each start gives
// it the user's settings again.
struct ModuleSettingCalls {
    std::vector<std::pair<bool, bool>> mirrorFlip;  // (is mirror, on)
    std::vector<ULONG> flicker;
};
ModuleSettingCalls moduleSettingCalls;

NTSTATUS RecordMirrorFlip(CameraContext*, BOOLEAN isMirror, BOOLEAN on, UCHAR*) {
    moduleSettingCalls.mirrorFlip.emplace_back(isMirror != 0, on != 0);
    return STATUS_SUCCESS;
}
NTSTATUS RecordFlicker(CameraContext*, ULONG flicker) {
    moduleSettingCalls.flicker.push_back(flicker);
    return STATUS_SUCCESS;
}

TEST_F(CaptureTest, EveryStartGivesTheSensorModuleTheUsersMirrorFlipAndFlicker) {
    Context()->sensorModule.SensorSetMirrorFlip = RecordMirrorFlip;
    Context()->sensorModule.SensorSetFlicker = RecordFlicker;
    struct Case {
        ULONG mirror, flip, flicker;
    };
    for (const Case c : {Case{1, 0, 2}, Case{0, 1, 1}}) {
        moduleSettingCalls = {};
        Context()->settings[kSettingMirror] = c.mirror;
        Context()->settings[kSettingFlip] = c.flip;
        Context()->settings[kSettingFlicker] = c.flicker;
        ASSERT_EQ(StartCapture(nullptr, Context(), 0), STATUS_SUCCESS);
        const std::vector<std::pair<bool, bool>> expected = {{true, c.mirror != 0},
                                                             {false, c.flip != 0}};
        EXPECT_EQ(moduleSettingCalls.mirrorFlip, expected);
        EXPECT_EQ(moduleSettingCalls.flicker, std::vector<ULONG>{c.flicker});
        ASSERT_EQ(StopCapture(nullptr, Context(), 0), STATUS_SUCCESS);
    }
}

TEST_F(CaptureTest, StillStreamStartsAndStopsNothing) {
    EXPECT_EQ(StartCapture(nullptr, Context(), 1), STATUS_SUCCESS);
    EXPECT_EQ(Context()->notificationKeyOpen, 0);
    EXPECT_EQ(StopCapture(nullptr, Context(), 1), STATUS_SUCCESS);
    EXPECT_EQ(sensorCalls.starts, 0);
    EXPECT_EQ(sensorCalls.stops, 0);
    EXPECT_EQ(CounterValue(), std::nullopt);
}

TEST_F(CaptureTest, SensorThatFailsToStartDoesNotStopCapture) {
    sensorCalls.startStatus = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(StartCapture(nullptr, Context(), 0), STATUS_SUCCESS);
    EXPECT_EQ(sensorCalls.starts, 1);
    EXPECT_EQ(CounterValue(), 0U);
}

// Without memory for the key's name the camera streams as usual; presses are taken off uncounted.
TEST_F(CaptureTest, WithoutTheKeyPressesAreNotCounted) {
    // The name buffer is the last allocation of a capture start (the register writes before it
    // take their own).
    const ULONG64 before = kernel::pool::AllocationCount();
    ASSERT_EQ(StartCapture(nullptr, Context(), 0), STATUS_SUCCESS);
    ASSERT_EQ(Context()->notificationKeyOpen, 1);
    const ULONG64 allocations = kernel::pool::AllocationCount() - before;
    ASSERT_EQ(StopCapture(nullptr, Context(), 0), STATUS_SUCCESS);
    kernel::pool::FailAllocation(allocations);
    EXPECT_EQ(StartCapture(nullptr, Context(), 0), STATUS_SUCCESS);
    EXPECT_EQ(Context()->notificationKeyOpen, 0);
    Press();
    CountButtonPress(Context());
    EXPECT_EQ(EventFlags(Context()) & kEventButtonPressed, 0);
    EXPECT_EQ(CounterValue(), 0U);  // as the capture with the key left it
}

// The frames the packet walk would finish, each with its status packet's button byte, through
// frame processing: held buttons count once, and a press in a dropped frame is counted with the
// next accepted one.
TEST_F(CaptureTest, PressesAreCountedWithAcceptedFramesOnly) {
    ASSERT_EQ(StartCapture(nullptr, Context(), 0), STATUS_SUCCESS);
    Context()->outputKind = kOutputRgb565;
    struct Frame {
        UCHAR button;
        bool damaged;
        ULONG counted;
    };
    const Frame frames[] = {{0x80, false, 1}, {0x80, false, 1}, {0x00, false, 1}, {0x80, true, 1},
                            {0x80, false, 2}, {0x00, true, 2},  {0x80, false, 3}};
    UCHAR toggle = 1;
    for (size_t i = 0; i < std::size(frames); ++i) {
        SCOPED_TRACE(i);
        CameraFrameContext frame{};
        std::vector<UCHAR> data = {0x02, static_cast<UCHAR>(0xA0 | toggle), 1, 2, 3, 4};
        toggle ^= 1;
        std::vector<UCHAR> status(53, 0);
        status[0] = 0x5A;
        status[1] = 0xA5;
        status[16] = 4;
        status[20] = frames[i].button;
        for (std::vector<UCHAR>* packet : {&data, &status}) {
            USBD_ISO_PACKET_DESCRIPTOR descriptor{0, static_cast<ULONG>(packet->size()), 0};
            BOOLEAN isNew = 0;
            ULONG flags = 0;
            ULONG offset = 0;
            ProcessPacket(nullptr, Context(), &frame, nullptr, nullptr, &descriptor, packet->data(),
                          &isNew, &flags, &offset);
            if (isNew != 0) {
                NewFrame(Context(), &frame, 0, nullptr);
            }
        }
        if (frames[i].damaged) {
            frame.frameFlags |= kFrameFlagSizeMismatch;
        }
        UCHAR raw[4] = {1, 2, 3, 4};
        UCHAR picture[4] = {};
        ULONG bytes = 4;
        const NTSTATUS result =
            ProcessRawFrame(nullptr, Context(), &frame, picture, 4, raw, 4, 1, &bytes, 4, 0);
        EXPECT_EQ(result, frames[i].damaged ? STATUS_CANCELLED : STATUS_SUCCESS);
        EXPECT_EQ(CounterValue(), frames[i].counted);
    }
}

}  // namespace
