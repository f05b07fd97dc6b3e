// One client's connection to the device host: requests wait for their replies, reads and events
// for what the host sends on its own (read completions, event signals). A thread that waits reads
// the socket itself when no other does, and hands what is not its own to whoever waits for it;
// so a reply or a completion wakes the thread it is for and no other. A background thread reads
// only while nobody waits, so that what comes then is taken in too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/ipc/channel.h"
#include "platform/ipc/wire.h"
#include "platform/streamclass/client.h"
#include "platform/streamclass/remote/device_change.h"

namespace streamclass::remote {

// The completion of one read, filled in when the host reports it.
struct ReadCompletion {
    bool done = false;
    NTSTATUS status = STATUS_PENDING;
    KsReadResult result;
};

// What an enabled event has heard: signals not yet waited for, and whether it ended.
struct EventSignals {
    std::uint32_t pending = 0;
    std::optional<NTSTATUS> ended;
};

using DeviceChangeCallback = std::function<void(const DeviceChange&)>;

class Connection {
  public:
    explicit Connection(std::unique_ptr<ipc::Channel> channel);
    // Ends the connection and the receiving thread.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends a request and waits for its reply; the reply's reader stands after the status,
    // which is returned. STATUS_PIPE_BROKEN when the host is gone.
    NTSTATUS Call(ipc::Writer& request, std::vector<std::uint8_t>* reply,
                  std::span<const int> fds = {});
    std::uint32_t NextRequest();
    std::uint32_t NextRead();
    bool Gone();

    // Reads and events register before the host can report them and are forgotten after.
    void ExpectRead(std::uint32_t pin, std::uint32_t read);
    // Waits at most `timeoutMs` (kInfinite: no limit) for the read's completion; false on time.
    bool WaitRead(std::uint32_t pin, std::uint32_t read, ULONG timeoutMs, ReadCompletion* out);
    void ForgetRead(std::uint32_t pin, std::uint32_t read);
    void ExpectEvent(std::uint32_t event);
    // STATUS_SUCCESS for a signal, STATUS_TIMEOUT, or the status the event ended with.
    NTSTATUS WaitEvent(std::uint32_t event, ULONG timeoutMs);
    void ForgetEvent(std::uint32_t event);
    // Calls `callback` for each change reported under the notification registration, also
    // those that came before it was watched (right behind the reply that named it), on the
    // connection's notifier thread, with no lock held.
    void WatchDevices(std::uint32_t registration, DeviceChangeCallback callback);
    // Once it returns, the callback is not running (unless this is called from within it) and
    // is not called again. Called once the host has answered the registration's close.
    void UnwatchDevices(std::uint32_t registration);

  private:
    // Reads one message, waiting at most `timeoutMs` (-1: no limit) for it, and hands it on.
    // Called by the one thread that reads now (reading_), without mutex_ held; true when a
    // message came.
    bool ReadOne(int timeoutMs);
    // Under mutex_: files what the host sent; false when it is not a message of the protocol.
    bool Dispatch(const std::vector<std::uint8_t>& message);
    void ReadWhileIdle();
    void Notify();
    template <typename Ready>
    bool WaitUntil(std::unique_lock<std::mutex>& lock, ULONG timeoutMs, Ready ready);

    std::unique_ptr<ipc::Channel> channel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gone_ = false;
    std::uint32_t nextRequest_ = 1;
    std::uint32_t nextRead_ = 1;
    std::map<std::uint32_t, std::optional<std::vector<std::uint8_t>>> replies_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, ReadCompletion> reads_;
    std::map<std::uint32_t, EventSignals> events_;
    // Device changes received, not yet handed to their callbacks; those of a registration not
    // watched yet wait in early_.
    std::deque<std::pair<std::uint32_t, DeviceChange>> changes_;
    std::map<std::uint32_t, std::vector<DeviceChange>> early_;
    std::map<std::uint32_t, std::shared_ptr<DeviceChangeCallback>> watchers_;
    std::uint32_t calling_ = 0;  // the registration whose callback runs now
    bool stopping_ = false;
    bool reading_ = false;  // a thread reads the socket now
    unsigned waiting_ = 0;  // threads in WaitUntil
    // Waits begun so far: the background reader keeps off the socket while they go on.
    std::uint64_t waits_ = 0;
    std::vector<std::uint8_t> inbox_;  // the reading thread's
    ipc::ReceivedFds inboxFds_;        // the reading thread's
    std::thread notifier_;             // started by the first WatchDevices
    std::thread idleReader_;
};

}  // namespace streamclass::remote
