/*
 * Implements the capture graph builder over a filter graph that is either set once through
 * SetFiltergraph or created on first need. FindPin and FindInterface locate pins and interfaces;
 * FindInterface can search downstream through connected pins up to a fixed depth. RenderStream
 * picks a free source output pin, adding a Smart Tee when a preview is asked of a filter that has
 * only a capture pin. It then chains that pin through an optional intermediate filter to a sink,
 * or to the graph's own rendering. On failure it removes the filters it added and undoes its
 * connections.
 */
#include "platform/dshow/capture_graph_builder.h"

#include <algorithm>
#include <vector>

#include "platform/com/simple_object.h"
#include "platform/dshow/base/create_object.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/pin_search.h"
#include "platform/dshow/smart_tee.h"

namespace dshow {

namespace {

// How far downstream an interface is looked for; graphs here are a few filters long.
constexpr int kMaxSearchDepth = 16;

// Collects every filter the graph's enumerator yields, taking over the reference that Next returns
// for each. A failed enumeration gives an empty list.
std::vector<com::ComPtr<IBaseFilter>> FiltersOf(IGraphBuilder* graph) {
    std::vector<com::ComPtr<IBaseFilter>> filters;
    com::ComPtr<IEnumFilters> all;
    if (SUCCEEDED(graph->EnumFilters(all.Put()))) {
        IBaseFilter* filter = nullptr;
        while (all->Next(1, &filter, nullptr) == S_OK) {
            filters.push_back(com::ComPtr<IBaseFilter>::Attach(filter));
        }
    }
    return filters;
}

// Disconnects both ends, the peer first, and only when the pin is connected; a free pin is left
// alone.
void DisconnectBothSides(IGraphBuilder* graph, IPin* pin) {
    com::ComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.Put()))) {
        graph->Disconnect(peer.Get());
        graph->Disconnect(pin);
    }
}

// Whether `pin` matches what FindPin was asked for.
bool PinMatches(IPin* pin, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                bool unconnected) {
    // Every condition must hold. A null category or type is not checked, and when unconnected is
    // set, any pin that has a peer fails.
    PIN_DIRECTION its;
    GUID reported{};
    com::ComPtr<IPin> peer;
    return SUCCEEDED(pin->QueryDirection(&its)) && its == direction &&
           (category == nullptr || (PinCategory(pin, &reported) && reported == *category)) &&
           (type == nullptr || PinCarriesMajorType(pin, *type)) &&
           !(unconnected && SUCCEEDED(pin->ConnectedTo(peer.Put())));
}

class CaptureGraphBuilder final
    : public com::SimpleObject<ICaptureGraphBuilder2, IID_ICaptureGraphBuilder2> {
  public:
    // The graph can be set only once, and only before GetFiltergraph or RenderStream has created
    // one. A second call gets E_UNEXPECTED.
    HRESULT SetFiltergraph(IGraphBuilder* graph) override {
        if (graph == nullptr) {
            return E_POINTER;
        }
        if (graph_) {
            return E_UNEXPECTED;
        }
        graph_ = com::ComPtr<IGraphBuilder>(graph);
        return S_OK;
    }

    HRESULT GetFiltergraph(IGraphBuilder** graph) override {
        if (graph == nullptr) {
            return E_POINTER;
        }
        *graph = nullptr;
        // Asking for the graph creates one if none was set, so a later SetFiltergraph fails.
        if (HRESULT result = EnsureGraph(); FAILED(result)) {
            return result;
        }
        *graph = graph_.Get();
        (*graph)->AddRef();
        return S_OK;
    }

    HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category,
                    const GUID* type, BOOL unconnected, int index, IPin** pin) override {
        if (source == nullptr || pin == nullptr) {
            return E_POINTER;
        }
        *pin = nullptr;
        com::ComPtr<IPin> asPin;
        // A pin given as the source is only checked against the criteria, so only index 0 can
        // match it. A filter is searched through FindMatchingPin, and any failure there is
        // reported as E_FAIL.
        if (SUCCEEDED(source->QueryInterface(IID_IPin, asPin.PutVoid()))) {
            if (index != 0 || !PinMatches(asPin.Get(), direction, category, type, unconnected)) {
                return E_FAIL;
            }
            *pin = asPin.Detach();
            return S_OK;
        }
        com::ComPtr<IBaseFilter> filter;
        if (FAILED(source->QueryInterface(IID_IBaseFilter, filter.PutVoid()))) {
            return E_FAIL;
        }
        return SUCCEEDED(FindMatchingPin(filter.Get(), direction, category, type, unconnected != 0,
                                         index, pin))
                   ? S_OK
                   : E_FAIL;
    }

    HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                          void** object) override;
    HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                         IBaseFilter* intermediate, IBaseFilter* sink) override;

  private:
    ~CaptureGraphBuilder() override = default;

    HRESULT EnsureGraph() {
        return graph_ ? S_OK : CreateFilterGraph(nullptr, IID_IGraphBuilder, graph_.PutVoid());
    }
    bool SearchDownstream(IPin* output, REFIID iid, void** object, int depth);
    HRESULT SourcePin(const GUID* category, const GUID* type, IUnknown* source, IPin** pin);
    HRESULT TeeForPreview(IPin* capture, IPin** preview);
    HRESULT Chain(IPin* output, IBaseFilter* intermediate, IBaseFilter* sink);

    com::ComPtr<IGraphBuilder> graph_;
};

