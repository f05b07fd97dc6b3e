// A pin opened by a client of the device host: the pin itself, the memory the client shared for
// its reads, and the reads begun: each tells the client it is done from the thread that completes
// it, without a thread of its own waiting for it.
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
    struct Read {
        PinServer* server;
        std::uint32_t number;
        std::unique_ptr<KsPendingRead> pending;
        bool reported = false;  // its routine has told the client: it may be collected
    };
    // The read's completion routine, on the thread that completed it: tells the client.
    static void Completed(void* context, NTSTATUS status, const KsReadResult& result);
    // Collects the reads already reported, on the session's thread.
    void Collect();
    // Under mutex_: sends `message` now if that waits for nothing, else leaves it to the
    // reporter thread, behind the messages already left to it.
    void Report(std::vector<std::uint8_t> message);
    void SendReports();

    std::unique_ptr<KsPin> pin_;
    const std::uint32_t handle_;
    const std::shared_ptr<ipc::Channel> channel_;

    std::mutex mutex_;
    // Begun, not yet collected. Shared: a cancel holds on to its read outside mutex_.
    std::map<std::uint32_t, std::shared_ptr<Read>> reads_;
    std::condition_variable readReported_;
    // Completions the client's socket had no room for at once (or that came while another
    // thread was sending to it), in order; the reporter thread sends them.
    std::deque<std::vector<std::uint8_t>> reports_;
    std::condition_variable reportQueued_;
    std::thread reporter_;  // started by the first report that has to wait
    bool stopping_ = false;

    std::vector<std::unique_ptr<ipc::SharedMemory>> regions_;
    std::uint64_t sharedBytes_ = 0;
};

}  // namespace streamclass::remote
