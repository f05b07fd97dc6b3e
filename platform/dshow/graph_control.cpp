// Moving the graph's filters between states, renderers first, and the stop that follows an error
// a filter notified.
#include <algorithm>

#include "platform/dshow/errors.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/pin_search.h"

namespace dshow {

namespace {

struct PinCounts {
    int inputs = 0;
    int connectedInputs = 0;
    int outputs = 0;
};

// A filter whose pins cannot be enumerated counts as all zeros, so it is never taken for a
// renderer.
PinCounts CountPins(IBaseFilter* filter) {
    PinCounts counts;
    com::ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put()))) {
        return counts;
    }
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        auto held = com::ComPtr<IPin>::Attach(pin);
        PIN_DIRECTION direction;
        held->QueryDirection(&direction);
        if (direction == PINDIR_OUTPUT) {
            ++counts.outputs;
            continue;
        }
        ++counts.inputs;
        com::ComPtr<IPin> peer;
        if (SUCCEEDED(held->ConnectedTo(peer.Put()))) {
            ++counts.connectedInputs;
        }
    }
    return counts;
}

}  // namespace

// Every filter after the filters its outputs feed, so that a renderer is ready before samples
// reach it and stops before its source does.
std::vector<IBaseFilter*> FilterGraph::DownstreamFirst() {
    std::vector<IBaseFilter*> order;
    std::vector<IBaseFilter*> visiting;
    // Depth-first: a filter is appended only after every filter reachable through its connected
    // outputs. For source -> converter -> renderer the order is renderer, converter, source. The
    // visiting list stops a cycle from recursing for ever, and peers outside the graph are not
    // followed.
    auto visit = [&](auto& self, IBaseFilter* filter) -> void {
        if (std::find(order.begin(), order.end(), filter) != order.end() ||
            std::find(visiting.begin(), visiting.end(), filter) != visiting.end()) {
            return;
        }
        visiting.push_back(filter);
        // Output pins are walked by index until FindMatchingPin returns anything other than S_OK.
        for (int index = 0;; ++index) {
            com::ComPtr<IPin> output;
            if (FindMatchingPin(filter, PINDIR_OUTPUT, nullptr, nullptr, false, index,
                                output.Put()) != S_OK) {
                break;
            }
            com::ComPtr<IPin> peer;
            if (SUCCEEDED(output->ConnectedTo(peer.Put()))) {
                com::ComPtr<IBaseFilter> next = PinOwner(peer.Get());
                if (next && Contains(next.Get())) {
                    self(self, next.Get());
                }
            }
        }
        order.push_back(filter);
    };
    for (const Member& member : members_) {
        visit(visit, member.filter.Get());
    }
    return order;
}

// A renderer is where a stream ends: connected inputs and no outputs.
std::size_t FilterGraph::CountRenderers() {
    std::size_t renderers = 0;
    for (const Member& member : members_) {
        const PinCounts counts = CountPins(member.filter.Get());
        // A filter with no connected input, or with any output, is not counted.
        if (counts.outputs == 0 && counts.connectedInputs > 0) {
            ++renderers;
        }
    }
    return renderers;
}

// lock_ is held for the whole change. The recursive call that pauses on the way from stopped to
// running takes it again.
HRESULT FilterGraph::ChangeState(FILTER_STATE to) {
    std::lock_guard hold(lock_);
    if (state_ == to) {
        return S_OK;
    }
    if (to == State_Running && state_ == State_Stopped) {
        // The whole graph passes through pause on its way to running.
        if (HRESULT result = ChangeState(State_Paused); FAILED(result)) {
            return result;
        }
    }
    // Only on leaving Stopped are renderers counted and the finished set cleared. For Run from
    // stopped this happens once, inside the nested pause.
    if (state_ == State_Stopped) {
        std::lock_guard notifying(notifyLock_);
        renderers_ = CountRenderers();
        renderersDone_.clear();
    }
    const std::vector<IBaseFilter*> order = DownstreamFirst();
    HRESULT result = S_OK;
    for (IBaseFilter* filter : order) {
        // Every filter gets the same call, downstream first. Run is passed a start time of 0.
        result = to == State_Running  ? filter->Run(0)
                 : to == State_Paused ? filter->Pause()
                                      : filter->Stop();
        // A stop carries on past failures so every filter is asked to stop. A failed stop still
        // ends with state_ Stopped and S_OK.
        if (FAILED(result) && to != State_Stopped) {
            break;
        }
    }
    // Example: from Stopped, the pause succeeds but one filter fails Run. Every filter is then
    // stopped, state_ becomes Stopped, and that filter's error is returned.
    if (FAILED(result) && to != State_Stopped) {
        // Half a graph running is of no use: leave it all stopped.
        for (IBaseFilter* filter : order) {
            filter->Stop();
        }
        state_ = State_Stopped;
        return result;
    }
    state_ = to;
    return S_OK;
}

HRESULT FilterGraph::Run() {
    return ChangeState(State_Running);
}

HRESULT FilterGraph::Pause() {
    return ChangeState(State_Paused);
}

HRESULT FilterGraph::Stop() {
    return ChangeState(State_Stopped);
}

HRESULT FilterGraph::StopWhenReady() {
    // Passes through pause before stopping. If the pause fails, the graph has already been left
    // stopped by ChangeState.
    if (HRESULT result = ChangeState(State_Paused); FAILED(result)) {
        return result;
    }
    return ChangeState(State_Stopped);
}

// The timeout is not used. The call always returns S_OK with the last state set under lock_.
HRESULT FilterGraph::GetState(LONG, OAFilterState* state) {
    if (state == nullptr) {
        return E_POINTER;
    }
    std::lock_guard hold(lock_);
    *state = state_;
    return S_OK;
}

// Only sets a flag and wakes the stopper, so it never waits on ChangeState and can be called from
// a streaming thread.
void FilterGraph::StopInBackground() {
    {
        std::lock_guard hold(stopperLock_);
        stopWanted_ = true;
    }
    stopperWake_.notify_all();
}

void FilterGraph::StopperLoop() {
    std::unique_lock hold(stopperLock_);
    for (;;) {
        // Quitting wins over a pending stop. Several requests made before the thread wakes
        // collapse into one stop.
        stopperWake_.wait(hold, [this] { return stopWanted_ || stopperQuits_; });
        if (stopperQuits_) {
            return;
        }
        stopWanted_ = false;
        // The stopper lock is released during the stop, so requests made meanwhile do not block.
        // They set stopWanted_ again and cause one more stop.
        hold.unlock();
        ChangeState(State_Stopped);
        hold.lock();
    }
}

}  // namespace dshow
