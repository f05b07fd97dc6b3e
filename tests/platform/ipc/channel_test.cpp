/*
 * Exercises Channel, a message channel over a connected Unix socket, together with the Writer
 * message builder and SharedMemory. Each test builds a socket pair whose two ends are owned by
 * Channel objects, sends with Send or TrySend, and reads back with Receive, which returns a
 * Channel::Received outcome and hands over any passed descriptors in ReceivedFds. The last test
 * covers Listen, Connect and Accept on a filesystem socket and the peer credentials that PeerUser
 * reports.
 */
#include "platform/ipc/channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/ipc/shared_memory.h"
#include "platform/ipc/wire.h"

namespace ipc {
namespace {

// SOCK_SEQPACKET keeps message boundaries, so each Send is met by exactly one Receive; each
// Channel takes ownership of one end.
struct Pair {
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        a = std::make_unique<Channel>(fds[0]);
        b = std::make_unique<Channel>(fds[1]);
    }
    std::unique_ptr<Channel> a;
    std::unique_ptr<Channel> b;
};

TEST(ChannelTest, MessagesArriveWholeAndInOrder) {
    Pair pair;
    const std::vector<std::uint8_t> first = Writer(1, 1).U32(11).Message();
    // At 5000 bytes the second message is far longer than the first, so the check after it shows
    // the received message is sized to each message.
    const std::vector<std::uint8_t> second = Writer(2, 2).Text(std::string(5000, 'x')).Message();
    ASSERT_TRUE(pair.a->Send(first));
    ASSERT_TRUE(pair.a->Send(second));
    std::vector<std::uint8_t> message;
    ReceivedFds fds;
    ASSERT_EQ(pair.b->Receive(&message, &fds), Channel::Received::kMessage);
    EXPECT_EQ(message, first);
    ASSERT_EQ(pair.b->Receive(&message, &fds), Channel::Received::kMessage);
    EXPECT_EQ(message, second);
    EXPECT_EQ(fds.Count(), 0u);
    // A short message after a long one is its own length: nothing of the long one is left over.
    ASSERT_TRUE(pair.a->Send(first));
    ASSERT_EQ(pair.b->Receive(&message, &fds), Channel::Received::kMessage);
    EXPECT_EQ(message, first);
}

// For threads that must not wait for a peer (a read completing in the driver): a send that
// would wait sends nothing, and what was sent arrives whole.
TEST(ChannelTest, TrySendNeverWaitsAndSendsWholeMessagesOnly) {
    Pair pair;
    std::vector<std::vector<std::uint8_t>> sent;
    Channel::TrySent outcome = Channel::TrySent::kSent;
    // Each message is 700 bytes of text whose letter cycles with i modulo 26, so neighbouring
    // messages differ and a mix-up would show; the loop ends at the first send that is not kSent,
    // with 100000 only as an upper bound.
    for (std::uint32_t i = 0; i < 100000 && outcome == Channel::TrySent::kSent; ++i) {
        std::vector<std::uint8_t> message =
            Writer(3, i).Text(std::string(700, 'a' + i % 26)).Message();
        outcome = pair.a->TrySend(message);
        if (outcome == Channel::TrySent::kSent) {
            sent.push_back(std::move(message));
        }
    }
    ASSERT_EQ(outcome, Channel::TrySent::kBusy);  // the peer's queue filled up
    ASSERT_FALSE(sent.empty());
    std::vector<std::uint8_t> message;
    ReceivedFds fds;
    for (const std::vector<std::uint8_t>& expected : sent) {
        // A time limit of 0 only takes what is already queued; the messages must come back in send
        // order and byte for byte.
        ASSERT_EQ(pair.b->Receive(&message, &fds, 0), Channel::Received::kMessage);
        ASSERT_EQ(message, expected);
    }
    EXPECT_EQ(pair.b->Receive(&message, &fds, 0), Channel::Received::kTimedOut);
    EXPECT_EQ(pair.a->TrySend(sent[0]), Channel::TrySent::kSent);  // room again
    // Destroying b closes its end, so the next TrySend can no longer deliver and reports kFailed
    // rather than kBusy.
    pair.b.reset();
    EXPECT_EQ(pair.a->TrySend(sent[0]), Channel::TrySent::kFailed);
}

TEST(ChannelTest, AReceiveWithATimeLimitEndsWithItOrWithTheMessage) {
    Pair pair;
    std::vector<std::uint8_t> message;
    ReceivedFds fds;
    // With nothing sent, a 20 ms limit runs out and gives kTimedOut.
    EXPECT_EQ(pair.b->Receive(&message, &fds, 20), Channel::Received::kTimedOut);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pair.a->Send(Writer(4, 4).U32(7).Message());
    });
    // The 10 second limit only bounds a hang; the message sent after about 20 ms ends the wait
    // first.
    EXPECT_EQ(pair.b->Receive(&message, &fds, 10000), Channel::Received::kMessage);
    late.join();
    EXPECT_EQ(message, Writer(4, 4).U32(7).Message());
    // Shutting down a's end makes b's next receive report kClosed instead of waiting out its
    // limit.
    pair.a->Shutdown();
    EXPECT_EQ(pair.b->Receive(&message, &fds, 10000), Channel::Received::kClosed);
}

