// A queue served by one thread of its own: items are taken in order and run one at a time. The
// kernel's DPC queue and its two work queues are such queues. `Take` runs under the queue's lock
// and turns an item into the job to run (after that the item may be reused by its owner); `Run`
// runs the job outside the lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kernel::detail {

template <typename Item, typename Job>
class ServiceQueue {
public:
    using Take = Job (*)(Item item);
    using Run = void (*)(const Job& job);

    ServiceQueue(Take take, Run run) : take_(take), run_(run), thread_([this] { Serve(); }) {}

    ~ServiceQueue() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    ServiceQueue(const ServiceQueue&) = delete;
    ServiceQueue& operator=(const ServiceQueue&) = delete;

    // Calls `change(items)` under the queue's lock and wakes the server; returns what it returns.
    template <typename Change>
    auto Update(Change change) {
        std::unique_lock lock(mutex_);
        auto result = change(items_);
        lock.unlock();
        wake_.notify_all();
        return result;
    }

    void Push(Item item) {
        Update([&](std::deque<Item>& items) {
            items.push_back(item);
            return true;
        });
    }

    // Waits until the queue is empty and nothing is running.
    void Flush() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return items_.empty() && !running_; });
    }

private:
    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !items_.empty(); });
            if (items_.empty()) {
                return;  // stopped, and nothing left to run
            }
            const Job job = take_(items_.front());
            items_.pop_front();
            running_ = true;
            lock.unlock();
            run_(job);
            lock.lock();
            running_ = false;
            idle_.notify_all();
        }
    }

    Take take_;
    Run run_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Item> items_;
    bool running_ = false;
    bool stop_ = false;
    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace kernel::detail
