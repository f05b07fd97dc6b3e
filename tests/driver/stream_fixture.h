// Streams of the real driver under the port, fed by a scripted camera: the simulated camera answers
// every control transfer, and the isochronous packets are the ones a test queues. The camera's
// packet inspection is replaced by a small fake protocol, so that these tests check the framework's
// transfer engine and stream requests on their own:
//   byte 0  0xFF starts a frame, anything else continues it
//   byte 1  the packet flags ProcessPacket reports
//   byte 2… payload
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/framework/stream_channel.h"
#include "driver/framework/video_formats.h"
#include "platform/streamclass/client.h"
#include "tests/driver/driver_fixture.h"

namespace driver_testing {

constexpr std::uint8_t kFrameStart = 0xFF;
constexpr std::uint8_t kFrameMore = 0x00;

// The camera on the bus: control transfers go to the simulated camera, isochronous packets come
// from a queue (an empty packet when the queue is empty).
class ScriptedCamera : public usb::Device {
  public:
    explicit ScriptedCamera(sim::Camera& camera) : camera_(camera) {}

    usb::ControlResult Control(const usb::SetupPacket& setup,
                               std::span<std::uint8_t> data) override {
        return camera_.Control(setup, data);
    }

    usb::IsoPacketResult IsochronousIn(std::uint8_t /*endpointAddress*/, std::uint64_t busFrame,
                                       std::span<std::uint8_t> packet) override {
        std::lock_guard lock(mutex_);
        // The last bus frames taken, with their count: a test that runs long on a loaded machine
        // must still see the bus move on.
        if (frames_.size() == kFramesKept) {
            frames_.pop_front();
        }
        frames_.push_back(busFrame);
        frameCount_++;
        capacity_ = packet.size();
        const bool transferStart = busFrame != lastFrame_ + 1 || ++inTransfer_ == 32;
        if (transferStart) {
            inTransfer_ = 0;
        }
        lastFrame_ = busFrame;
        if (transferStart && failTransfers_ > 0) {
            failTransfers_--;
            failing_ = 32;
        }
        if (failing_ > 0) {
            failing_--;
            return {0, USBD_STATUS_ISOCH_REQUEST_FAILED};
        }
        if (packets_.empty()) {
            return {0, USBD_STATUS_SUCCESS};
        }
        std::vector<std::uint8_t> bytes = std::move(packets_.front());
        packets_.pop_front();
        const size_t length = std::min(bytes.size(), packet.size());
        std::memcpy(packet.data(), bytes.data(), length);
        return {static_cast<std::uint32_t>(length), USBD_STATUS_SUCCESS};
    }

    void Queue(std::vector<std::uint8_t> packet) {
        std::lock_guard lock(mutex_);
        packets_.push_back(std::move(packet));
    }
    size_t Queued() {
        std::lock_guard lock(mutex_);
        return packets_.size();
    }
    // Every packet of the next `count` transfers the bus takes arrives damaged.
    void FailTransfers(unsigned count) {
        std::lock_guard lock(mutex_);
        failTransfers_ = count;
    }
    // The bus frames of the packets taken, the last few thousand of them.
    std::vector<std::uint64_t> Frames() {
        std::lock_guard lock(mutex_);
        return {frames_.begin(), frames_.end()};
    }
    // How many packets the bus has taken so far.
    size_t FrameCount() {
        std::lock_guard lock(mutex_);
        return frameCount_;
    }
    // The bus frame of the packet with the given number (counted from the first), or 0 when it
    // is not yet taken or no longer kept.
    std::uint64_t FrameAt(size_t index) {
        std::lock_guard lock(mutex_);
        const size_t first = frameCount_ - frames_.size();
        return index >= first && index < frameCount_ ? frames_[index - first] : 0;
    }
    size_t PacketCapacity() {
        std::lock_guard lock(mutex_);
        return capacity_;
    }

  private:
    sim::Camera& camera_;
    std::mutex mutex_;
    std::deque<std::vector<std::uint8_t>> packets_;
    static constexpr size_t kFramesKept = 4096;
    std::deque<std::uint64_t> frames_;
    size_t frameCount_ = 0;
    size_t capacity_ = 0;
    std::uint64_t lastFrame_ = ~std::uint64_t{0} - 1;
    unsigned inTransfer_ = 0;
    unsigned failTransfers_ = 0;
    unsigned failing_ = 0;
};

// The camera callbacks the tests put in place of the camera's.
struct FakeCamera {
    static inline std::atomic<int> newFrames{0};
    static inline std::atomic<int> captureStarts{0};