bool CaptureGraphBuilder::SearchDownstream(IPin* output, REFIID iid, void** object, int depth) {
    com::ComPtr<IPin> peer;
    // The search stops beyond kMaxSearchDepth hops or at a free pin. At each hop it asks the peer
    // pin first, then the peer's owning filter, then each output of that filter and whatever lies
    // beyond it, depth first.
    if (depth > kMaxSearchDepth || FAILED(output->ConnectedTo(peer.Put()))) {
        return false;
    }
    if (SUCCEEDED(peer->QueryInterface(iid, object))) {
        return true;
    }
    com::ComPtr<IBaseFilter> next = PinOwner(peer.Get());
    if (!next) {
        return false;
    }
    if (SUCCEEDED(next->QueryInterface(iid, object))) {
        return true;
    }
    // Any result from FindMatchingPin other than S_OK ends the walk over the outputs.
    for (int index = 0;; ++index) {
        com::ComPtr<IPin> onward;
        if (FindMatchingPin(next.Get(), PINDIR_OUTPUT, nullptr, nullptr, false, index,
                            onward.Put()) != S_OK) {
            return false;
        }
        if (SUCCEEDED(onward->QueryInterface(iid, object)) ||
            SearchDownstream(onward.Get(), iid, object, depth + 1)) {
            return true;
        }
    }
}

