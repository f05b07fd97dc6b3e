#include "platform/streamclass/remote/pin_server.h"

#include <unistd.h>

#include <algorithm>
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
    // The reads still waiting are cancelled and collected before the pin closes (closing waits
    // for that), each once its routine has told the client: the routine may still be on its way
    // when the read has completed.
    std::vector<std::shared_ptr<Read>> left;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [number, read] : reads_) {
            left.push_back(read);
        }
    }
    for (const std::shared_ptr<Read>& read : left) {
        read->pending->Cancel();  // outside mutex_: its routine may run right here
    }
    {
        std::unique_lock lock(mutex_);
        readReported_.wait(lock, [this] {
            return std::all_of(reads_.begin(), reads_.end(),
                               [](const auto& entry) { return entry.second->reported; });
        });
        reads_.clear();
    }
    left.clear();  // collects them
    pin_->Close();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    reportQueued_.notify_all();
    if (reporter_.joinable()) {
        reporter_.join();  // it sends what is left first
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
    Collect();
    // Reads are added and taken out, and memory shared, on the session's thread only (this one);
    // mutex_ guards them against the routines, which look at them.
    std::unique_lock lock(mutex_);
    if (region >= regions_.size() || offset > regions_[region]->Size() ||
        size > regions_[region]->Size() - offset || reads_.count(read) != 0) {
        return Outcome::kBroken;
    }
    if (reads_.size() >= kMaxReadsPerPin) {
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return Outcome::kRefused;
    }
    std::uint8_t* const buffer = regions_[region]->Data() + offset;
    lock.unlock();
    std::unique_ptr<KsPendingRead> pending;
    // Outside mutex_: handing a read over may end another one, whose routine takes it.
    *status = pin_->BeginRead(buffer, size, &pending);
    if (!NT_SUCCESS(*status)) {
        return Outcome::kRefused;
    }
    auto begun = std::make_shared<Read>(Read{this, read, std::move(pending)});
    lock.lock();
    reads_.emplace(read, begun);
    lock.unlock();
    if (!begun->pending->NotifyOnCompletion(&PinServer::Completed, begun.get())) {
        // Not a read of this process's device: nothing would report it.
        lock.lock();
        reads_.erase(read);
        lock.unlock();
        begun->pending->Cancel();
        *status = STATUS_NOT_SUPPORTED;
        return Outcome::kRefused;
    }
    return Outcome::kBegun;
}

bool PinServer::CancelRead(std::uint32_t read) {
    Collect();
    std::shared_ptr<Read> found;
    {
        std::lock_guard lock(mutex_);
        const auto it = reads_.find(read);
        if (it == reads_.end() || it->second->reported) {
            return false;
        }
        found = it->second;
    }
    // Outside mutex_: a driver that ends the read at once runs its routine on this thread.
    found->pending->Cancel();
    return true;
}

void PinServer::Collect() {
    std::vector<std::shared_ptr<Read>> reported;
    {
        std::lock_guard lock(mutex_);
        for (auto it = reads_.begin(); it != reads_.end();) {
            if (it->second->reported) {
                reported.push_back(std::move(it->second));
                it = reads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Destroying a read collects it; outside mutex_, as collecting takes the stream's locks.
}

void PinServer::Completed(void* context, NTSTATUS status, const KsReadResult& result) {
    auto* read = static_cast<Read*>(context);
    PinServer* server = read->server;
    ipc::Writer done(kReadDone, 0);
    done.U32(server->handle_).U32(read->number).U32(static_cast<std::uint32_t>(status));
    Write(done, result);
    std::lock_guard lock(server->mutex_);
    server->Report(done.Message());
    read->reported = true;  // from here on it may be collected and destroyed
    server->readReported_.notify_all();
}

void PinServer::Report(std::vector<std::uint8_t> message) {
    if (reports_.empty()) {
        switch (channel_->TrySend(message)) {
            case ipc::Channel::TrySent::kSent:
            case ipc::Channel::TrySent::kFailed:  // a client already gone hears nothing more
                return;
            case ipc::Channel::TrySent::kBusy:
                break;
        }
    }
    reports_.push_back(std::move(message));
    if (!reporter_.joinable()) {
        reporter_ = std::thread([this] { SendReports(); });
    }
    reportQueued_.notify_one();
}

void PinServer::SendReports() {
    std::unique_lock lock(mutex_);
    for (;;) {
        reportQueued_.wait(lock, [this] { return stopping_ || !reports_.empty(); });
        if (reports_.empty()) {
            return;
        }
        // The report stays queued while it is sent, so that a later one goes behind it.
        const std::vector<std::uint8_t> message = reports_.front();
        lock.unlock();
        channel_->Send(message);
        lock.lock();
        reports_.pop_front();
    }
}

}  // namespace streamclass::remote
