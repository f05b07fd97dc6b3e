// One end of a connection between the device host and a client: a Unix socket of sequenced
// packets, so that each message arrives whole and alone, with file descriptors (shared memory)
// passed beside a message when it needs them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

struct msghdr;

namespace ipc {

// The file descriptors that arrived with a message; closed with it unless taken.
class ReceivedFds {
  public:
    ReceivedFds() = default;
    ~ReceivedFds();
    ReceivedFds(const ReceivedFds&) = delete;
    ReceivedFds& operator=(const ReceivedFds&) = delete;
    ReceivedFds(ReceivedFds&& other) noexcept;
    ReceivedFds& operator=(ReceivedFds&& other) noexcept;

    std::size_t Count() const { return fds_.size(); }
    // The descriptor at `index`, now the caller's to close; -1 when there is none.
    int Take(std::size_t index);
    void Add(int fd) { fds_.push_back(fd); }
    void CloseAll();

  private:
    std::vector<int> fds_;
};

class Channel {
  public:
    // Takes `fd`, a connected socket of sequenced packets.
    explicit Channel(int fd);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Sends one message and, when given, descriptors with it; any thread may send. False when
    // the peer is gone or the message is too long.
    bool Send(std::span<const std::uint8_t> message, std::span<const int> fds = {});

    enum class TrySent {
        kSent,
        kBusy,    // another thread is sending, or the peer's queue is full: nothing was sent
        kFailed,  // the peer is gone or the message is too long
    };
    // Sends one message without waiting for anything; for threads that must not wait for a peer.
    TrySent TrySend(std::span<const std::uint8_t> message);

    enum class Received {
        kMessage,
        kClosed,     // the peer closed its end (or Shutdown was called)
        kMalformed,  // longer than a message may be, or more descriptors than a message carries
        kTimedOut,   // nothing came within the time given
    };
    // Waits for the next message, at most `timeoutMs` milliseconds when it is not negative. One
    // thread at a time receives.
    Received Receive(std::vector<std::uint8_t>* message, ReceivedFds* fds, int timeoutMs = -1);

    // Ends the connection in both directions: a Receive waiting in another thread returns
    // kClosed, and the peer sees its end closed.
    void Shutdown();

    // The user the peer process runs as, from the kernel; false when it cannot be told.
    bool PeerUser(uid_t* user, pid_t* process = nullptr) const;

  private:
    // Sends under sendLock_; 0, or the error that kept the whole message from going.
    int SendLocked(const ::msghdr& header, std::size_t size, int flags);

    int fd_;
    std::mutex sendLock_;
    // Where messages land before they are copied out at their size: a buffer kept from one
    // message to the next and never cleared, as each is up to kMaxMessage long.
    std::unique_ptr<std::uint8_t[]> inbox_;
};

// The most descriptors one message carries.
constexpr std::size_t kMaxFds = 4;

// A listening socket at `path`, reachable by its owner only (mode 0600); -1 with `error` set
// when it cannot be made. A file already at `path` is not replaced: the caller decides whether
// it is stale.
int Listen(const std::filesystem::path& path, std::string* error);
// Waits for the next client of a listening socket; -1 when the socket was shut down.
int Accept(int listener);
// Connects to the socket at `path`; -1 with errno set when nothing listens there.
int Connect(const std::filesystem::path& path);

}  // namespace ipc
