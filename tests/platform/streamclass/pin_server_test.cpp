// The host's side of a client's pin, driven by a pin whose reads the test completes: each read
// is reported from the thread that completes it, whatever the client's socket does, and
// collected only once reported.
#include "platform/streamclass/remote/pin_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/ipc/shared_memory.h"
#include "platform/ipc/wire.h"
#include "platform/streamclass/remote/protocol.h"

namespace streamclass::remote {
namespace {

// What the test pin saw of each read.
struct FakeRead {
    std::mutex mutex;
    KsPendingRead::CompletionRoutine routine = nullptr;
    void* context = nullptr;
    bool completed = false;
    NTSTATUS status = STATUS_PENDING;
    KsReadResult result;
    bool collected = false;
    bool collectedBeforeClose = false;
};

struct PinLog {
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeRead>> reads;
    bool closed = false;
};

// Ends a read as a driver does: the routine runs on this thread, after the read's own lock.
void Complete(FakeRead& read, NTSTATUS status, std::size_t extendedBytes = 0) {
    KsPendingRead::CompletionRoutine routine;
    void* context;
    {
        std::lock_guard lock(read.mutex);
        if (read.completed) {
            return;
        }
        read.completed = true;
        read.status = status;
        read.result.dataUsed = 100;
        read.result.extendedHeader.assign(extendedBytes, 0x5A);
        routine = read.routine;
        context = read.context;
    }
    if (routine != nullptr) {
        routine(context, status, read.result);
    }
}

class FakePendingRead final : public KsPendingRead {
  public:
    FakePendingRead(std::shared_ptr<FakeRead> read, PinLog& log)
        : read_(std::move(read)), log_(log) {}
    ~FakePendingRead() override {
        Cancel();
        Wait(0, nullptr);
    }
    NTSTATUS Wait(ULONG, KsReadResult* result) override {
        std::lock_guard logLock(log_.mutex);
        std::lock_guard lock(read_->mutex);
        if (read_->collected) {
            return STATUS_INVALID_HANDLE;
        }
        read_->collected = true;
        read_->collectedBeforeClose = !log_.closed;
        if (result != nullptr) {
            *result = read_->result;
        }
        return read_->status;
    }
    // As the driver does: a cancel ends the read at once, on the cancelling thread.
    void Cancel() override { Complete(*read_, STATUS_CANCELLED); }
    bool NotifyOnCompletion(CompletionRoutine routine, void* context) override {
        {
            std::lock_guard lock(read_->mutex);
            if (!read_->completed) {
                read_->routine = routine;
                read_->context = context;
                return true;
            }
        }
        routine(context, read_->status, read_->result);
        return true;
    }

