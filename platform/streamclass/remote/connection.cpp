#include "platform/streamclass/remote/connection.h"

#include <chrono>

#include "platform/streamclass/remote/protocol.h"

namespace streamclass::remote {

namespace {

// The background reader leaves the socket to the threads that wait as long as one has begun a
// wait within this time. Once it reads, it waits for the next message however long that takes:
// an idle client sleeps, and a thread that begins to wait meanwhile gets what is for it from
// the background reader, which then leaves the socket to the waiting threads again.
constexpr std::chrono::milliseconds kQuietBeforeReading{20};

}  // namespace

Connection::Connection(std::unique_ptr<ipc::Channel> channel) : channel_(std::move(channel)) {
    idleReader_ = std::thread([this] { ReadWhileIdle(); });
}

Connection::~Connection() {
    channel_->Shutdown();  // a read waiting in any thread ends, and the connection is gone
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    idleReader_.join();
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
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (timeoutMs != kInfinite) {
        deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    ++waiting_;
    ++waits_;
    bool met = true;
    for (;;) {
        if (ready() || gone_) {
            break;  // a connection gone is for the caller to tell
        }
        const bool late = deadline.has_value() && Clock::now() >= *deadline;
        if (!reading_) {
            // Nobody reads: this thread does, until the time is up (a wait that is already late
            // still takes in what has come).
            int left = -1;
            if (deadline.has_value()) {
                left = late ? 0
                            : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                   *deadline - Clock::now())
                                                   .count());
            }
            reading_ = true;
            lock.unlock();
            const bool came = ReadOne(left);
            lock.lock();
            reading_ = false;
            changed_.notify_all();  // another waiting thread may read now
            if (!came && late) {
                met = ready();
                break;
            }
            continue;
        }
        if (late) {
            met = false;
            break;
        }
        // Another thread reads: it hands over what is for this one.
        if (deadline.has_value()) {
            changed_.wait_until(lock, *deadline);
        } else {
            changed_.wait(lock);
        }
    }
    --waiting_;
    return met || gone_;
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
    WaitUntil(lock, kInfinite, [&] { return replies_[number].has_value(); });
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

bool Connection::ReadOne(int timeoutMs) {
    const ipc::Channel::Received got = channel_->Receive(&inbox_, &inboxFds_, timeoutMs);
    std::lock_guard lock(mutex_);
    if (got == ipc::Channel::Received::kTimedOut) {
        return false;
    }
    if (got != ipc::Channel::Received::kMessage || !Dispatch(inbox_)) {
        gone_ = true;
    }
    changed_.notify_all();
    return true;
}

void Connection::ReadWhileIdle() {
    std::unique_lock lock(mutex_);
    while (!stopping_ && !gone_) {
        const std::uint64_t seen = waits_;
        changed_.wait_for(lock, kQuietBeforeReading, [this] { return stopping_ || gone_; });
        if (stopping_ || gone_ || reading_ || waiting_ > 0 || waits_ != seen) {
            continue;
        }
        reading_ = true;
        lock.unlock();
        ReadOne(-1);
        lock.lock();
        reading_ = false;
        changed_.notify_all();
    }
}

bool Connection::Dispatch(const std::vector<std::uint8_t>& message) {
    ipc::Reader in(message);
    if (!in.HasHeader()) {
        return false;
    }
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
    return true;
}

}  // namespace streamclass::remote
