// A queue served by one thread of its own: items are taken in order and run one at a time. The
// kernel's DPC queue and its two work queues are such queues. `Take` runs under the queue's lock
// and turns an item into the job to run (after that the item may be reused by its owner); `Run`
// runs the job outside the lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace kernel::detail {

template <typename Item, typename Job>
class ServiceQueue {
    struct Entry {
        Item item;
        std::uint64_t ticket;  // order of arrival, so a flush knows what came before it
    };

  public:
    using Take = Job (*)(Item item);
    using Run = void (*)(const Job& job);

    // What `Update` lets a change do to the waiting items.
    class Items {
      public:
        void push_back(Item item) { entries_.push_back(Entry{item, ++last_}); }
        void erase(Item item) {
            std::erase_if(entries_, [&](const Entry& entry) { return entry.item == item; });
        }
        [[nodiscard]] bool empty() const { return entries_.empty(); }

      private:
        friend class ServiceQueue;
        std::deque<Entry> entries_;
        std::uint64_t last_ = 0;  // ticket of the newest item ever pushed
    };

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
        idle_.notify_all();  // a removed item may be what a flush waits for
        return result;
    }

    void Push(Item item) {
        Update([&](Items& items) {
            items.push_back(item);
            return true;
        });
    }

    // Waits until the queue is empty and nothing is running.
    void Flush() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return items_.empty() && !running_; });
    }

    // Waits until every item queued before the call, and the one running, has finished; items
    // queued meanwhile are not waited for, so a queue that never empties cannot hold it up.
    void FlushQueued() {
        std::unique_lock lock(mutex_);
        const std::uint64_t last = items_.last_;
        ++flushers_;
        idle_.wait(lock, [&] {
            const bool queuedDone =
                items_.entries_.empty() || items_.entries_.front().ticket > last;
            const bool runningDone = !running_ || runningTicket_ > last;
            return queuedDone && runningDone;
        });
        --flushers_;
    }

    // Callers inside FlushQueued right now (lets tests act once a flush is waiting).
    int Flushers() {
        std::lock_guard lock(mutex_);
        return flushers_;
    }

  private:
    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !items_.empty(); });
            if (items_.empty()) {
                return;  // stopped, and nothing left to run
            }
            const Entry entry = items_.entries_.front();
            const Job job = take_(entry.item);
            items_.entries_.pop_front();
            running_ = true;
            runningTicket_ = entry.ticket;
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
    Items items_;
    bool running_ = false;
    std::uint64_t runningTicket_ = 0;
    int flushers_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace kernel::detail
