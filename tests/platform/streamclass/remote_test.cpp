// The client interfaces across a socket: a session served on a thread of the test, a client
// connected to it as another process would, and the fake minidriver behind both.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "platform/ipc/wire.h"
#include "platform/streamclass/remote/host_client.h"
#include "platform/streamclass/remote/protocol.h"
#include "platform/streamclass/remote/server_session.h"
#include "tests/platform/streamclass/stream_class_fixture.h"
#include "tests/support/temp_root.h"

namespace streamclass::testing {
namespace {

using namespace streamclass::remote;

constexpr auto kLongWait = std::chrono::seconds(10);
constexpr ULONG kFrameBytes = 640 * 480 * 3;
const char kPath[] = "\\??\\FAKE#CAMERA#1#{capture}";
const KSEVENT kButton{KSEVENTSETID_VIDCAPTOSTI, KSEVENT_VIDCAPTOSTI_EXT_TRIGGER,
                      KSEVENT_TYPE_ENABLE};

class FixtureDirectory final : public DeviceDirectory {
  public:
    explicit FixtureDirectory(Device*& device) : device_(device) {}
    std::vector<Interface> List(const GUID&) override {
        return {{kPath, fake::kInterface, "Fake Camera"}};
    }
    // The fixed path, or an interface the port registered, as the device host opens it.
    NTSTATUS Open(const std::string& path, std::unique_ptr<KsFilter>* filter) override {
        return path == kPath ? device_->OpenFilter(filter) : OpenDeviceInterface(path, filter);
    }
    // Item 2 of the fake's set names the caller's buffer by its address.
    std::optional<CallerBuffer> CallerBufferOf(const KSPROPERTY& property,
                                               std::span<const std::uint8_t> data) override {
        if (property.Set != fake::kPrivateSet || property.Id != 2 ||
            data.size() < sizeof(fake::AddressedReply)) {
            return std::nullopt;
        }
        fake::AddressedReply reply;
        std::memcpy(&reply, data.data(), sizeof reply);
        return CallerBuffer{offsetof(fake::AddressedReply, buffer), reply.length};
    }

  private:
    Device*& device_;
};

class RemoteTest : public StreamClassTest {
  protected:
    void SetUp() override {
        StreamClassTest::SetUp();
        pdo_->DeviceNode = &node_;  // the port registers the device's interfaces on it
        Start();
        device = device_.get();
        folder_ = testing_support::MakeTempFolder("orca-remote");
        std::string error;
        listener_ = ipc::Listen(folder_ / "host", &error);
        ASSERT_GE(listener_, 0) << error;
        server_ = std::thread([this] {
            const int fd = ipc::Accept(listener_);
            if (fd < 0) {
                return;
            }
            auto channel = std::make_shared<ipc::Channel>(fd);
            channel_.set_value(channel);
            ServerSession session(channel, directory_);
            why_ = session.Serve();
        });
        ASSERT_EQ(HostClient::Connect(folder_ / "host", &client_), STATUS_SUCCESS);
        ASSERT_EQ(client_->OpenFilter(kPath, &remote_), STATUS_SUCCESS);
    }
    void TearDown() override {
        pin_.reset();
        remote_.reset();
        client_.reset();
        EndServer();
        std::filesystem::remove_all(folder_);
        StreamClassTest::TearDown();
    }
    // Waits until the session has ended and closed what the client left; what it said.
    std::string EndServer() {
        if (server_.joinable()) {
            ::shutdown(listener_, SHUT_RDWR);
            server_.join();
            ::close(listener_);
        }
        return why_;
    }
    void OpenRunningPin() {
        const KS_DATAFORMAT_VIDEOINFOHEADER format = CaptureFormat();
        ASSERT_EQ(remote_->OpenPin(0, &format.DataFormat, &pin_), STATUS_SUCCESS);
        ASSERT_EQ(pin_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    }

    DEVICE_NODE node_{"USB\\VID_FAKE&PID_0001\\1", "USB\\VID_FAKE&PID_0001", "{X}\\0000"};
    Device* device = nullptr;
    FixtureDirectory directory_{device};
    std::filesystem::path folder_;
    int listener_ = -1;
    std::thread server_;
    // The host's end of the connection, handed over by the serving thread.
    std::promise<std::shared_ptr<ipc::Channel>> channel_;
    std::string why_ = "not ended";
    std::unique_ptr<HostClient> client_;
    std::unique_ptr<KsFilter> remote_;
    std::unique_ptr<KsPin> pin_;
};

TEST_F(RemoteTest, TheFilterAnswersAsInProcess) {
    std::vector<InterfaceEntry> interfaces;
    ASSERT_EQ(client_->ListInterfaces(GUID{}, &interfaces), STATUS_SUCCESS);
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].path, kPath);
    EXPECT_EQ(interfaces[0].friendlyName, "Fake Camera");
    std::unique_ptr<KsFilter> none;
    EXPECT_EQ(client_->OpenFilter("\\??\\nothing", &none), STATUS_OBJECT_NAME_NOT_FOUND);