    static ULONG ProcessPacket(DEVICE_OBJECT*, CameraContext*, CameraFrameContext*,
                               USBD_ISO_PACKET_DESCRIPTOR*, PVOID, USBD_ISO_PACKET_DESCRIPTOR* data,
                               PVOID bytes, BOOLEAN* frameIsNew, ULONG* packetFlags,
                               ULONG* dataOffset) {
        if (data->Length < 2) {
            return 0;
        }
        const auto* packet = static_cast<const std::uint8_t*>(bytes);
        *frameIsNew = packet[0] == kFrameStart ? TRUE : FALSE;
        *packetFlags = packet[1];
        *dataOffset = 2;
        return data->Length - 2;
    }
    static void NewFrame(CameraContext*, CameraFrameContext*, ULONG, ULONG*) { newFrames++; }
    static NTSTATUS StartCapture(DEVICE_OBJECT*, CameraContext*, ULONG) {
        captureStarts++;
        return STATUS_SUCCESS;
    }
    static NTSTATUS StopCapture(DEVICE_OBJECT*, CameraContext*, ULONG) { return STATUS_SUCCESS; }
};

// A master clock whose time the test sets.
class TestClock final : public streamclass::KsClock {
  public:
    LONGLONG StreamTime() override { return time.load(); }
    std::atomic<LONGLONG> time{0};
};

struct ReadOutcome {
    NTSTATUS status = STATUS_PENDING;
    streamclass::KsReadResult result;
    std::vector<std::uint8_t> data;

