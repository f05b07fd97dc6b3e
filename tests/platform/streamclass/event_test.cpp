/*
 * Checks device events end to end: enabling an advertised event reaches the fake minidriver's
 * EventRoutine, and every button signal from the fake wakes one wait. A disabled or removed event
 * reports the device as gone, and events that are not advertised are refused without reaching the
 * minidriver. The fake's log records each enable and disable, along with what the routine saw.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/platform/streamclass/stream_class_fixture.h"

namespace streamclass::testing {
namespace {

// The only device event the fake advertises: the button trigger in the VIDCAPTOSTI set.
const KSEVENT kButton{KSEVENTSETID_VIDCAPTOSTI, KSEVENT_VIDCAPTOSTI_EXT_TRIGGER,
                      KSEVENT_TYPE_ENABLE};

// Gives the fake's extension type to the device's minidriver extension.
fake::DeviceExtension& Extension(Device& device) {
    return *static_cast<fake::DeviceExtension*>(device.HwDeviceExtension());
}

TEST_F(StreamClassTest, EnabledEventIsSignalledOncePerSignal) {
    Start();
    std::unique_ptr<KsEvent> event;
    ASSERT_EQ(filter_->EnableEvent(kButton, &event), STATUS_SUCCESS);
    // The fake's EventRoutine counts enables and disables in its extension.
    EXPECT_EQ(Extension(*device_).eventsEnabled, 1);
    const fake::Log log = fake::GetLog();
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_TRUE(log.events[0].enable);
    // Set index 0, since the button set is the only device event set the fake lists.
    EXPECT_EQ(log.events[0].setIndex, 0u);
    EXPECT_EQ(log.events[0].deviceExtension, device_->HwDeviceExtension());
    // The port must hand the minidriver an event entry whose EventData is the descriptor's
    // EventData.
    EXPECT_TRUE(log.events[0].entryHasEventData);

    // Signals are counted and not merged: two signals give two successful waits, and the third
    // wait times out.
    EXPECT_EQ(event->Wait(0), STATUS_TIMEOUT);
    fake::SignalButton(device_->HwDeviceExtension());
    fake::SignalButton(device_->HwDeviceExtension());
    EXPECT_EQ(event->Wait(0), STATUS_SUCCESS);
    EXPECT_EQ(event->Wait(0), STATUS_SUCCESS);
    EXPECT_EQ(event->Wait(0), STATUS_TIMEOUT);

    EXPECT_EQ(event->Disable(), STATUS_SUCCESS);
    EXPECT_EQ(Extension(*device_).eventsEnabled, 0);
    // Once disabled, waits fail as disconnected, and a later signal does not revive the event.
    EXPECT_EQ(event->Wait(0), STATUS_DEVICE_NOT_CONNECTED);
    fake::SignalButton(device_->HwDeviceExtension());
    EXPECT_EQ(event->Wait(0), STATUS_DEVICE_NOT_CONNECTED);
    event.reset();  // already disabled: the minidriver is not asked again
    EXPECT_EQ(fake::GetLog().events.size(), 2u);
}

TEST_F(StreamClassTest, SignalWakesAClientWaitingOnAnotherThread) {
    Start();
    std::unique_ptr<KsEvent> event;
    ASSERT_EQ(filter_->EnableEvent(kButton, &event), STATUS_SUCCESS);
    NTSTATUS status = STATUS_PENDING;
    // Signals are counted, as the previous test shows, so the wait returns success whether it
    // starts before or after the signal.
    std::thread waiter([&] { status = event->Wait(kInfinite); });
    fake::SignalButton(device_->HwDeviceExtension());
    waiter.join();
    EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST_F(StreamClassTest, EventsNotAdvertisedAreRefused) {
    Start();
    std::unique_ptr<KsEvent> event;
    // Id 5 is not in the advertised set, and the private set has no events at all.
    EXPECT_EQ(filter_->EnableEvent({KSEVENTSETID_VIDCAPTOSTI, 5, KSEVENT_TYPE_ENABLE}, &event),
              STATUS_NOT_FOUND);
    EXPECT_EQ(filter_->EnableEvent({fake::kPrivateSet, 0, KSEVENT_TYPE_ENABLE}, &event),
              STATUS_NOT_FOUND);
    EXPECT_EQ(event, nullptr);
    // Neither refusal reached the minidriver.
    EXPECT_TRUE(fake::GetLog().events.empty());
}

TEST_F(StreamClassTest, RemovalDisablesTheEventsStillEnabled) {
    Start();
    std::unique_ptr<KsEvent> event;
    ASSERT_EQ(filter_->EnableEvent(kButton, &event), STATUS_SUCCESS);
    // Removal itself sends the disable for the event still enabled, so the log holds two entries
    // and waits fail.
    ASSERT_EQ(device_->Remove(true), STATUS_SUCCESS);
    const fake::Log log = fake::GetLog();
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_FALSE(log.events[1].enable);
    EXPECT_EQ(event->Wait(kInfinite), STATUS_DEVICE_NOT_CONNECTED);
    event.reset();
    // Dropping the event after removal does not send a third request.
    EXPECT_EQ(fake::GetLog().events.size(), 2u);
}

}  // namespace
}  // namespace streamclass::testing