HRESULT CaptureGraphBuilder::FindInterface(const GUID* category, const GUID* type,
                                           IBaseFilter* filter, REFIID iid, void** object) {
    if (filter == nullptr || object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // With a category, only the first output pin of that category and type is looked at: first the
    // pin, then the filter, then downstream of the pin. Without a category, the filter comes
    // first, followed by every output of the given type together with its downstream chain.
    com::ComPtr<IPin> pin;
    if (category != nullptr) {
        if (FAILED(FindMatchingPin(filter, PINDIR_OUTPUT, category, type, false, 0, pin.Put()))) {
            return E_FAIL;
        }
        if (SUCCEEDED(pin->QueryInterface(iid, object))) {
            return S_OK;
        }
    }
    if (SUCCEEDED(filter->QueryInterface(iid, object))) {
        return S_OK;
    }
    if (pin) {
        return SearchDownstream(pin.Get(), iid, object, 0) ? S_OK : E_NOINTERFACE;
    }
    for (int index = 0;; ++index) {
        com::ComPtr<IPin> output;
        if (FindMatchingPin(filter, PINDIR_OUTPUT, nullptr, type, false, index, output.Put()) !=
            S_OK) {
            return E_NOINTERFACE;
        }
        if (SUCCEEDED(output->QueryInterface(iid, object)) ||
            SearchDownstream(output.Get(), iid, object, 0)) {
            return S_OK;
        }
    }
}

// Adds a Smart Tee to the graph, connects the capture pin to the tee's input, and returns the
// tee's preview output through `preview`.
HRESULT CaptureGraphBuilder::TeeForPreview(IPin* capture, IPin** preview) {
    com::ComPtr<IBaseFilter> tee;
    if (HRESULT result = CreateSmartTee(nullptr, IID_IBaseFilter, tee.PutVoid()); FAILED(result)) {
        return result;
    }
    if (HRESULT result = graph_->AddFilter(tee.Get(), u"Smart Tee"); FAILED(result)) {
        return result;
    }
    com::ComPtr<IPin> input;
    HRESULT result = tee->FindPin(u"Input", input.Put());
    if (SUCCEEDED(result)) {
        result = graph_->Connect(capture, input.Get());
    }
    if (SUCCEEDED(result)) {
        result = tee->FindPin(u"Preview", preview);
    }
    return result;  // on failure the caller takes the tee out with everything else it added
}

HRESULT CaptureGraphBuilder::SourcePin(const GUID* category, const GUID* type, IUnknown* source,
                                       IPin** pin) {
    com::ComPtr<IPin> asPin;
    // A pin passed as the source must be an unconnected output, whatever category and type were
    // asked for.
    if (SUCCEEDED(source->QueryInterface(IID_IPin, asPin.PutVoid()))) {
        if (!PinMatches(asPin.Get(), PINDIR_OUTPUT, nullptr, nullptr, true)) {
            return E_INVALIDARG;
        }
        *pin = asPin.Detach();
        return S_OK;
    }
    com::ComPtr<IBaseFilter> filter;
    if (FAILED(source->QueryInterface(IID_IBaseFilter, filter.PutVoid()))) {
        return E_INVALIDARG;
    }
    // A free output of the requested category and type is preferred. The tee is tried only when
    // that search fails for a preview request.
    if (SUCCEEDED(FindMatchingPin(filter.Get(), PINDIR_OUTPUT, category, type, true, 0, pin))) {
        return S_OK;
    }
    // A device with a capture pin only gets its preview from a tee on that pin.
    com::ComPtr<IPin> capture;
    if (category != nullptr && *category == PIN_CATEGORY_PREVIEW &&
        SUCCEEDED(FindMatchingPin(filter.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, true, 0,
                                  capture.Put()))) {
        return TeeForPreview(capture.Get(), pin);
    }
    return E_FAIL;
}

HRESULT CaptureGraphBuilder::Chain(IPin* output, IBaseFilter* intermediate, IBaseFilter* sink) {
    // next walks along the stream: it starts as the source output, then becomes the intermediate's
    // first free output when there is one.
    com::ComPtr<IPin> next(output);
    if (intermediate != nullptr) {
        com::ComPtr<IPin> input;
        if (HRESULT result = FindFreePin(intermediate, PINDIR_INPUT, input.Put()); FAILED(result)) {
            return result;
        }
        if (HRESULT result = graph_->Connect(next.Get(), input.Get()); FAILED(result)) {
            return result;
        }
        if (FindFreePin(intermediate, PINDIR_OUTPUT, next.Put()) != S_OK) {
            // The intermediate filter ends the stream itself.
            return sink == nullptr ? S_OK : E_INVALIDARG;
        }
    }
    // With no sink, the graph is asked to render the pin on its own.
    if (sink == nullptr) {
        return graph_->Render(next.Get());
    }
    com::ComPtr<IPin> input;
    if (HRESULT result = FindFreePin(sink, PINDIR_INPUT, input.Put()); FAILED(result)) {
        return result;
    }
    return graph_->Connect(next.Get(), input.Get());
}

HRESULT CaptureGraphBuilder::RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                          IBaseFilter* intermediate, IBaseFilter* sink) {
    if (source == nullptr) {
        return E_POINTER;
    }
    if (HRESULT result = EnsureGraph(); FAILED(result)) {
        return result;
    }
    // The filter list is taken before any change, so that a failure can tell new filters from old
    // ones. The intermediate's free input is noted now, before Chain connects it, so that this
    // connection can be undone.
    const std::vector<com::ComPtr<IBaseFilter>> before = FiltersOf(graph_.Get());
    com::ComPtr<IPin> intermediateInput;
    if (intermediate != nullptr) {
        FindFreePin(intermediate, PINDIR_INPUT, intermediateInput.Put());
    }
    com::ComPtr<IPin> output;
    HRESULT result = SourcePin(category, type, source, output.Put());
    if (SUCCEEDED(result)) {
        result = Chain(output.Get(), intermediate, sink);
    }
    if (FAILED(result)) {
        // Leave the graph as it was: what this call added goes, with its connections, and so
        // do the connections it made between filters that were there.
        for (const com::ComPtr<IBaseFilter>& filter : FiltersOf(graph_.Get())) {
            // A filter counts as new when no entry of before holds the same pointer.
            if (std::find_if(before.begin(), before.end(), [&](const auto& old) {
                    return old.Get() == filter.Get();
                }) == before.end()) {
                graph_->RemoveFilter(filter.Get());
            }
        }
        // Disconnecting the source output and the intermediate's input undoes the connections this
        // call made between filters that were already in the graph.
        if (output) {
            DisconnectBothSides(graph_.Get(), output.Get());
        }
        if (intermediateInput) {
            DisconnectBothSides(graph_.Get(), intermediateInput.Get());
        }
    }
    return result;
}

}  // namespace

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID iid, void** object) {
    return CreateObject<CaptureGraphBuilder>(outer, iid, object);
}

}  // namespace dshow
