/*
 * Keeps depth_ reads outstanding on a pin, each with its own buffer, and hands them back oldest
 * first. Start queues them all. Each Next first returns the slot the caller last held to the pin
 * and then waits on the oldest read, so the data Frame shows stays untouched until the next Next.
 * A refusal from the pin is kept in refused_ and reported once the queue runs dry.
 */
#include "tools/orcactl/read_queue.h"

#include <algorithm>
#include <utility>

#include "platform/streamclass/remote/host_client.h"

namespace orcactl {

ReadQueue::ReadQueue(streamclass::KsPin& pin, ULONG frameBytes, size_t depth)
    : pin_(pin), frameBytes_(frameBytes), depth_(depth) {}

NTSTATUS ReadQueue::Start() {
    for (size_t i = 0; i < depth_; ++i) {
        std::shared_ptr<std::uint8_t[]> buffer =
            streamclass::remote::ReadBufferFor(pin_, frameBytes_);
        if (buffer == nullptr) {
            refused_ = STATUS_INSUFFICIENT_RESOURCES;
            return refused_;
        }
        const NTSTATUS status = Begin(Slot{std::move(buffer), nullptr});
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS ReadQueue::Begin(Slot slot) {
    const NTSTATUS status = pin_.BeginRead(slot.buffer.get(), frameBytes_, &slot.read);
    if (!NT_SUCCESS(status)) {
        refused_ = status;
        return status;
    }
    waiting_.push_back(std::move(slot));
    return status;
}

NTSTATUS ReadQueue::Next(ULONG timeoutMs, streamclass::KsReadResult* result) {
    if (frame_) {
        Begin(std::move(*frame_));  // a refusal shows once the reads still waiting are used up
        frame_.reset();
    }
    if (waiting_.empty()) {
        // With nothing refused and nothing waiting, for example at depth 0, the answer is
        // STATUS_INVALID_DEVICE_REQUEST.
        return NT_SUCCESS(refused_) ? STATUS_INVALID_DEVICE_REQUEST : refused_;
    }
    frame_ = std::move(waiting_.front());
    waiting_.pop_front();
    const NTSTATUS status = frame_->read->Wait(timeoutMs, result);
    // The finished read is dropped; the slot keeps only its buffer for Frame and for the next
    // Begin.
    frame_->read.reset();
    return status;
}

std::span<const std::uint8_t> ReadQueue::Frame(ULONG used) const {
    if (!frame_) {
        return {};
    }
    // `used` is capped at the buffer size: a `used` above frameBytes_ yields exactly frameBytes_
    // bytes.
    return std::span<const std::uint8_t>(frame_->buffer.get(), std::min<size_t>(used, frameBytes_));
}

void ReadQueue::Clear() {
    waiting_.clear();  // each pending read cancels itself and is collected
    frame_.reset();
}

}  // namespace orcactl
