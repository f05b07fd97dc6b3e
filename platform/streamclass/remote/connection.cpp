#include "platform/streamclass/remote/connection.h"

#include <chrono>

#include "platform/streamclass/remote/protocol.h"

namespace streamclass::remote {

Connection::Connection(std::unique_ptr<ipc::Channel> channel) : channel_(std::move(channel)) {
    receiver_ = std::thread([this] { Receive(); });
}

Connection::~Connection() {
    channel_->Shutdown();
    receiver_.join();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (notifier_.joinable()) {
        notifier_.join();
    }
}

std::uint32_t Connection::NextRequest() {
    std::lock_guard lock(mutex_);
    return nextRequest_++;
}

std::uint32_t Connection::NextRead() {
    std::lock_guard lock(mutex_);
    return nextRead_++;
}

bool Connection::Gone() {
    std::lock_guard lock(mutex_);
    return gone_;
}

template <typename Ready>
bool Connection::WaitUntil(std::unique_lock<std::mutex>& lock, ULONG timeoutMs, Ready ready) {
    if (timeoutMs == kInfinite) {
        changed_.wait(lock, ready);
        return true;
    }
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

NTSTATUS Connection::Call(ipc::Writer& request, std::vector<std::uint8_t>* reply,
                          std::span<const int> fds) {
    ipc::Reader head(request.Message());
    const std::uint32_t number = head.Head().request;
    {
        std::lock_guard lock(mutex_);
        if (gone_) {
            return STATUS_PIPE_BROKEN;
        }
        replies_[number];
    }
    if (!request.Fits()) {
        std::lock_guard lock(mutex_);
        replies_.erase(number);
        return STATUS_INVALID_PARAMETER;
    }
    channel_->Send(request.Message(), fds);  // a host that is gone shows in the wait below
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return gone_ || replies_[number].has_value(); });
    std::optional<std::vector<std::uint8_t>> answer = std::move(replies_[number]);
    replies_.erase(number);
    if (!answer.has_value()) {
        return STATUS_PIPE_BROKEN;
    }
    *reply = std::move(*answer);
    return STATUS_SUCCESS;
}

void Connection::ExpectRead(std::uint32_t pin, std::uint32_t read) {
    std::lock_guard lock(mutex_);
    reads_[{pin, read}] = ReadCompletion{};
}

bool Connection::WaitRead(std::uint32_t pin, std::uint32_t read, ULONG timeoutMs,
                          ReadCompletion* out) {
    std::unique_lock lock(mutex_);
    ReadCompletion& completion = reads_[{pin, read}];
    if (!WaitUntil(lock, timeoutMs, [&] { return gone_ || completion.done; })) {
        return false;
    }
    *out = completion;
    if (!completion.done) {
        out->done = true;
        out->status = STATUS_PIPE_BROKEN;
    }
    return true;
}

void Connection::ForgetRead(std::uint32_t pin, std::uint32_t read) {
    std::lock_guard lock(mutex_);
    reads_.erase({pin, read});
}

void Connection::ExpectEvent(std::uint32_t event) {
    std::lock_guard lock(mutex_);
    events_.try_emplace(event);
}

NTSTATUS Connection::WaitEvent(std::uint32_t event, ULONG timeoutMs) {
    std::unique_lock lock(mutex_);
    EventSignals& signals = events_[event];
    const bool ready = WaitUntil(
        lock, timeoutMs, [&] { return gone_ || signals.pending > 0 || signals.ended.has_value(); });
    if (signals.pending > 0) {
        --signals.pending;
        return STATUS_SUCCESS;
    }
    if (signals.ended.has_value()) {
        return *signals.ended;
    }
    return ready ? STATUS_PIPE_BROKEN : STATUS_TIMEOUT;
}

void Connection::ForgetEvent(std::uint32_t event) {
    std::lock_guard lock(mutex_);
    events_.erase(event);
}

void Connection::WatchDevices(std::uint32_t registration, DeviceChangeCallback callback) {
    {
        std::lock_guard lock(mutex_);
        watchers_[registration] = std::make_shared<DeviceChangeCallback>(std::move(callback));
        const auto early = early_.find(registration);
        if (early != early_.end()) {
            for (auto it = early->second.rbegin(); it != early->second.rend(); ++it) {
                changes_.emplace_front(registration, std::move(*it));
            }
            early_.erase(early);
        }
        if (!notifier_.joinable()) {
            notifier_ = std::thread([this] { Notify(); });
        }
    }
    changed_.notify_all();
}

void Connection::UnwatchDevices(std::uint32_t registration) {
    std::unique_lock lock(mutex_);
    // Called after the host answered the registration's close, so every change of it has come:
    // none is left behind.
    watchers_.erase(registration);
    early_.erase(registration);
    std::erase_if(changes_, [&](const auto& queued) { return queued.first == registration; });
    if (std::this_thread::get_id() != notifier_.get_id()) {
        changed_.wait(lock, [&] { return calling_ != registration; });
    }
}

void Connection::Notify() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !changes_.empty(); });
        if (stopping_) {
            return;
        }
        auto [registration, change] = std::move(changes_.front());
        changes_.pop_front();
        const auto watcher = watchers_.find(registration);
        if (watcher == watchers_.end()) {
            early_[registration].push_back(std::move(change));
            continue;
        }
        const std::shared_ptr<DeviceChangeCallback> callback = watcher->second;
        calling_ = registration;
        lock.unlock();
        // No lock of the connection is held: the callback may call the host and wait.
        (*callback)(change);
        lock.lock();
        calling_ = 0;
        changed_.notify_all();
    }
}

void Connection::Receive() {
    std::vector<std::uint8_t> message;
    ipc::ReceivedFds fds;
    while (channel_->Receive(&message, &fds) == ipc::Channel::Received::kMessage) {
        ipc::Reader in(message);
        if (!in.HasHeader()) {
            break;
        }
        std::lock_guard lock(mutex_);
        if (in.Head().operation == kReply) {
            const auto waiting = replies_.find(in.Head().request);
            if (waiting != replies_.end()) {
                waiting->second = message;
            }
        } else if (in.Head().operation == kReadDone) {
            const std::uint32_t pin = in.U32();
            const std::uint32_t read = in.U32();
            const auto status = static_cast<NTSTATUS>(in.U32());
            KsReadResult result = ReadReadResult(in);
            const auto expected = reads_.find({pin, read});
            if (in.Done() && expected != reads_.end()) {
                expected->second.done = true;
                expected->second.status = status;
                expected->second.result = std::move(result);
            }
        } else if (in.Head().operation == kDeviceArrival || in.Head().operation == kDeviceRemoval) {
            const std::uint32_t registration = in.U32();
            DeviceChange change;
            change.kind = in.Head().operation == kDeviceArrival ? DeviceChange::Kind::kArrival
                                                                : DeviceChange::Kind::kRemoval;
            change.path = in.Text();
            change.interfaceClass = in.Guid();
            if (in.Done()) {
                changes_.emplace_back(registration, std::move(change));
            }
        } else if (in.Head().operation == kEventSignalled) {
            const std::uint32_t event = in.U32();
            const auto status = static_cast<NTSTATUS>(in.U32());
            // Kept also before the client has registered the event: its signal may come
            // right behind the reply that named it. Handles are never reused, and none is
            // signalled after its close was answered, so nothing stale is kept.
            if (in.Done()) {
                EventSignals& signals = events_[event];
                if (status == STATUS_SUCCESS) {
                    ++signals.pending;
                } else {
                    signals.ended = status;
                }
            }
        }
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    gone_ = true;
    changed_.notify_all();
}

}  // namespace streamclass::remote
