// What a client of the device host can send: each input is one connection's messages, handed
// to the host's session as they would arrive, against the simulated camera started once per
// process in a temporary system root. Whatever the messages, the session either answers or
// disconnects the client, and at the end of the connection everything the client opened is
// closed again (the pool's blocks are back where they were).
//
// Input: messages, each a length (2 bytes, little-endian) and that many bytes. To reach past the
// greeting, an input starting with byte 0xA5 gets a valid greeting first, and one with 0x5A
// also an opened filter as handle 1. A request to share memory comes with 1 MiB of it. The
// session answers the host's own requests (the tools' camera requests among them) and treats the
// camera's tuning record as the device host does.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ipc/channel.h"
#include "platform/ipc/shared_memory.h"
#include "platform/ipc/wire.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "platform/streamclass/port.h"
#include "platform/streamclass/remote/protocol.h"
#include "platform/streamclass/remote/server_session.h"
#include "tests/support/temp_root.h"
#include "tools/devhost/camera_side.h"
#include "tools/host/camera_host.h"

namespace {

using namespace streamclass::remote;

class StartedCamera final : public DeviceDirectory, public HostControl {
  public:
    StartedCamera() {
        host_ = std::make_unique<host::CameraHost>();
        if (!NT_SUCCESS(host_->Start())) {
            std::abort();
        }
    }
    std::vector<Interface> List(const GUID&) override { return {{"camera", GUID{}, "camera"}}; }
    NTSTATUS Open(const std::string& path,
                  std::unique_ptr<streamclass::KsFilter>* filter) override {
        return path == "camera" ? host_->OpenFilter(filter) : STATUS_OBJECT_NAME_NOT_FOUND;
    }
    std::optional<CallerBuffer> CallerBufferOf(const KSPROPERTY& property,
                                               std::span<const std::uint8_t> data) override {
        return devhost::CameraCallerBuffer(property, data);
    }
    std::string Status() override { return "fuzzing"; }
    void RequestStop() override {}
    NTSTATUS PressButton(std::uint32_t frames) override {
        sim::VideoStream& stream = host_->Camera().Stream();
        stream.HoldButtonDuring(stream.FramesPrepared(), frames);
        return STATUS_SUCCESS;
    }
    bool CameraRequest(std::span<const std::uint8_t> request, NTSTATUS* status,
                       std::vector<std::uint8_t>* reply) override {
        devhost::LocalCamera camera(host_->Context());
        return devhost::ServeCameraRequest(&camera, request, status, reply);
    }

  private:
    // Made before the camera, whose registry it holds, and removed after it.
    testing_support::TempRoot root_;
    std::unique_ptr<host::CameraHost> host_;
};

StartedCamera& Camera() {
    static kernel::clock::ScopedTimeScale fast(1000);
    static StartedCamera camera;
    return camera;
}

// Reads and drops what the session answers, so that its sends never wait for a full socket.
void Drain(int fd) {
    std::vector<std::uint8_t> buffer(ipc::kMaxMessage + 1);
    while (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StartedCamera& camera = Camera();
    const std::uint64_t blocks = kernel::pool::OutstandingTotal().blocks;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        std::abort();
    }
    {
        auto channel = std::make_shared<ipc::Channel>(fds[0]);
        ServerSession session(channel, camera, &camera);
        std::vector<std::vector<std::uint8_t>> messages;
        if (size > 0 && (data[0] == 0xA5 || data[0] == 0x5A)) {
            messages.push_back(ipc::Writer(kHello, 1).U32(kProtocolVersion).Message());
            if (data[0] == 0x5A) {
                messages.push_back(ipc::Writer(kOpenFilter, 2).Text("camera").Message());
            }
            ++data;
            --size;
        }
        while (size >= 2) {
            const std::size_t length = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
            messages.emplace_back(data + 2, data + 2 + length);
            data += 2 + length;
            size -= 2 + length;
        }
        for (const std::vector<std::uint8_t>& message : messages) {
            // Memory to share comes with its request, as a client sends it.
            ipc::ReceivedFds passed;
            ipc::Reader head(message);
            std::unique_ptr<ipc::SharedMemory> memory;
            if (head.HasHeader() && head.Head().operation == kShareMemory) {
                memory = ipc::SharedMemory::Create(1 << 20, "fuzz");
                passed.Add(::dup(memory->Fd()));
            }
            std::string why;
            const bool kept = session.Handle(message, passed, &why);
            Drain(fds[1]);
            if (!kept) {
                break;
            }
        }
    }  // the connection ends: the session closes what the messages opened
    Drain(fds[1]);
    ::close(fds[1]);
    if (kernel::pool::OutstandingTotal().blocks != blocks) {
        std::fprintf(
            stderr, "host_session_fuzz: %llu pool blocks left behind\n",
            static_cast<unsigned long long>(kernel::pool::OutstandingTotal().blocks - blocks));
        std::abort();
    }
    return 0;
}
