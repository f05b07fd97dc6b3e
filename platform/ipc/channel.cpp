/*
 * Carries messages over Unix sockets of sequenced packets. Listen and Accept on one side and
 * Connect on the other give descriptors for a Channel to take. Send and TrySend build a msghdr and
 * then share the send path under sendLock_, so concurrent senders never interleave. Receive reads
 * one datagram into a buffer kept between calls and moves any descriptors that came with it into a
 * ReceivedFds. That ReceivedFds owns them until Take hands one out or CloseAll closes the rest.
 */
#include "platform/ipc/channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ipc/wire.h"

namespace ipc {

namespace {

// The path must fit together with its terminating NUL, so a path exactly as long as sun_path is
// refused. The memset leaves the rest of the structure zeroed.
bool SocketAddress(const std::filesystem::path& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address->sun_path) {
        return false;
    }
    std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

ReceivedFds::~ReceivedFds() {
    CloseAll();
}

// The source is emptied so its destructor closes nothing that now belongs here.
ReceivedFds::ReceivedFds(ReceivedFds&& other) noexcept : fds_(std::move(other.fds_)) {
    other.fds_.clear();
}

// Descriptors already held are closed before being replaced, so none leak.
ReceivedFds& ReceivedFds::operator=(ReceivedFds&& other) noexcept {
    if (this != &other) {
        CloseAll();
        fds_ = std::move(other.fds_);
        other.fds_.clear();
    }
    return *this;
}

// The slot is set to -1 rather than removed, so Count and the other indices stay the same and
// CloseAll skips the taken one.
int ReceivedFds::Take(std::size_t index) {
    if (index >= fds_.size()) {
        return -1;
    }
    const int fd = fds_[index];
    fds_[index] = -1;
    return fd;
}

void ReceivedFds::CloseAll() {
    for (const int fd : fds_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    fds_.clear();
}

Channel::Channel(int fd) : fd_(fd) {}

Channel::~Channel() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The control buffer is sized for kMaxFds, but msg_controllen covers only the descriptors actually
// sent. With none, no control data is attached. The header is built before the lock is taken, so
// the lock covers only the send itself.
bool Channel::Send(std::span<const std::uint8_t> message, std::span<const int> fds) {
    if (message.size() > kMaxMessage || fds.size() > kMaxFds) {
        return false;
    }
    iovec part{const_cast<std::uint8_t*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
    if (!fds.empty()) {
        header.msg_control = control;
        header.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(rights), fds.data(), sizeof(int) * fds.size());
    }
    std::lock_guard<std::mutex> lock(sendLock_);
    return SendLocked(header, message.size(), 0) == 0;
}

// Carries no descriptors. If another thread holds sendLock_, it returns kBusy at once instead of
// waiting.
Channel::TrySent Channel::TrySend(std::span<const std::uint8_t> message) {
    if (message.size() > kMaxMessage) {
        return TrySent::kFailed;
    }
    iovec part{const_cast<std::uint8_t*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    std::unique_lock<std::mutex> lock(sendLock_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return TrySent::kBusy;
    }
    const int error = SendLocked(header, message.size(), MSG_DONTWAIT);
    if (error == 0) {
        return TrySent::kSent;
    }
    // A message of a packet socket goes whole or not at all: a full queue sent nothing.
    return error == EAGAIN || error == EWOULDBLOCK ? TrySent::kBusy : TrySent::kFailed;
}

// Returns 0 or an errno value. A send that reports fewer bytes than asked is turned into EMSGSIZE,
// and EINTR is retried.
int Channel::SendLocked(const msghdr& header, std::size_t size, int flags) {
    for (;;) {
        // MSG_NOSIGNAL: a peer that is gone is an error, not a SIGPIPE that ends us.
        const ssize_t sent = ::sendmsg(fd_, &header, MSG_NOSIGNAL | flags);
        if (sent >= 0) {
            return static_cast<std::size_t>(sent) == size ? 0 : EMSGSIZE;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

// Any descriptors and bytes left from the previous call are dropped first, so every result other
// than kMessage leaves both empty. A negative timeout skips poll, and recvmsg then blocks.
Channel::Received Channel::Receive(std::vector<std::uint8_t>* message, ReceivedFds* fds,
                                   int timeoutMs) {
    fds->CloseAll();
    message->clear();
    if (timeoutMs >= 0) {
        pollfd ready{fd_, POLLIN, 0};
        int polled;
        do {
            polled = ::poll(&ready, 1, timeoutMs);
        } while (polled < 0 && errno == EINTR);
        // A poll error other than EINTR falls through to recvmsg, which reports it.
        if (polled == 0) {
            return Received::kTimedOut;
        }
        // Anything else (a message, the peer's end, an error) is for recvmsg to tell.
    }
    // One byte more than a message may hold, so that an overlong one shows as such.
    constexpr std::size_t kInboxSize = kMaxMessage + 1;
    // The inbox is allocated on the first receive and left uninitialised; only the bytes received
    // are ever copied out.
    if (inbox_ == nullptr) {
        inbox_ = std::make_unique_for_overwrite<std::uint8_t[]>(kInboxSize);
    }
    iovec part{inbox_.get(), kInboxSize};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    header.msg_control = control;
    // Room for kMaxFds descriptors only; a sender passing more gets MSG_CTRUNC and the message is
    // refused below.
    header.msg_controllen = sizeof control;
    ssize_t received;
    do {
        // MSG_CMSG_CLOEXEC marks every received descriptor close-on-exec as it arrives.
        received = ::recvmsg(fd_, &header, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    // A return of 0 and any error other than EINTR are both reported as kClosed.
    if (received <= 0) {
        return Received::kClosed;
    }
    message->assign(inbox_.get(), inbox_.get() + received);
    for (cmsghdr* extra = CMSG_FIRSTHDR(&header); extra != nullptr;
         extra = CMSG_NXTHDR(&header, extra)) {
        if (extra->cmsg_level == SOL_SOCKET && extra->cmsg_type == SCM_RIGHTS) {
            // Three descriptors give cmsg_len = CMSG_LEN(12), and CMSG_LEN(12) - CMSG_LEN(0) = 12,
            // or 3 ints. Each is copied with memcpy so no int is read unaligned from CMSG_DATA.
            const std::size_t count = (extra->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(extra) + i * sizeof(int), sizeof fd);
                fds->Add(fd);
            }
        }
    }
    // The descriptors were collected before this check so that a malformed message still has them
    // closed. A datagram of kMaxMessage + 1 bytes fills the inbox and is refused here.
    if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || message->size() > kMaxMessage) {
        message->clear();
        fds->CloseAll();
        return Received::kMalformed;
    }
    return Received::kMessage;
}

// Only ends traffic; the descriptor stays open until the destructor closes it.
void Channel::Shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
}

// The credentials come from SO_PEERCRED, which the kernel fills in for the connected peer; the
// process id is written only when asked for.
bool Channel::PeerUser(uid_t* user, pid_t* process) const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return false;
    }
    *user = credentials.uid;
    if (process != nullptr) {
        *process = credentials.pid;
    }
    return true;
}

int Listen(const std::filesystem::path& path, std::string* error) {
    sockaddr_un address;
    if (!SocketAddress(path, &address)) {
        *error = "the socket path '" + path.string() + "' is too long";
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    // Made with no access for anyone, then opened to its owner: no window in which another
    // user could connect.
    const mode_t old = ::umask(0777);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno is captured right after bind, before any other call can change it.
    const int bindError = errno;
    ::umask(old);
    if (bound != 0) {
        *error = std::strerror(bindError);
        ::close(fd);
        return -1;
    }
    // On failure the socket file bind just made is unlinked, so a failed Listen leaves nothing at
    // the path. The backlog is 16.
    if (::chmod(address.sun_path, 0600) != 0 || ::listen(fd, 16) != 0) {
        *error = std::strerror(errno);
        ::unlink(address.sun_path);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Retries on EINTR and on ECONNABORTED, a client that left before it was accepted; any other error
// returns -1.
int Accept(int listener) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 || (errno != EINTR && errno != ECONNABORTED)) {
            return fd;
        }
    }
}

int Connect(const std::filesystem::path& path) {
    sockaddr_un address;
    if (!SocketAddress(path, &address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // errno is restored after close so the caller sees the connect error.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace ipc
