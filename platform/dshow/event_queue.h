// The queue of events a graph keeps for its application: filled from any thread (streaming
// threads included), emptied by GetEvent on the application's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/dshow/graph_interfaces.h"

namespace dshow {

struct GraphEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class EventQueue {
  public:
    void Push(const GraphEvent& event);
    // The oldest event, waiting up to `timeout` ms (negative: for ever); false when none came.
    bool Take(LONG timeout, GraphEvent* event);
    // Waits for the first event whose code is one of `codes` and takes it out, leaving the others.
    bool TakeFirstOf(std::initializer_list<LONG> codes, LONG timeout, GraphEvent* event);
    void Clear();

  private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<GraphEvent> events_;
};

}  // namespace dshow
