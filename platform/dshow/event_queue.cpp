/*
 * Holds the graph's events in a deque guarded by one mutex. Push appends an event and wakes every
 * waiter. Take removes the oldest event, while TakeFirstOf removes the oldest event carrying one
 * of the listed codes and leaves the events before it in place. Both take paths wait through
 * WaitFor, so they handle the timeout the same way.
 */
#include "platform/dshow/event_queue.h"

#include <algorithm>
#include <chrono>

namespace dshow {

namespace {

template <typename Predicate>
bool WaitFor(std::condition_variable& arrived, std::unique_lock<std::mutex>& hold, LONG timeout,
             Predicate ready) {
    // Any negative timeout means no limit. A timeout of zero makes wait_for check the predicate
    // once and return at once.
    if (timeout < 0) {
        arrived.wait(hold, ready);
        return true;
    }
    return arrived.wait_for(hold, std::chrono::milliseconds(timeout), ready);
}

}  // namespace

void EventQueue::Push(const GraphEvent& event) {
    {
        std::lock_guard hold(lock_);
        events_.push_back(event);
    }
    // Waiters are woken only after the lock is released. notify_all is used because Take and
    // TakeFirstOf waiters may be waiting for different events.
    arrived_.notify_all();
}

bool EventQueue::Take(LONG timeout, GraphEvent* event) {
    std::unique_lock hold(lock_);
    if (!WaitFor(arrived_, hold, timeout, [this] { return !events_.empty(); })) {
        return false;
    }
    *event = events_.front();
    events_.pop_front();
    return true;
}

bool EventQueue::TakeFirstOf(std::initializer_list<LONG> codes, LONG timeout, GraphEvent* event) {
    auto matches = [&codes](const GraphEvent& candidate) {
        return std::find(codes.begin(), codes.end(), candidate.code) != codes.end();
    };
    std::unique_lock hold(lock_);
    if (!WaitFor(arrived_, hold, timeout,
                 [&] { return std::any_of(events_.begin(), events_.end(), matches); })) {
        return false;
    }
    auto found = std::find_if(events_.begin(), events_.end(), matches);
    *event = *found;
    events_.erase(found);
    return true;
}

void EventQueue::Clear() {
    std::lock_guard hold(lock_);
    events_.clear();
}

}  // namespace dshow