    ASSERT_EQ(remote_->PinCount(), filter_->PinCount());
    for (ULONG pin = 0; pin <= filter_->PinCount(); ++pin) {
        KsPinDescription near;
        KsPinDescription far;
        ASSERT_EQ(remote_->PinDescription(pin, &far), filter_->PinDescription(pin, &near));
        EXPECT_EQ(far.possibleInstances, near.possibleInstances);
        EXPECT_EQ(far.dataFlow, near.dataFlow);
        EXPECT_TRUE(far.category == near.category);
        EXPECT_TRUE(far.name == near.name);
        EXPECT_EQ(far.mediums.size(), near.mediums.size());
        std::vector<std::vector<std::uint8_t>> nearRanges;
        std::vector<std::vector<std::uint8_t>> farRanges;
        ASSERT_EQ(remote_->PinDataRanges(pin, &farRanges),
                  filter_->PinDataRanges(pin, &nearRanges));
        EXPECT_EQ(farRanges, nearRanges);
    }
    EXPECT_EQ(remote_->Categories().size(), filter_->Categories().size());

    // Intersection: the size query, then the format.
    std::vector<std::vector<std::uint8_t>> ranges;
    ASSERT_EQ(filter_->PinDataRanges(0, &ranges), STATUS_SUCCESS);
    std::vector<std::uint64_t> range((ranges[0].size() + 7) / 8);
    std::memcpy(range.data(), ranges[0].data(), ranges[0].size());
    const auto* asRange = reinterpret_cast<const KSDATARANGE*>(range.data());
    ULONG nearSize = 0;
    ULONG farSize = 0;
    EXPECT_EQ(remote_->DataIntersection(0, asRange, nullptr, 0, &farSize),
              filter_->DataIntersection(0, asRange, nullptr, 0, &nearSize));
    ASSERT_EQ(farSize, nearSize);
    std::vector<std::uint8_t> nearFormat(nearSize);
    std::vector<std::uint8_t> farFormat(farSize);
    ASSERT_EQ(remote_->DataIntersection(0, asRange, farFormat.data(), farSize, &farSize),
              filter_->DataIntersection(0, asRange, nearFormat.data(), nearSize, &nearSize));
    EXPECT_EQ(farFormat, nearFormat);

