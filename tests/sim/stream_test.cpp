#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "sim/packet_recorder.h"
#include "tests/sim/jpeg_probe.h"
#include "tests/sim/stream_fixture.h"
#include "tests/support/temp_root.h"

namespace simtest {
namespace {

TEST_F(CameraStream, FramesCrossTheBusAndDecode) {
    bus_->SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
    const std::vector<SeenFrame> frames = ReceiveFrames(3);
    ASSERT_GE(frames.size(), 3u);
    for (std::size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(frames[f].toggle, f % 2 == 0 ? 1 : 0);
        EXPECT_EQ(U32At(frames[f].status, 16), frames[f].payload.size());
        const DecodedJpeg decoded = DecodeJpeg(frames[f].payload);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, 640);
        EXPECT_EQ(decoded.height, 480);
    }
    const sim::StreamCounters counters = camera_->Stream().Counters();
    EXPECT_GE(counters.framesSent, 3u);
    EXPECT_GE(counters.statusPackets, 3u);
    EXPECT_EQ(counters.errorPackets, 0u);
}

TEST_F(CameraStream, WithFastPacingATransferWaitsForTheFrameBeingMadeInsteadOfGoingOutEmpty) {
    bus_->SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
    // A camera slow to make its pictures: with nothing to wait for them, the bus would send
    // empty transfers meanwhile, one every time a lone transfer has waited its 10 ms.
    camera_->Stream().SetPictureStage([](sim::Picture&, const sim::StageFrame&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    });
    std::vector<sim::RecordedPacket> packets;
    int transfers = 0;
    std::size_t frames = 0;
    while (frames < 3 && transfers < kTransferBudget) {
        Receive(packets);  // no WaitForFrame: the transfer itself waits
        ++transfers;
        frames = std::ranges::count_if(
            WalkPackets(packets), [](const SeenFrame& frame) { return !frame.status.empty(); });
    }
    ASSERT_EQ(frames, 3u);
    // Each frame takes two or three 32-packet transfers with the rest of its frame period (33 bus
    // frames); the first transfer may go out before the stream is wanted. Without the wait, one
    // went out empty every 10 ms while the camera made the frame: 27 here.
    EXPECT_LE(transfers, 12);
    EXPECT_EQ(camera_->Stream().Counters().errorPackets, 0u);
}

TEST_F(CameraStream, RegistersSetByTheHostShapeTheFrames) {
    bus_->SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
    // The stream restarts from setting 0, as a host starts it after choosing the format.
    ASSERT_EQ(client_->SelectSetting(0), STATUS_SUCCESS);
    ASSERT_EQ(WriteBlock({0x07, 0x20, 0x12, 0x01}), STATUS_SUCCESS);
    EXPECT_EQ(camera_->PeekRegister(0x07), 0x25);  // the sensor type stays
    ASSERT_EQ(client_->SelectSetting(1), STATUS_SUCCESS);
    camera_->Stream().SetQuality(6);
    const std::vector<SeenFrame> frames = ReceiveFrames(1);
    ASSERT_FALSE(frames.empty());
    const std::vector<std::uint8_t>& payload = frames[0].payload;
    EXPECT_NE(payload[0], 0xFF);
    std::vector<std::uint8_t> completed = HostHeaderTemplate(frames[0].status[22], 160, 120);
    completed.insert(completed.end(), payload.begin(), payload.end());
    const DecodedJpeg decoded = DecodeJpeg(completed);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, 160);
    EXPECT_EQ(decoded.height, 120);
}

TEST_F(CameraStream, SettingZeroEndsTheStreamAndTheNextStartsAFreshFrameWithToggleOne) {
    bus_->SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
    ASSERT_GE(ReceiveFrames(1).size(), 1u);
    // Stop while the last frame started went out with toggle 1, so that a toggle carried over
    // would give 0 next.
    std::vector<sim::RecordedPacket> ignored;
    for (int i = 0; i < kTransferBudget && camera_->Stream().Counters().framesStarted % 2 == 0;
         ++i) {
        camera_->Stream().WaitForFrame();
        Receive(ignored);
    }
    ASSERT_EQ(camera_->Stream().Counters().framesStarted % 2, 1u);
    ASSERT_EQ(client_->SelectSetting(0), STATUS_SUCCESS);
    ASSERT_EQ(client_->SelectSetting(2), STATUS_SUCCESS);
    const std::vector<SeenFrame> frames = ReceiveFrames(1);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].toggle, 1);
    ASSERT_GE(frames[0].payload.size(), 2u);
    EXPECT_EQ(frames[0].payload[0], 0xFF);
    EXPECT_EQ(frames[0].payload[1], 0xD8);
    EXPECT_TRUE(DecodeJpeg(frames[0].payload).ok);
}

TEST_F(CameraStream, FailedTransferFailsTheWholeUrb) {
    bus_->SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
    camera_->Stream().ScheduleFault(0, sim::StreamFault::FailedTransfer);
    std::vector<sim::RecordedPacket> packets;
    EXPECT_EQ(Receive(packets), USBD_STATUS_ISOCH_REQUEST_FAILED);
    ASSERT_EQ(packets.size(), 32u);
    for (const sim::RecordedPacket& packet : packets) {
        EXPECT_EQ(packet.status, sim::kPacketErrorStatus);
    }
    packets.clear();
    EXPECT_EQ(Receive(packets), USBD_STATUS_SUCCESS);
}