    KS_FRAME_INFO FrameInfo() const {
        KS_FRAME_INFO info{};
        std::memcpy(&info, result.extendedHeader.data(),
                    std::min(sizeof(info), result.extendedHeader.size()));
        return info;
    }
};

class StreamTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        FakeCamera::newFrames = 0;
        FakeCamera::captureStarts = 0;
        host::CameraHost& host = Create();
        scripted_ = std::make_shared<ScriptedCamera>(host.Camera());
        host.AttachInstead(scripted_);
        BeforeStart();
        ASSERT_EQ(host.Start(), STATUS_SUCCESS);
        CameraCallbacks& callbacks = Framework()->callbacks;
        callbacks.ProcessPacket = FakeCamera::ProcessPacket;
        callbacks.NewFrame = FakeCamera::NewFrame;
        callbacks.ProcessRawFrame = nullptr;  // raw bytes are the picture
        callbacks.StartCapture = FakeCamera::StartCapture;
        callbacks.StopCapture = FakeCamera::StopCapture;
        ASSERT_EQ(host.OpenFilter(&filter_), STATUS_SUCCESS);
    }

    void TearDown() override {
        while (!pins_.empty()) {
            pins_.pop_back();  // the still pin closes before the video pin
        }
        filter_.reset();
        DriverTest::TearDown();
    }

    // What a test changes before the driver is loaded and the device started.
    virtual void BeforeStart() {}

    ScriptedCamera& Scripted() { return *scripted_; }
    streamclass::KsFilter& Filter() { return *filter_; }

    // The format a client gets for `entry` of the RGB list of `pin`.
    KS_DATAFORMAT_VIDEOINFOHEADER Format(ULONG pin, ULONG entry) {
        KS_DATARANGE_VIDEO range = *RgbRange(pin, entry);
        KS_DATAFORMAT_VIDEOINFOHEADER format{};
        ULONG bytes = 0;
        EXPECT_EQ(filter_->DataIntersection(pin, &range.DataRange, &format, sizeof(format), &bytes),
                  STATUS_SUCCESS);
        return format;
    }

    NTSTATUS Open(ULONG pin, const KS_DATAFORMAT_VIDEOINFOHEADER& format,
                  streamclass::KsPin** opened) {
        std::unique_ptr<streamclass::KsPin> stream;
        const NTSTATUS status = filter_->OpenPin(pin, &format.DataFormat, &stream);
        if (NT_SUCCESS(status)) {
            pins_.push_back(std::move(stream));
            *opened = pins_.back().get();
        }
        return status;
    }

    // Opens pin 0 with 640 x 480 RGB24 and runs it.
    streamclass::KsPin& RunningVideo() {
        streamclass::KsPin* pin = nullptr;
        EXPECT_EQ(Open(0, Format(0, 0), &pin), STATUS_SUCCESS);
        EXPECT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
        EXPECT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
        WaitForSteadyStream(Channel(0));
        return *pin;
    }

    StreamChannel* Channel(ULONG n) { return ChannelSlot(Framework(), n); }

    ReadRequest* CurrentRead(StreamChannel* channel) {
        KIRQL irql;
        KeAcquireSpinLock(&Framework()->packetLock, &irql);
        ReadRequest* read = channel->currentRead;
        KeReleaseSpinLock(&Framework()->packetLock, irql);
        return read;
    }

    static size_t QueuedReads(StreamChannel* channel) {
        KIRQL irql;
        KeAcquireSpinLock(&channel->readQueueLock, &irql);
        size_t count = 0;
        for (LIST_ENTRY* e = channel->readQueue.Flink; e != &channel->readQueue; e = e->Flink) {
            count++;
        }
        KeReleaseSpinLock(&channel->readQueueLock, irql);
        return count;
    }

    // Waits (generously) for a condition the driver reaches on its own threads.
    template <typename Condition>
    static bool Eventually(Condition condition) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // One reset ran since `startsBefore` capture starts were counted. A transfer the bus refused
    // for a passed start frame since then (a (re)started stream whose thread a loaded machine held
    // back for more than its 10-frame lead) brings a reset of its own, which may come on top.
    void ExpectOneResetBesidesLateStarts(int startsBefore, ULONG lateBefore) {
        const int resets = FakeCamera::captureStarts.load() - startsBefore;
        const ULONG late = Host().Bus().BadStartFrames() - lateBefore;
        EXPECT_GE(resets, 1);
        EXPECT_LE(resets, 1 + static_cast<int>(late)) << late << " late starts";
    }

    // Returns once every packet queued so far has been walked: the bus takes the transfers one
    // after the other on one thread, so a packet 33 frames after the last queued one lies in a
    // later transfer than it, and the earlier transfer's completion has run by then.
    void Settle() {
        EXPECT_TRUE(AllSent());
        const size_t seen = Scripted().FrameCount();
        EXPECT_TRUE(Eventually([&] { return Scripted().FrameCount() >= seen + 33; }));
    }

    // Returns once a running stream goes on with the transfers the bus took. A loaded machine may
    // hold a (re)started stream's thread back past its transfers' start frames: the bus refuses
    // them, and the reset that follows aborts the transfers in flight, with whatever packets a
    // test queued meanwhile. The refusal completes on the bus thread before it takes later
    // packets, so once those are walked, any reset it brought is pending or done.
    void WaitForSteadyStream(StreamChannel* channel) {
        for (int round = 0; round < 10; ++round) {
            if (SharedLoad(channel->streaming) == 0) {
                return;
            }
            const ULONG late = Host().Bus().BadStartFrames();
            Settle();
            EXPECT_TRUE(Eventually([&] {
                return SharedLoad(Framework()->resetPending[channel->streamNumber]) == -1;
            }));
            if (Host().Bus().BadStartFrames() == late) {
                return;
            }
        }
        ADD_FAILURE() << "the stream's restarts kept missing their start frames";
    }

    // A read on its own thread; it is in the driver's read queue when this returns. Packets queued
    // before are walked first, so that the read never lands in a frame that is already under way.
    std::future<ReadOutcome> Read(streamclass::KsPin& pin, ULONG size, StreamChannel* channel) {
        if (SharedLoad(channel->streaming) != 0) {
            Settle();
        }
        const size_t before = QueuedReads(channel);
        auto future = std::async(std::launch::async, [&pin, size] {
            ReadOutcome outcome;
            outcome.data.assign(size, 0xEE);
            outcome.status = pin.Read(outcome.data.data(), size, 20000, &outcome.result);
            outcome.data.resize(std::min<size_t>(size, outcome.result.dataUsed));
            return outcome;
        });
        EXPECT_TRUE(Eventually([&] {
            return QueuedReads(channel) > before ||
                   future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        return future;
    }

    // A frame of `packets` packets, each with `payload` bytes of `fill` + packet index; returns
    // the bytes a read of it receives.
    std::vector<std::uint8_t> PushFrame(std::uint8_t fill, int packets = 3, std::uint8_t flags = 0,
                                        size_t payload = 100) {
        std::vector<std::uint8_t> expected;
        for (int i = 0; i < packets; ++i) {
            std::vector<std::uint8_t> packet(payload + 2, static_cast<std::uint8_t>(fill + i));
            packet[0] = i == 0 ? kFrameStart : kFrameMore;
            packet[1] = flags;
            expected.insert(expected.end(), packet.begin() + 2, packet.end());
            Scripted().Queue(std::move(packet));
        }
        return expected;
    }

    // The start of a frame that only ends the one before it.
    void PushFrameStart() { Scripted().Queue({kFrameStart, 0}); }

    bool AllSent() {
        return Eventually([&] { return Scripted().Queued() == 0; });
    }

    static constexpr ULONG kVgaBytes = 640 * 480 * 3;

  private:
    std::shared_ptr<ScriptedCamera> scripted_;
    std::unique_ptr<streamclass::KsFilter> filter_;
    std::vector<std::unique_ptr<streamclass::KsPin>> pins_;
};

}  // namespace driver_testing
