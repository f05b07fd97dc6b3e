// A pin opened by a client of the device host: the pin itself, the memory the client shared for
// its reads, and the threads that wait for those reads and tell the client when each is done.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ipc/channel.h"
#include "platform/ipc/shared_memory.h"
#include "platform/streamclass/client.h"

namespace streamclass::remote {

class PinServer {
  public:
    PinServer(std::unique_ptr<KsPin> pin, std::uint32_t handle,
              std::shared_ptr<ipc::Channel> channel);
    // Closes the pin (its reads are cancelled and collected) and only then unmaps the memory the
    // reads were written to.
    ~PinServer();
    PinServer(const PinServer&) = delete;
    PinServer& operator=(const PinServer&) = delete;

    KsPin& Pin() { return *pin_; }

    // Maps memory the client shared (takes `fd`); the region's number, or false when it is not
    // shareable memory of that size or the pin has too much already.
    bool Share(int fd, std::uint64_t size, std::uint32_t* region);

    enum class Outcome { kBegun, kRefused, kBroken };
    // Hands a read into `region` at `offset` to the pin. kRefused with the pin's status (the
    // client hears of it in the reply); kBroken when the client named memory or a read number
    // it cannot use: it broke the protocol.
    Outcome BeginRead(std::uint32_t region, std::uint64_t offset, std::uint32_t size,
                      std::uint32_t read, NTSTATUS* status);
    // False when no read of that number is waiting.
    bool CancelRead(std::uint32_t read);

  private:
    void Wait();

    std::unique_ptr<KsPin> pin_;
    const std::uint32_t handle_;
    const std::shared_ptr<ipc::Channel> channel_;

    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<std::uint32_t> queue_;  // reads begun that no waiter has taken yet
    std::map<std::uint32_t, std::unique_ptr<KsPendingRead>> reads_;  // begun, not yet collected
    std::vector<std::thread> waiters_;
    std::size_t busyWaiters_ = 0;  // waiting for a read they took
    bool stopping_ = false;

    std::vector<std::unique_ptr<ipc::SharedMemory>> regions_;
    std::uint64_t sharedBytes_ = 0;
};

}  // namespace streamclass::remote
