#include "platform/streamclass/remote/pin_server.h"

#include <unistd.h>

#include <atomic>

#include "platform/streamclass/remote/protocol.h"
#include "platform/streamclass/remote/server_session.h"

namespace streamclass::remote {

namespace {

std::atomic<std::size_t> openPins{0};

}  // namespace

std::size_t OpenRemotePins() {
    return openPins.load();
}

PinServer::PinServer(std::unique_ptr<KsPin> pin, std::uint32_t handle,
                     std::shared_ptr<ipc::Channel> channel)
    : pin_(std::move(pin)), handle_(handle), channel_(std::move(channel)) {
    ++openPins;
}

PinServer::~PinServer() {
    // Closing cancels the reads still waiting and returns once the waiters have collected them.
    pin_->Close();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& waiter : waiters_) {
        waiter.join();
    }
    pin_.reset();
    regions_.clear();
    --openPins;
}

bool PinServer::Share(int fd, std::uint64_t size, std::uint32_t* region) {
    std::lock_guard lock(mutex_);
    if (size == 0 || size > kMaxSharedPerPin - sharedBytes_) {
        ::close(fd);
        return false;
    }
    std::unique_ptr<ipc::SharedMemory> memory =
        ipc::SharedMemory::Map(fd, static_cast<std::size_t>(size));
    if (memory == nullptr) {
        return false;
    }
    sharedBytes_ += size;
    *region = static_cast<std::uint32_t>(regions_.size());
    regions_.push_back(std::move(memory));
    return true;
}

PinServer::Outcome PinServer::BeginRead(std::uint32_t region, std::uint64_t offset,
                                        std::uint32_t size, std::uint32_t read, NTSTATUS* status) {
    std::unique_lock lock(mutex_);
    if (region >= regions_.size() || offset > regions_[region]->Size() ||
        size > regions_[region]->Size() - offset || reads_.count(read) != 0) {
        return Outcome::kBroken;
    }
    if (reads_.size() >= kMaxReadsPerPin) {
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return Outcome::kRefused;
    }
    std::unique_ptr<KsPendingRead> pending;
    *status = pin_->BeginRead(regions_[region]->Data() + offset, size, &pending);
    if (!NT_SUCCESS(*status)) {
        return Outcome::kRefused;
    }
    reads_.emplace(read, std::move(pending));
    queue_.push_back(read);
    // Every read has a waiter of its own, so that a read cancelled or done early is reported at
    // once and not behind an older read that still waits for its frame.
    if (waiters_.size() - busyWaiters_ < queue_.size()) {
        waiters_.emplace_back([this] { Wait(); });
    }
    lock.unlock();
    work_.notify_one();
    return Outcome::kBegun;
}

bool PinServer::CancelRead(std::uint32_t read) {
    std::lock_guard lock(mutex_);
    const auto found = reads_.find(read);
    if (found == reads_.end()) {
        return false;
    }
    // Safe while a waiter waits for it: the waiter takes it out of reads_ under this lock only
    // after its wait has collected it.
    found->second->Cancel();
    return true;
}

void PinServer::Wait() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;
        }
        const std::uint32_t read = queue_.front();
        queue_.pop_front();
        ++busyWaiters_;
        KsPendingRead* pending = reads_.at(read).get();
        lock.unlock();

        KsReadResult result;
        const NTSTATUS status = pending->Wait(kInfinite, &result);

        lock.lock();
        reads_.erase(read);
        --busyWaiters_;
        lock.unlock();
        ipc::Writer done(kReadDone, 0);
        done.U32(handle_).U32(read).U32(static_cast<std::uint32_t>(status));
        Write(done, result);
        channel_->Send(done.Message());  // a client already gone hears nothing more
        lock.lock();
    }
}

}  // namespace streamclass::remote
