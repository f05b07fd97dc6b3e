/*
 * Holds the COM identity, reference count, state and graph membership shared by the platform's
 * filters. Every state call goes through ChangeState, which serializes transitions on the state
 * lock. On a stop it also waits on the receive lock that input pins hold while taking a sample, so
 * OnStateChange for a stop runs after the sample in hand. Pins pass their AddRef and Release on to
 * the filter, so a pin that is handed out keeps its filter alive.
 */
#include "platform/dshow/base/base_filter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/com/memory.h"
#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/base/enumerators.h"

namespace dshow {

BaseFilter::BaseFilter(const CLSID& clsid) : clsid_(clsid) {}

BaseFilter::~BaseFilter() = default;

HRESULT BaseFilter::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // The four interfaces of IBaseFilter's chain share one pointer. Anything else goes to
    // QueryOtherInterface, which sets *object without AddRef. A success that leaves it null still
    // gives E_NOINTERFACE, and the single AddRef below serves both paths.
    if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter ||
        iid == IID_IBaseFilter) {
        *object = static_cast<IBaseFilter*>(this);
    } else if (HRESULT result = QueryOtherInterface(iid, object); FAILED(result)) {
        *object = nullptr;
        return result;
    }
    if (*object == nullptr) {
        return E_NOINTERFACE;
    }
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

ULONG BaseFilter::AddRef() {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG BaseFilter::Release() {
    // acq_rel on the decrement makes the deleting thread see every write that other holders made
    // before their Release.
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT BaseFilter::QueryOtherInterface(REFIID, void**) {
    return E_NOINTERFACE;
}

HRESULT BaseFilter::OnStateChange(FILTER_STATE, FILTER_STATE) {
    return S_OK;
}

HRESULT BaseFilter::GetClassID(CLSID* clsid) {
    if (clsid == nullptr) {
        return E_POINTER;
    }
    *clsid = clsid_;
    return S_OK;
}

HRESULT BaseFilter::ChangeState(FILTER_STATE to) {
    std::lock_guard hold(stateLock_);
    // The new state is stored before the wait below, so an input pin that gets the receive lock
    // after this point reads Stopped and refuses its sample. Asking for the current state again
    // calls no OnStateChange.
    const FILTER_STATE from = state_.exchange(to, std::memory_order_acq_rel);
    if (from == to) {
        return S_OK;
    }
    if (to == State_Stopped) {
        // New samples are refused from here on; wait for the one being taken, if any.
        std::lock_guard wait(receiveLock_);
    }
    return OnStateChange(from, to);
}

HRESULT BaseFilter::Stop() {
    return ChangeState(State_Stopped);
}

HRESULT BaseFilter::Pause() {
    return ChangeState(State_Paused);
}

HRESULT BaseFilter::Run(REFERENCE_TIME) {
    return ChangeState(State_Running);
}

HRESULT BaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (state == nullptr) {
        return E_POINTER;
    }
    *state = State();
    return S_OK;
}

HRESULT BaseFilter::SetSyncSource(IReferenceClock*) {
    // The platform's filters run without a clock: each sample is taken when it arrives.
    return S_OK;
}

HRESULT BaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (clock == nullptr) {
        return E_POINTER;
    }
    *clock = nullptr;
    return S_OK;
}

HRESULT BaseFilter::EnumPins(IEnumPins** pins) {
    // This is a snapshot of the pins. Each ComPtr holds a reference, and through the pin that
    // reference lands on the filter's own count.
    std::vector<com::ComPtr<IPin>> list;
    for (int i = 0; i < PinCount(); ++i) {
        list.emplace_back(static_cast<IPin*>(PinAt(i)));
    }
    return CreatePinEnumerator(std::move(list), pins);
}

HRESULT BaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (id == nullptr || pin == nullptr) {
        return E_POINTER;
    }
    *pin = nullptr;
    for (int i = 0; i < PinCount(); ++i) {
        BasePin* candidate = PinAt(i);
        if (candidate->Name() == id) {
            *pin = candidate;
            candidate->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT BaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    std::lock_guard hold(graphLock_);
    // A name longer than MAX_FILTER_NAME - 1 characters is cut so the terminator still fits. The
    // caller receives its own reference to the graph.
    const std::size_t length = std::min<std::size_t>(name_.size(), MAX_FILTER_NAME - 1);
    std::memcpy(info->achName, name_.data(), length * sizeof(WCHAR));
    info->achName[length] = 0;
    info->pGraph = graph_;
    if (graph_ != nullptr) {
        graph_->AddRef();
    }
    return S_OK;
}

HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    std::lock_guard hold(graphLock_);
    // A null graph means leaving, which clears the graph, the sink and the name together.
    graph_ = graph;
    name_ = name != nullptr ? std::u16string(name) : std::u16string();
    sink_ = nullptr;
    if (graph != nullptr) {
        // Kept without a reference, as the graph itself is: it outlives the filter's membership.
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(
                graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
            sink->Release();
            sink_ = sink;
        }
    }
    return S_OK;
}

HRESULT BaseFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

HRESULT BaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    std::lock_guard hold(graphLock_);
    // The graph lock keeps a concurrent JoinFilterGraph from changing sink_ between this check and
    // the call.
    if (sink_ == nullptr) {
        return S_FALSE;
    }
    return sink_->Notify(code, param1, param2);
}

}  // namespace dshow