  private:
    std::shared_ptr<FakeRead> read_;
    PinLog& log_;
};

class FakePin final : public KsPin {
  public:
    explicit FakePin(PinLog& log) : log_(log) {}
    NTSTATUS SetState(KSSTATE) override { return STATUS_SUCCESS; }
    NTSTATUS GetState(KSSTATE*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Read(void*, ULONG, ULONG, KsReadResult*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS BeginRead(void*, ULONG, std::unique_ptr<KsPendingRead>* read) override {
        auto state = std::make_shared<FakeRead>();
        {
            std::lock_guard lock(log_.mutex);
            log_.reads.push_back(state);
        }
        *read = std::make_unique<FakePendingRead>(state, log_);
        return STATUS_SUCCESS;
    }
    NTSTATUS Property(const KSPROPERTY&, const void*, ULONG, void*, ULONG, ULONG*) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS ProposeDataFormat(const KSDATAFORMAT*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetDataFormat(const KSDATAFORMAT*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetMasterClock(std::shared_ptr<KsClock>) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Close() override {
        std::lock_guard lock(log_.mutex);
        log_.closed = true;
        return STATUS_SUCCESS;
    }

  private:
    PinLog& log_;
};

constexpr std::uint32_t kPinHandle = 7;

class PinServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        // A small queue toward the client, so that a client slow to read fills it soon.
        const int small = 4096;
        ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        hostEnd_ = std::make_shared<ipc::Channel>(fds[0]);
        clientEnd_ = std::make_unique<ipc::Channel>(fds[1]);
        server_ =
            std::make_unique<PinServer>(std::make_unique<FakePin>(log_), kPinHandle, hostEnd_);
        std::unique_ptr<ipc::SharedMemory> memory = ipc::SharedMemory::Create(1 << 16, "reads");
        ASSERT_NE(memory, nullptr);
        ASSERT_TRUE(server_->Share(::dup(memory->Fd()), memory->Size(), &region_));
    }

    void Begin(std::uint32_t read) {
        NTSTATUS status = STATUS_PENDING;
        ASSERT_EQ(server_->BeginRead(region_, 0, 100, read, &status), PinServer::Outcome::kBegun);
        ASSERT_EQ(status, STATUS_SUCCESS);
    }

    std::shared_ptr<FakeRead> ReadAt(std::size_t index) {
        std::lock_guard lock(log_.mutex);
        return log_.reads.at(index);
    }

    // The next completion the client hears: read number and status.
    std::pair<std::uint32_t, NTSTATUS> NextDone() {
        std::vector<std::uint8_t> message;
        ipc::ReceivedFds fds;
        EXPECT_EQ(clientEnd_->Receive(&message, &fds, 10000), ipc::Channel::Received::kMessage);
        ipc::Reader in(message);
        EXPECT_TRUE(in.HasHeader());
        EXPECT_EQ(in.Head().operation, kReadDone);
        EXPECT_EQ(in.U32(), kPinHandle);
        const std::uint32_t read = in.U32();
        const auto status = static_cast<NTSTATUS>(in.U32());
        return {read, status};
    }

    PinLog log_;
    std::shared_ptr<ipc::Channel> hostEnd_;
    std::unique_ptr<ipc::Channel> clientEnd_;
    std::unique_ptr<PinServer> server_;
    std::uint32_t region_ = 0;
};

TEST_F(PinServerTest, CompletionsAreReportedInOrderWithoutWaitingForASlowClient) {
    constexpr std::uint32_t kReads = kMaxReadsPerPin;
    for (std::uint32_t read = 1; read <= kReads; ++read) {
        Begin(read);
    }
    // Far more than the client's queue holds while it reads nothing: a completing thread that
    // waited for room would never come back from here.
    for (std::uint32_t i = 0; i < kReads; ++i) {
        Complete(*ReadAt(i), STATUS_SUCCESS, 2000);
    }
    for (std::uint32_t read = 1; read <= kReads; ++read) {
        const auto [number, status] = NextDone();
        EXPECT_EQ(number, read);
        EXPECT_EQ(status, STATUS_SUCCESS);
    }
    // Reported reads are collected (and make room) when the client next begins one.
    Begin(kReads + 1);
    for (std::uint32_t i = 0; i < kReads; ++i) {
        EXPECT_TRUE(ReadAt(i)->collected) << "read " << i + 1;
    }
    EXPECT_FALSE(ReadAt(kReads)->collected);
}

TEST_F(PinServerTest, ACancelEndingTheReadAtOnceIsReportedOnce) {
    Begin(1);
    Begin(2);
    EXPECT_TRUE(server_->CancelRead(2));  // the routine runs inside the cancel, on this thread
    const auto [number, status] = NextDone();
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(status, STATUS_CANCELLED);
    // Once reported, the read is no longer there to cancel.
    EXPECT_FALSE(server_->CancelRead(2));
    EXPECT_FALSE(server_->CancelRead(3));
    std::vector<std::uint8_t> message;
    ipc::ReceivedFds fds;
    EXPECT_EQ(clientEnd_->Receive(&message, &fds, 0), ipc::Channel::Received::kTimedOut);
}

TEST_F(PinServerTest, ClosingCancelsReportsAndCollectsEveryReadBeforeThePinCloses) {
    for (std::uint32_t read = 1; read <= 3; ++read) {
        Begin(read);
    }
    Complete(*ReadAt(0), STATUS_SUCCESS);  // reported, not collected yet
    server_.reset();
    ASSERT_TRUE(log_.closed);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(ReadAt(i)->collectedBeforeClose) << "read " << i + 1;
    }
    EXPECT_EQ(NextDone(), std::make_pair(1u, STATUS_SUCCESS));
    EXPECT_EQ(NextDone(), std::make_pair(2u, STATUS_CANCELLED));
    EXPECT_EQ(NextDone(), std::make_pair(3u, STATUS_CANCELLED));
}

}  // namespace
}  // namespace streamclass::remote