TEST_F(CameraStream, ButtonPressedOnTheCameraShowsInTheStatus) {
    bus_->SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
    camera_->Stream().PressButton();
    std::vector<SeenFrame> frames = ReceiveFrames(1);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].status[20], 0x80);
    camera_->Stream().ReleaseButton();
    // Every status packet from now on is sent with the button up.
    frames = ReceiveFrames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].status[20], 0x00);
    EXPECT_EQ(frames[1].status[20], 0x00);
}

TEST_F(CameraStream, PixmapSceneIsWhatTheCameraFilms) {
    bus_->SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
    const std::filesystem::path folder = testing_support::MakeTempFolder("sim-scene");
    const std::string path = (folder / "grey.ppm").string();
    std::ofstream(path, std::ios::binary) << "P6\n2 2\n255\n" << std::string(12, '\x64');
    std::string error;
    ASSERT_TRUE(camera_->Stream().LoadScene(path, &error)) << error;
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(camera_->Stream().LoadScene(path, &error));

    const std::vector<SeenFrame> frames = ReceiveFrames(1);
    ASSERT_FALSE(frames.empty());
    // Every window sees grey 100: 100 x 231 / 250 = 92.4.
    for (std::size_t at = 24; at < 53; ++at) {
        if (at != 33 && at != 43) {
            EXPECT_EQ(frames[0].status[at], 92) << "byte " << at;
        }
    }
    EXPECT_EQ(frames[0].status[2], 100);
    EXPECT_EQ(frames[0].status[3], 100);
}

// While the producer is held inside its picture stage, nothing it prepares can be sent: the bus
// still answers control requests and completes transfers (with empty packets) meanwhile.
class BusyProducer : public CameraStream, public testing::WithParamInterface<usb::IsoPacing> {};

TEST_P(BusyProducer, ControlRequestsAndTransfersDoNotWaitForThePicture) {
    bus_->SetIsoPacing(GetParam());
    // Shared with the producer, which may still run the stage after the test body ends.
    struct Gate {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> first{true};
    };
    auto gate = std::make_shared<Gate>();
    camera_->Stream().SetPictureStage([gate](sim::Picture&, const sim::StageFrame&) {
        if (gate->first.exchange(false)) {
            gate->entered.set_value();
            gate->released.wait();
        }
    });
    std::vector<sim::RecordedPacket> packets;
    EXPECT_EQ(Receive(packets), USBD_STATUS_SUCCESS);  // asks for the first frame
    gate->entered.get_future().wait();

    std::uint8_t value = 0;
    EXPECT_EQ(ReadRegister(0x06, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x08);
    EXPECT_EQ(WriteRegister(0x13, 0x00), STATUS_SUCCESS);
    EXPECT_EQ(Receive(packets), USBD_STATUS_SUCCESS);
    for (const sim::RecordedPacket& packet : packets) {
        EXPECT_TRUE(packet.bytes.empty());
    }
    EXPECT_EQ(camera_->Stream().Counters().framesStarted, 0u);

    gate->release.set_value();
    if (GetParam() == usb::IsoPacing::AsFastAsConsumed) {
        EXPECT_FALSE(ReceiveFrames(1).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(BothPacings, BusyProducer,
                         testing::Values(usb::IsoPacing::RealTime,
                                         usb::IsoPacing::AsFastAsConsumed),
                         [](const testing::TestParamInfo<usb::IsoPacing>& testCase) {
                             return testCase.param == usb::IsoPacing::RealTime ? "RealTime"
                                                                               : "Fast";
                         });

TEST_F(CameraStream, AbortEndsTheTransfersInFlight) {
    std::vector<std::uint8_t> firstBuffer;
    std::vector<std::uint8_t> secondBuffer;
    const ULONG start = bus_->CurrentFrame() + 500;
    std::vector<std::uint8_t> first = Transfer(firstBuffer, USBD_TRANSFER_DIRECTION_IN, start);
    std::vector<std::uint8_t> second =
        Transfer(secondBuffer, USBD_TRANSFER_DIRECTION_IN, start + 32);
    usbtest::BusRequest firstRequest(pdo_);
    usbtest::BusRequest secondRequest(pdo_);
    EXPECT_EQ(firstRequest.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, first.data()), STATUS_PENDING);
    EXPECT_EQ(secondRequest.Send(IOCTL_INTERNAL_USB_SUBMIT_URB, second.data()), STATUS_PENDING);

    URB abort{};
    abort.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abort.UrbPipeRequest.PipeHandle = client_->Interface().Pipes[0].PipeHandle;
    EXPECT_EQ(usbtest::SubmitUrb(pdo_, &abort), STATUS_SUCCESS);
    EXPECT_EQ(firstRequest.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(secondRequest.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(reinterpret_cast<URB*>(first.data())->UrbHeader.Status, USBD_STATUS_CANCELED);
}

}  // namespace
}  // namespace simtest
