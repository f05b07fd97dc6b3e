/*
 * Implements the graph's membership and lifetime. Each filter is kept as a Member, which pairs a
 * held reference with a unique name. Members are guarded by the recursive lock_, join the graph in
 * AddFilter, and leave in RemoveFilter or in the destructor. Teardown first ends the stopper
 * thread, then stops the graph, breaks every pin connection and detaches each filter before
 * dropping the references. QueryInterface hands out one of five interface views of the same
 * object, and all of them share one atomic reference count.
 */
#include "platform/dshow/filter_graph.h"

#include <algorithm>
#include <cstdio>

#include "platform/dshow/base/create_object.h"
#include "platform/dshow/base/enumerators.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/pin_search.h"

namespace dshow {

HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** object) {
    return CreateObject<FilterGraph>(outer, iid, object);
}

// stopper_ is declared last, so the lock, flags and condition variable its loop waits on are
// already built when the thread starts.
FilterGraph::FilterGraph() : stopper_([this] { StopperLoop(); }) {}

FilterGraph::~FilterGraph() {
    {
        std::lock_guard hold(stopperLock_);
        stopperQuits_ = true;
    }
    stopperWake_.notify_all();
    // Joining first means no background stop can run alongside the destructor's own stop.
    stopper_.join();
    ChangeState(State_Stopped);
    // Connected pins hold each other's filters: break every connection before letting go.
    for (Member& member : members_) {
        DisconnectAll(member.filter.Get());
    }
    for (Member& member : members_) {
        member.filter->JoinFilterGraph(nullptr, nullptr);
    }
    members_.clear();
}

HRESULT FilterGraph::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder) {
        *object = static_cast<IGraphBuilder*>(this);
    } else if (iid == IID_IMediaControl) {
        *object = static_cast<IMediaControl*>(this);
    } else if (iid == IID_IMediaEvent || iid == IID_IMediaEventEx) {
        *object = static_cast<IMediaEventEx*>(this);
    } else if (iid == IID_IMediaEventSink) {
        *object = static_cast<IMediaEventSink*>(this);
    } else if (iid == IID_IVideoWindow) {
        *object = static_cast<IVideoWindow*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG FilterGraph::AddRef() {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG FilterGraph::Release() {
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // Filters may pass their graph pointer around while the graph takes them apart.
        references_.store(1, std::memory_order_relaxed);
        delete this;
    }
    return left;
}

bool FilterGraph::Contains(IBaseFilter* filter) {
    return std::any_of(members_.begin(), members_.end(),
                       [filter](const Member& member) { return member.filter.Get() == filter; });
}

HRESULT FilterGraph::CheckPinInGraph(IPin* pin) {
    if (pin == nullptr) {
        return E_POINTER;
    }
    com::ComPtr<IBaseFilter> owner = PinOwner(pin);
    // A pin whose owner cannot be found, or whose filter is not a member of this graph, gives
    // VFW_E_NOT_IN_GRAPH.
    return owner && Contains(owner.Get()) ? S_OK : VFW_E_NOT_IN_GRAPH;
}

std::u16string FilterGraph::UniqueName(LPCWSTR wanted) {
    std::u16string base = wanted != nullptr && wanted[0] != 0 ? std::u16string(wanted) : u"Filter";
    // Room is left for a five-character suffix and the terminator. For example, a 200-character
    // name is cut to 122 characters, becomes 127 with " 0001", and fits MAX_FILTER_NAME.
    base.resize(std::min<std::size_t>(base.size(), MAX_FILTER_NAME - 6));
    auto taken = [this](const std::u16string& name) {
        return std::any_of(members_.begin(), members_.end(),
                           [&name](const Member& member) { return member.name == name; });
    };
    std::u16string name = base;
    // Tries the base name, then base + " 0001", " 0002", and so on. Adding "Video Renderer" twice
    // gives "Video Renderer 0001" the second time. suffix % 10000 keeps the suffix at four digits.
    for (int suffix = 1; taken(name); ++suffix) {
        char digits[8];
        std::snprintf(digits, sizeof digits, " %04d", suffix % 10000);
        name = base + std::u16string(digits, digits + 5);
    }
    return name;
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
    if (filter == nullptr) {
        return E_POINTER;
    }
    std::lock_guard hold(lock_);
    if (Contains(filter)) {
        return E_INVALIDARG;
    }
    std::u16string unique = UniqueName(name);
    // The filter joins before it is recorded, so a refusal leaves members_ unchanged.
    if (HRESULT result = filter->JoinFilterGraph(this, unique.c_str()); FAILED(result)) {
        return result;
    }
    // A null name gives S_OK because no name was asked for. An empty name becomes "Filter" and,
    // like a taken name, reports VFW_S_DUPLICATE_NAME.
    const bool renamed = name == nullptr || unique != name;
    members_.push_back(Member{com::ComPtr<IBaseFilter>(filter), std::move(unique)});
    return renamed && name != nullptr ? VFW_S_DUPLICATE_NAME : S_OK;
}

// Breaks each pin's link from both ends, peer first. Disconnect is called even on unconnected
// pins. If the pins cannot be enumerated, the filter is left as it was.
void FilterGraph::DisconnectAll(IBaseFilter* filter) {
    com::ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put()))) {
        return;
    }
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        // Attach takes over the reference Next returned, so each pin is released at the end of its
        // iteration.
        auto held = com::ComPtr<IPin>::Attach(pin);
        com::ComPtr<IPin> peer;
        if (SUCCEEDED(held->ConnectedTo(peer.Put()))) {
            peer->Disconnect();
        }
        held->Disconnect();
    }
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
    if (filter == nullptr) {
        return E_POINTER;
    }
    std::lock_guard hold(lock_);
    auto found = std::find_if(members_.begin(), members_.end(), [filter](const Member& member) {
        return member.filter.Get() == filter;
    });
    if (found == members_.end()) {
        return VFW_E_NOT_FOUND;
    }
    // Its neighbours must be stopped too for the connections to go.
    if (state_ != State_Stopped) {
        return VFW_E_NOT_STOPPED;
    }
    DisconnectAll(filter);
    filter->JoinFilterGraph(nullptr, nullptr);
    members_.erase(found);
    return S_OK;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** filters) {
    std::lock_guard hold(lock_);
    std::vector<com::ComPtr<IBaseFilter>> list;
    for (const Member& member : members_) {
        list.push_back(member.filter);
    }
    // The enumerator gets its own list of references, built while lock_ is held.
    return CreateFilterEnumerator(std::move(list), filters);
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
    if (name == nullptr || filter == nullptr) {
        return E_POINTER;
    }
    std::lock_guard hold(lock_);
    for (const Member& member : members_) {
        // Names are kept unique by UniqueName, so the first match is the only one.
        if (member.name == name) {
            *filter = member.filter.Get();
            (*filter)->AddRef();
            return S_OK;
        }
    }
    *filter = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT FilterGraph::SetDefaultSyncSource() {
    // The platform's filters run without a clock.
    return S_OK;
}

HRESULT FilterGraph::RenderFile(LPCWSTR, LPCWSTR) {
    // Building a graph from a file is not supported.
    return E_NOTIMPL;
}

}  // namespace dshow
