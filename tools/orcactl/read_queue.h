// Several reads kept waiting on a pin, as a capture graph keeps several buffers queued: a frame
// that arrives while the command is busy with the one before still finds a read, so the camera's
// frame rate is what the command sees. The reads' buffers are memory the device writes into
// directly, also when it is in the device host's process.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>

#include "platform/streamclass/client.h"

namespace orcactl {

class ReadQueue {
  public:
    ReadQueue(streamclass::KsPin& pin, ULONG frameBytes, size_t depth);
    ~ReadQueue() { Clear(); }
    ReadQueue(const ReadQueue&) = delete;
    ReadQueue& operator=(const ReadQueue&) = delete;

    // Hands the reads over; the pin's answer to the first it refuses (STATUS_INSUFFICIENT_RESOURCES
    // when there is no memory for a buffer).
    NTSTATUS Start();
    // Hands the read of the frame before back to the pin, then waits for the oldest read as
    // KsPin::Read does and returns its status; its data stays in Frame() until the next call.
    // When the pin refuses reads and none is left waiting, its last refusal is returned.
    NTSTATUS Next(ULONG timeoutMs, streamclass::KsReadResult* result);
    std::span<const std::uint8_t> Frame(ULONG used) const;
    // Cancels and collects the reads still waiting: before the pin is closed.
    void Clear();

  private:
    struct Slot {
        std::shared_ptr<std::uint8_t[]> buffer;
        std::unique_ptr<streamclass::KsPendingRead> read;
    };
    NTSTATUS Begin(Slot slot);

    streamclass::KsPin& pin_;
    const ULONG frameBytes_;
    const size_t depth_;
    std::deque<Slot> waiting_;   // the oldest read first
    std::optional<Slot> frame_;  // the slot whose data the command holds
    NTSTATUS refused_ = STATUS_SUCCESS;
};

}  // namespace orcactl