    // A property set travels in, its get comes back, and bytes the driver did not write keep
    // the client's own.
    const KSPROPERTY set{fake::kPrivateSet, 0, KSPROPERTY_TYPE_SET};
    const KSPROPERTY get{fake::kPrivateSet, 0, KSPROPERTY_TYPE_GET};
    ULONG value = 0x1234;
    ULONG returned = 0;
    ASSERT_EQ(remote_->Property(set, nullptr, 0, &value, sizeof value, &returned), STATUS_SUCCESS);
    std::uint8_t answer[8];
    std::memset(answer, 0xEE, sizeof answer);
    ASSERT_EQ(remote_->Property(get, nullptr, 0, answer, sizeof answer, &returned), STATUS_SUCCESS);
    ULONG read = 0;
    std::memcpy(&read, answer, sizeof read);
    EXPECT_EQ(read, 0x1234u);
    EXPECT_EQ(returned, sizeof(ULONG));
    EXPECT_EQ(answer[7], 0xEE);
    ULONG nearValue = 0;
    ASSERT_EQ(filter_->Property(get, nullptr, 0, &nearValue, sizeof nearValue, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(nearValue, 0x1234u);
}

// A property that names a buffer of the caller's by its address: the driver never sees the
// client's address, and what it writes reaches the client's buffer all the same.
TEST_F(RemoteTest, BufferNamedByAddressIsFilledInTheClient) {
    ULONG value = 0x80;
    ULONG returned = 0;
    const KSPROPERTY setValue{fake::kPrivateSet, 0, KSPROPERTY_TYPE_SET};
    ASSERT_EQ(remote_->Property(setValue, nullptr, 0, &value, sizeof value, &returned),
              STATUS_SUCCESS);
    const KSPROPERTY addressed{fake::kPrivateSet, 2, KSPROPERTY_TYPE_SET};
    std::uint8_t reply[40];
    std::memset(reply, 0xEE, sizeof reply);
    fake::AddressedReply record{32, 0, reply};
    ASSERT_EQ(remote_->Property(addressed, nullptr, 0, &record, sizeof record, &returned),
              STATUS_SUCCESS);
    for (ULONG i = 0; i < 32; ++i) {
        ASSERT_EQ(reply[i], static_cast<std::uint8_t>(0x80 - i)) << "byte " << i;
    }
    EXPECT_EQ(reply[32], 0xEE) << "written past the buffer's length";
    EXPECT_EQ(record.buffer, reply) << "the record's address came back changed";

    // A null address reaches the driver as null, and its refusal comes back.
    record.buffer = nullptr;
    EXPECT_EQ(remote_->Property(addressed, nullptr, 0, &record, sizeof record, &returned),
              STATUS_INVALID_PARAMETER);
    // A buffer too large for one answer is refused before the driver.
    const std::size_t reached = fake::GetLog().properties.size();
    record = {1u << 20, 0, reply};
    EXPECT_EQ(remote_->Property(addressed, nullptr, 0, &record, sizeof record, &returned),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(fake::GetLog().properties.size(), reached);
    EXPECT_EQ(reply[0], 0x80) << "a refused request wrote to the client's buffer";
}

// Frames reach memory the client shares with the host, whether the client asked for such a
// buffer or reads into its own.
TEST_F(RemoteTest, ReadsArriveInSharedMemoryOrAreCopiedOut) {
    OpenRunningPin();
    std::shared_ptr<std::uint8_t[]> direct = ReadBufferFor(*pin_, kFrameBytes);
    ASSERT_NE(direct, nullptr);
    std::memset(direct.get(), 0, kFrameBytes);
    std::vector<std::uint8_t> own(kFrameBytes, 0);
    std::unique_ptr<KsPendingRead> first;
    std::unique_ptr<KsPendingRead> second;
    ASSERT_EQ(pin_->BeginRead(direct.get(), kFrameBytes, &first), STATUS_SUCCESS);
    ASSERT_EQ(pin_->BeginRead(own.data(), kFrameBytes, &second), STATUS_SUCCESS);
    ASSERT_TRUE(fake::WaitForReadsHeld(2, kLongWait));
    fake::CompleteRead(fake::WaitForRead(kLongWait), 1000, 0x11, 7);
    fake::CompleteRead(fake::WaitForRead(kLongWait), 2000, 0x22, 8);

    KsReadResult result;
    ASSERT_EQ(first->Wait(kInfinite, &result), STATUS_SUCCESS);
    EXPECT_EQ(result.dataUsed, 1000u);
    EXPECT_EQ(result.presentationTime.Time, 7);
    EXPECT_EQ(result.extendedHeader.size(), sizeof(KS_FRAME_INFO));
    EXPECT_EQ(direct[999], 0x11);
    EXPECT_EQ(direct[1000], 0);
    ASSERT_EQ(second->Wait(kInfinite, &result), STATUS_SUCCESS);
    EXPECT_EQ(result.dataUsed, 2000u);
    EXPECT_EQ(own[1999], 0x22);
    EXPECT_EQ(own[2000], 0);
    EXPECT_EQ(second->Wait(kInfinite, &result), STATUS_INVALID_HANDLE);

    // A read that finds no frame in time is cancelled through the minidriver, as in process.
    std::unique_ptr<KsPendingRead> late;
    ASSERT_EQ(pin_->BeginRead(own.data(), kFrameBytes, &late), STATUS_SUCCESS);
    EXPECT_EQ(late->Wait(20, nullptr), STATUS_CANCELLED);
    EXPECT_EQ(fake::GetLog().cancels, 1u);
    KSSTATE state = KSSTATE_STOP;
    EXPECT_EQ(pin_->GetState(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_RUN);
    EXPECT_EQ(pin_->Close(), STATUS_SUCCESS);
    EXPECT_EQ(pin_->SetState(KSSTATE_STOP), STATUS_INVALID_HANDLE);
    EXPECT_EQ(fake::GetLog().adapter.back(), SRB_CLOSE_STREAM);
}

TEST_F(RemoteTest, EventsArePushedToTheClient) {
    std::unique_ptr<KsEvent> event;
    ASSERT_EQ(remote_->EnableEvent(kButton, &event), STATUS_SUCCESS);
    EXPECT_EQ(event->Wait(0), STATUS_TIMEOUT);
    NTSTATUS status = STATUS_PENDING;
    std::thread waiter([&] { status = event->Wait(kInfinite); });
    fake::SignalButton(device->HwDeviceExtension());
    waiter.join();
    EXPECT_EQ(status, STATUS_SUCCESS);
    // A client that only polls, in a tight loop, hears the next signal too: each poll takes in
    // what has come.
    fake::SignalButton(device->HwDeviceExtension());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    NTSTATUS polled = STATUS_TIMEOUT;
    while (polled == STATUS_TIMEOUT && std::chrono::steady_clock::now() < giveUp) {
        polled = event->Wait(0);
    }
    EXPECT_EQ(polled, STATUS_SUCCESS);
    EXPECT_EQ(event->Disable(), STATUS_SUCCESS);
    EXPECT_EQ(event->Wait(0), STATUS_DEVICE_NOT_CONNECTED);
    const fake::Log log = fake::GetLog();
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_FALSE(log.events[1].enable);
}

// A client that leaves with a running pin, reads waiting and an event enabled has all of it
// closed by the host, as process exit closes handles.
TEST_F(RemoteTest, WhatAClientLeavesOpenIsClosedWhenItGoes) {
    OpenRunningPin();
    std::unique_ptr<KsEvent> event;
    ASSERT_EQ(remote_->EnableEvent(kButton, &event), STATUS_SUCCESS);
    // A registration the host kept past the session would be called, on memory freed with the
    // session, when the fixture removes the device at the end (the sanitizer build sees it).
    std::unique_ptr<DeviceNotification> notification;
    ASSERT_EQ(client_->RegisterDeviceNotification(
                  GUID{}, [](const DeviceChange&) {}, &notification),
              STATUS_SUCCESS);
    std::vector<std::uint8_t> own(kFrameBytes, 0);
    std::vector<std::unique_ptr<KsPendingRead>> reads(3);
    for (auto& read : reads) {
        ASSERT_EQ(pin_->BeginRead(own.data(), kFrameBytes, &read), STATUS_SUCCESS);
    }
    ASSERT_TRUE(fake::WaitForReadsHeld(3, kLongWait));
    // The connection drops as a killed process's does: nothing is closed politely.
    channel_.get_future().get()->Shutdown();
    EXPECT_EQ(EndServer(), "");
    const fake::Log log = fake::GetLog();
    EXPECT_EQ(log.cancels, 3u);
    EXPECT_EQ(log.adapter.back(), SRB_CLOSE_STREAM);
    EXPECT_FALSE(log.events.back().enable);
    // The client's own objects now end with the host's loss.
    for (auto& read : reads) {
        EXPECT_EQ(read->Wait(kInfinite, nullptr), STATUS_PIPE_BROKEN);
    }
    EXPECT_EQ(event->Wait(kInfinite), STATUS_PIPE_BROKEN);
    EXPECT_EQ(pin_->SetState(KSSTATE_STOP), STATUS_PIPE_BROKEN);
    EXPECT_EQ(remote_->PinCount(), 0u);
    EXPECT_TRUE(client_->HostGone());
    // The device itself is untouched: a client in process opens the pin again.
    std::unique_ptr<KsPin> again;
    const KS_DATAFORMAT_VIDEOINFOHEADER format = CaptureFormat();
    EXPECT_EQ(filter_->OpenPin(0, &format.DataFormat, &again), STATUS_SUCCESS);
}

// The changes a registration for device notifications heard.
class Heard {
  public:
    // The callback; `check` runs in it as well, as a client's own code would.
    std::function<void(const DeviceChange&)> Recorder(
        std::function<void(const DeviceChange&)> check) {
        return [this, check](const DeviceChange& change) {
            check(change);
            std::lock_guard lock(mutex_);
            changes_.push_back(change);
            changed_.notify_all();
        };
    }
    // Waits until `count` changes came (0: not at all); all of them.
    std::vector<DeviceChange> Wait(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kLongWait, [&] { return changes_.size() >= count; });
        return changes_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DeviceChange> changes_;
};

// A client registered for device notifications hears the removal of the device's interfaces;
// the removal ends its reads as it ends those of a client in the device's own process, and the
// handles it kept answer as theirs do until closed; after the arrival the same path opens again.
TEST_F(RemoteTest, RemovalAndArrivalAreHeardAndHandlesAnswerAsInProcess) {
    const std::vector<kernel::DeviceInterface> captures =
        kernel::ListDeviceInterfaces(KSCATEGORY_CAPTURE);
    ASSERT_EQ(captures.size(), 1u);
    const std::string path = captures[0].symbolicLink;
    std::unique_ptr<KsFilter> opened;
    ASSERT_EQ(client_->OpenFilter(path, &opened), STATUS_SUCCESS);

    // The capture registration's callback calls the host through the same client (no lock of
    // the client is held), and finds the interface list showing the change already.
    Heard capture;
    std::vector<bool> listed;
    std::unique_ptr<DeviceNotification> captureRegistration;
    ASSERT_EQ(client_->RegisterDeviceNotification(
                  KSCATEGORY_CAPTURE, capture.Recorder([&](const DeviceChange&) {
                      std::vector<InterfaceEntry> now;
                      EXPECT_EQ(client_->ListInterfaces(GUID{}, &now), STATUS_SUCCESS);
                      listed.push_back(!kernel::ListDeviceInterfaces(KSCATEGORY_CAPTURE).empty() &&
                                       kernel::ListDeviceInterfaces(KSCATEGORY_CAPTURE)[0].enabled);
                  }),
                  &captureRegistration),
              STATUS_SUCCESS);
    Heard every;
    std::unique_ptr<DeviceNotification> everyRegistration;
    ASSERT_EQ(client_->RegisterDeviceNotification(
                  GUID{}, every.Recorder([](const DeviceChange&) {}), &everyRegistration),
              STATUS_SUCCESS);

    // Pin 0 through the socket, pin 1 in process, a read waiting on each.
    const KS_DATAFORMAT_VIDEOINFOHEADER format = CaptureFormat();
    ASSERT_EQ(opened->OpenPin(0, &format.DataFormat, &pin_), STATUS_SUCCESS);
    const KS_DATARANGE_VIDEO& stillRange = *fake::Ranges(1)[0];
    KS_DATAFORMAT_VIDEOINFOHEADER still{};
    still.DataFormat = stillRange.DataRange;
    still.DataFormat.FormatSize = sizeof(still);
    still.VideoInfoHeader = stillRange.VideoInfoHeader;
    std::unique_ptr<KsPin> near;
    ASSERT_EQ(filter_->OpenPin(1, &still.DataFormat, &near), STATUS_SUCCESS);
    std::vector<std::uint8_t> farBuffer(kFrameBytes);
    std::vector<std::uint8_t> nearBuffer(kFrameBytes);
    std::unique_ptr<KsPendingRead> farRead;
    std::unique_ptr<KsPendingRead> nearRead;
    for (KsPin* pin : {pin_.get(), near.get()}) {
        ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    }
    ASSERT_EQ(pin_->BeginRead(farBuffer.data(), kFrameBytes, &farRead), STATUS_SUCCESS);
    ASSERT_EQ(near->BeginRead(nearBuffer.data(), kFrameBytes, &nearRead), STATUS_SUCCESS);
    ASSERT_TRUE(fake::WaitForReadsHeld(2, kLongWait));

    ASSERT_EQ(device_->Remove(true), STATUS_SUCCESS);
    const std::vector<DeviceChange> removed = capture.Wait(1);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].kind, DeviceChange::Kind::kRemoval);
    EXPECT_EQ(removed[0].path, path);
    EXPECT_TRUE(removed[0].interfaceClass == KSCATEGORY_CAPTURE);
    EXPECT_EQ(listed, std::vector<bool>{false});
    // Every interface of the device goes: video, still and capture.
    EXPECT_EQ(every.Wait(3).size(), 3u);

    const NTSTATUS nearEnded = nearRead->Wait(kInfinite, nullptr);
    EXPECT_FALSE(NT_SUCCESS(nearEnded));
    EXPECT_EQ(farRead->Wait(kInfinite, nullptr), nearEnded);
    std::unique_ptr<KsPendingRead> late;
    EXPECT_EQ(pin_->BeginRead(farBuffer.data(), kFrameBytes, &late),
              near->BeginRead(nearBuffer.data(), kFrameBytes, &late));
    EXPECT_EQ(pin_->SetState(KSSTATE_STOP), near->SetState(KSSTATE_STOP));
    std::unique_ptr<KsPin> another;
    EXPECT_EQ(opened->OpenPin(0, &format.DataFormat, &another),
              filter_->OpenPin(0, &format.DataFormat, &another));
    std::unique_ptr<KsFilter> none;
    EXPECT_EQ(client_->OpenFilter(path, &none), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(pin_->Close(), STATUS_SUCCESS);
    EXPECT_EQ(near->Close(), STATUS_SUCCESS);

    // A registration that ended hears no more. One made later hears the arrivals after any the
    // ended one would have heard, as the host reports each change to its registrations in turn.
    everyRegistration.reset();
    Heard later;
    std::unique_ptr<DeviceNotification> laterRegistration;
    ASSERT_EQ(client_->RegisterDeviceNotification(
                  GUID{}, later.Recorder([](const DeviceChange&) {}), &laterRegistration),
              STATUS_SUCCESS);
    ASSERT_EQ(driver_->AddDevice(pdo_, &device_), STATUS_SUCCESS);
    device = device_.get();
    const std::vector<DeviceChange> arrived = capture.Wait(2);
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[1].kind, DeviceChange::Kind::kArrival);
    EXPECT_EQ(arrived[1].path, path);
    EXPECT_EQ(listed, (std::vector<bool>{false, true}));
    EXPECT_EQ(later.Wait(3).size(), 3u);
    EXPECT_EQ(every.Wait(0).size(), 3u);

    std::unique_ptr<KsFilter> again;
    ASSERT_EQ(client_->OpenFilter(path, &again), STATUS_SUCCESS);
    ASSERT_EQ(again->OpenPin(0, &format.DataFormat, &pin_), STATUS_SUCCESS);
    EXPECT_EQ(pin_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
}

// What a broken or hostile client sends ends its connection, and nothing else.
TEST(RemoteSessionTest, AClientThatBreaksTheProtocolIsDisconnected) {
    class EmptyDirectory final : public DeviceDirectory {
        std::vector<Interface> List(const GUID&) override { return {}; }
        NTSTATUS Open(const std::string&, std::unique_ptr<KsFilter>*) override {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
    } directory;
    const std::vector<std::uint8_t> hello = ipc::Writer(kHello, 1).U32(kProtocolVersion).Message();
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> messages;
        bool withDescriptor = false;
    } cases[] = {
        {"shorter than its header", {hello, {1, 2, 3}}},
        {"before the greeting", {ipc::Writer(kPinCount, 1).U32(1).Message()}},
        {"another version", {ipc::Writer(kHello, 1).U32(kProtocolVersion + 1).Message()}},
        {"unknown operation", {hello, ipc::Writer(999, 2).Message()}},
        {"a handle never given", {hello, ipc::Writer(kPinCount, 2).U32(7).Message()}},
        {"a field missing", {hello, ipc::Writer(kPinDescription, 2).U32(1).Message()}},
        {"bytes left over", {hello, ipc::Writer(kListInterfaces, 2).Guid({}).U8(0).Message()}},
        {"closing what is not open", {hello, ipc::Writer(kCloseHandle, 2).U32(1).Message()}},
        {"a descriptor with a request that takes none",
         {hello, ipc::Writer(kListInterfaces, 2).Guid({}).Message()},
         true},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        auto server = std::make_shared<ipc::Channel>(fds[0]);
        ipc::Channel client(fds[1]);
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            const int descriptor = ::dup(0);
            const bool attach = c.withDescriptor && i + 1 == c.messages.size();
            ASSERT_TRUE(client.Send(c.messages[i], attach ? std::span<const int>(&descriptor, 1)
                                                          : std::span<const int>()));
            ::close(descriptor);
        }
        client.Shutdown();
        ServerSession session(server, directory);
        EXPECT_NE(session.Serve(), "") << c.what;
    }
}

}  // namespace
}  // namespace streamclass::testing