// The reader's buffers are mapped on both sides: what one writes, the other sees, and nothing
// of it crossed the socket.
TEST(ChannelTest, SharedMemoryPassedWithAMessageIsTheSameMemory) {
    Pair pair;
    std::unique_ptr<SharedMemory> mine = SharedMemory::Create(1 << 20, "frames");
    ASSERT_NE(mine, nullptr);
    const int fd = mine->Fd();
    // The region's descriptor rides along with a message whose only field is the region's size, so
    // the receiver can ask Map for exactly that size.
    ASSERT_TRUE(pair.a->Send(Writer(5, 9).U64(mine->Size()).Message(), {&fd, 1}));

    std::vector<std::uint8_t> message;
    ReceivedFds fds;
    ASSERT_EQ(pair.b->Receive(&message, &fds), Channel::Received::kMessage);
    ASSERT_EQ(fds.Count(), 1u);
    Reader reader(message);
    std::unique_ptr<SharedMemory> theirs = SharedMemory::Map(fds.Take(0), reader.U64());
    ASSERT_NE(theirs, nullptr);
    // 100 bytes written at offset 4096 through the receiver's mapping must show in the creator's
    // mapping; the byte right after the range is still zero, so only those bytes changed.
    std::memset(theirs->Data() + 4096, 0x5A, 100);
    EXPECT_EQ(mine->Data()[4096 + 99], 0x5A);
    EXPECT_EQ(mine->Data()[4096 + 100], 0);
}

TEST(ChannelTest, OverlongMessagesAreRefusedOnBothSides) {
    Pair pair;
    const std::vector<std::uint8_t> big(kMaxMessage + 1, 1);
    EXPECT_FALSE(pair.a->Send(big));
    // A peer that bypasses Send is seen as malformed, with the descriptors it sent closed.
    int raw[2];
    // A raw socket pair lets the test send an overlong packet with plain send, which Send itself
    // refused just above.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, raw), 0);
    Channel receiver(raw[1]);
    ASSERT_EQ(::send(raw[0], big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
    std::vector<std::uint8_t> message;
    ReceivedFds fds;
    EXPECT_EQ(receiver.Receive(&message, &fds), Channel::Received::kMalformed);
    ::close(raw[0]);
}

TEST(ChannelTest, ClosingOrShuttingDownEndsTheReceive) {
    Pair pair;
    std::vector<std::uint8_t> message;
    ReceivedFds fds;
    pair.a.reset();
    EXPECT_EQ(pair.b->Receive(&message, &fds), Channel::Received::kClosed);
    EXPECT_FALSE(pair.b->Send(Writer(1, 1).Message()));

    Pair other;
    // Whether this receive starts before or after b's own Shutdown, it has to return kClosed.
    std::thread receiver([&] {
        std::vector<std::uint8_t> got;
        ReceivedFds none;
        EXPECT_EQ(other.b->Receive(&got, &none), Channel::Received::kClosed);
    });
    other.b->Shutdown();
    receiver.join();
}

TEST(ChannelTest, TheListeningSocketIsTheOwnersOnlyAndNamesItsPeer) {
    // mkdtemp replaces the XXXXXX with a unique name and creates the folder, so the socket path
    // cannot collide with another run.
    char folder[] = "/tmp/orca-ipc-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::filesystem::path path = std::filesystem::path(folder) / "host.socket";
    std::string error;
    const int listener = Listen(path, &error);
    ASSERT_GE(listener, 0) << error;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(Listen(path, &error), -1);  // never replaces what is there

    const int client = Connect(path);
    ASSERT_GE(client, 0);
    const int served = Accept(listener);
    ASSERT_GE(served, 0);
    Channel server(served);
    // user starts at an arbitrary value so the check below sees what PeerUser wrote.
    uid_t user = 12345;
    pid_t process = 0;
    ASSERT_TRUE(server.PeerUser(&user, &process));
    EXPECT_EQ(user, ::getuid());
    EXPECT_EQ(process, ::getpid());
    ::close(client);
    ::close(listener);
    // Once the folder and its socket file are gone, Connect finds nothing at the path and returns
    // -1.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(Connect(path), -1);
}

}  // namespace
}  // namespace ipc
