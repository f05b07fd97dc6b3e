// The still-image service's requests across the socket: the device's name and the switch go to
// the host, its answers (the event and its data, or why not) come back, and a host without the
// service or a malformed request is told apart.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/ipc/wire.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/streamclass/remote/host_client.h"
#include "platform/streamclass/remote/protocol.h"
#include "platform/streamclass/remote/server_session.h"
#include "tests/support/temp_root.h"

namespace streamclass::testing {
namespace {

using namespace streamclass::remote;

const GUID kEvent = KSEVENTSETID_VIDCAPTOSTI;  // the button's

class NoDevices final : public DeviceDirectory {
  public:
    std::vector<Interface> List(const GUID&) override { return {}; }
    NTSTATUS Open(const std::string&, std::unique_ptr<KsFilter>*) override {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
};

// A host whose still-image service knows one device, "cam", with one event so far.
class StillHost final : public HostControl {
  public:
    std::string Status() override { return {}; }
    void RequestStop() override {}
    NTSTATUS PressButton(std::uint32_t) override { return STATUS_SUCCESS; }
    NTSTATUS LastStillNotification(const std::string& device, GUID* event,
                                   std::vector<std::uint8_t>* data) override {
        if (device != "cam") {
            return STATUS_NOT_FOUND;
        }
        if (!seen) {
            return STATUS_NO_MORE_ENTRIES;
        }
        *event = kEvent;
        *data = {1, 2, 3};
        return STATUS_SUCCESS;
    }
    NTSTATUS EnableStillNotifications(const std::string& device, bool enable) override {
        if (device != "cam") {
            return STATUS_NOT_FOUND;
        }
        enabled = enable;
        return STATUS_SUCCESS;
    }
    bool seen = false;
    bool enabled = true;
};

class RemoteStillTest : public ::testing::Test {
  protected:
    // Serves one client with `control` (null: a host that answers nothing about itself).
    void Serve(HostControl* control) {
        folder_ = testing_support::MakeTempFolder("orca-remote-still");
        std::string error;
        listener_ = ipc::Listen(folder_ / "host", &error);
        ASSERT_GE(listener_, 0) << error;
        server_ = std::thread([this, control] {
            const int fd = ipc::Accept(listener_);
            if (fd >= 0) {
                ServerSession session(std::make_shared<ipc::Channel>(fd), directory_, control);
                why_ = session.Serve();
            }
        });
        ASSERT_EQ(HostClient::Connect(folder_ / "host", &client_), STATUS_SUCCESS);
    }
    void TearDown() override {
        client_.reset();
        if (server_.joinable()) {
            ::shutdown(listener_, SHUT_RDWR);
            server_.join();
            ::close(listener_);
        }
        std::filesystem::remove_all(folder_);
    }

    NoDevices directory_;
    std::filesystem::path folder_;
    int listener_ = -1;
    std::thread server_;
    std::string why_;
    std::unique_ptr<HostClient> client_;
};

TEST_F(RemoteStillTest, TheServiceAnswersAboutItsDevices) {
    StillHost host;
    Serve(&host);
    GUID event{};
    std::vector<std::uint8_t> data{9};
    EXPECT_EQ(client_->LastStillNotification("cam", &event, &data), STATUS_NO_MORE_ENTRIES);
    EXPECT_EQ(data, std::vector<std::uint8_t>{9});
    EXPECT_EQ(client_->LastStillNotification("other", &event, &data), STATUS_NOT_FOUND);
    host.seen = true;
    ASSERT_EQ(client_->LastStillNotification("cam", &event, &data), STATUS_SUCCESS);
    EXPECT_EQ(event, kEvent);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2, 3}));

    EXPECT_EQ(client_->EnableStillNotifications("cam", false), STATUS_SUCCESS);
    EXPECT_FALSE(host.enabled);
    EXPECT_EQ(client_->EnableStillNotifications("cam", true), STATUS_SUCCESS);
    EXPECT_TRUE(host.enabled);
    EXPECT_EQ(client_->EnableStillNotifications("other", false), STATUS_NOT_FOUND);
}

TEST_F(RemoteStillTest, AHostWithoutTheServiceRefusesTheRequest) {
    Serve(nullptr);
    GUID event{};
    std::vector<std::uint8_t> data;
    // A host that answers nothing about itself takes the request as one it cannot serve.
    EXPECT_EQ(client_->LastStillNotification("cam", &event, &data), STATUS_PIPE_BROKEN);
    TearDown();
    EXPECT_NE(why_.find("malformed"), std::string::npos) << why_;
}

// What the client library never sends ends the connection, and the service hears nothing.
TEST(RemoteStillSessionTest, MalformedRequestsAreRefused) {
    NoDevices directory;
    StillHost host;
    const std::vector<std::uint8_t> hello = ipc::Writer(kHello, 1).U32(kProtocolVersion).Message();
    const struct {
        const char* what;
        std::vector<std::uint8_t> message;
    } cases[] = {
        {"a switch other than on or off",
         ipc::Writer(kStillHwNotifications, 2).Text("cam").U32(2).Message()},
        {"no name", ipc::Writer(kStillNotification, 2).Message()},
        {"bytes left over", ipc::Writer(kStillNotification, 2).Text("cam").U8(0).Message()},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        auto server = std::make_shared<ipc::Channel>(fds[0]);
        ipc::Channel client(fds[1]);
        ASSERT_TRUE(client.Send(hello, {}));
        ASSERT_TRUE(client.Send(c.message, {}));
        client.Shutdown();
        ServerSession session(server, directory, &host);
        EXPECT_NE(session.Serve().find("malformed"), std::string::npos) << c.what;
        EXPECT_TRUE(host.enabled) << c.what;
    }
}

}  // namespace
}  // namespace streamclass::testing
