// Connecting pins in the graph: directly, through a colour converter, or to a renderer the graph
// adds.
#include "platform/dshow/colour_converter.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/pin_search.h"
#include "platform/dshow/video_renderer.h"

namespace dshow {

namespace {

// Failures that no filter in between can mend.
bool Final(HRESULT result) {
    return result == VFW_E_ALREADY_CONNECTED || result == VFW_E_NOT_STOPPED ||
           result == VFW_E_INVALID_DIRECTION || result == E_POINTER;
}

bool IsOutput(IPin* pin) {
    PIN_DIRECTION direction;
    return SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT;
}

}  // namespace

// Connects exactly as asked, with no converter. Both pins must belong to filters in this graph.
HRESULT FilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
    std::lock_guard hold(lock_);
    if (HRESULT result = CheckPinInGraph(output); FAILED(result)) {
        return result;
    }
    if (HRESULT result = CheckPinInGraph(input); FAILED(result)) {
        return result;
    }
    return output->Connect(input, type);
}

HRESULT FilterGraph::Connect(IPin* output, IPin* input) {
    std::lock_guard hold(lock_);
    if (HRESULT result = CheckPinInGraph(output); FAILED(result)) {
        return result;
    }
    if (HRESULT result = CheckPinInGraph(input); FAILED(result)) {
        return result;
    }
    // The direct attempt passes no type, which lets the two pins agree on one themselves.
    const HRESULT direct = output->Connect(input, nullptr);
    if (SUCCEEDED(direct) || Final(direct)) {
        return direct;
    }
    // Any failure on the converter path is reported as VFW_E_CANNOT_CONNECT, not as the
    // converter's own code.
    return SUCCEEDED(ConnectThroughConverter(output, input)) ? S_OK : VFW_E_CANNOT_CONNECT;
}

// Creates the filter with no outer object and adds it under `name`. A second converter is
// therefore named "Color Space Converter 0001". If AddFilter refuses it, the reference is dropped
// and *filter is left empty.
HRESULT FilterGraph::AddNew(com::CreateFunction create, LPCWSTR name,
                            com::ComPtr<IBaseFilter>* filter) {
    if (HRESULT result = create(nullptr, IID_IBaseFilter, filter->PutVoid()); FAILED(result)) {
        return result;
    }
    if (HRESULT result = AddFilter(filter->Get(), name); FAILED(result)) {
        filter->Reset();
        return result;
    }
    return S_OK;
}

HRESULT FilterGraph::ConnectThroughConverter(IPin* output, IPin* input) {
    // The only conversion the platform knows: 24-bit RGB into an input that wants 32-bit RGB.
    AM_MEDIA_TYPE rgb24{};
    rgb24.majortype = MEDIATYPE_Video;
    rgb24.subtype = MEDIASUBTYPE_RGB24;
    com::ComPtr<IEnumMediaTypes> offered;
    bool offersRgb24 = false;
    // Only the types the output offers are checked. An output that cannot enumerate its types
    // counts as not offering RGB24.
    if (SUCCEEDED(output->EnumMediaTypes(offered.Put()))) {
        AM_MEDIA_TYPE* type = nullptr;
        while (!offersRgb24 && offered->Next(1, &type, nullptr) == S_OK) {
            // rgb24 sets only the major type and the subtype, so an RGB24 type of any size or
            // format counts as offered.
            offersRgb24 = MediaTypeMatchesPartial(*type, rgb24);
            DeleteMediaType(type);
        }
    }
    if (!offersRgb24) {
        return VFW_E_CANNOT_CONNECT;
    }
    com::ComPtr<IBaseFilter> converter;
    if (HRESULT result = AddNew(CreateColourConverter, u"Color Space Converter", &converter);
        FAILED(result)) {
        return result;
    }
    com::ComPtr<IPin> in;
    com::ComPtr<IPin> out;
    HRESULT result = FindFreePin(converter.Get(), PINDIR_INPUT, in.Put());
    if (SUCCEEDED(result)) {
        result = FindFreePin(converter.Get(), PINDIR_OUTPUT, out.Put());
    }
    if (SUCCEEDED(result)) {
        result = output->Connect(in.Get(), nullptr);
    }
    if (SUCCEEDED(result)) {
        result = out->Connect(input, nullptr);
    }
    // Removing the converter also breaks whichever of its two connections was made. RemoveFilter
    // refuses with VFW_E_NOT_STOPPED unless the graph is stopped, in which case the converter
    // stays in the graph.
    if (FAILED(result)) {
        RemoveFilter(converter.Get());
    }
    return result;
}

HRESULT FilterGraph::Render(IPin* output) {
    std::lock_guard hold(lock_);
    if (HRESULT result = CheckPinInGraph(output); FAILED(result)) {
        return result;
    }
    if (!IsOutput(output)) {
        return VFW_E_INVALID_DIRECTION;
    }
    com::ComPtr<IPin> peer;
    if (SUCCEEDED(output->ConnectedTo(peer.Put()))) {
        return VFW_E_ALREADY_CONNECTED;
    }
    com::ComPtr<IBaseFilter> renderer;
    // A new video renderer is always added, even if one is already present.
    if (FAILED(AddNew(CreateVideoRenderer, u"Video Renderer", &renderer))) {
        return VFW_E_CANNOT_RENDER;
    }
    com::ComPtr<IPin> input;
    HRESULT result = FindFreePin(renderer.Get(), PINDIR_INPUT, input.Put());
    if (SUCCEEDED(result)) {
        // Goes through Connect, so an RGB24 output can still reach the renderer through a
        // converter. The nested lock of lock_ is allowed because the mutex is recursive.
        result = Connect(output, input.Get());
    }
    if (FAILED(result)) {
        RemoveFilter(renderer.Get());
        return VFW_E_CANNOT_RENDER;
    }
    return S_OK;
}

HRESULT FilterGraph::Disconnect(IPin* pin) {
    std::lock_guard hold(lock_);
    if (HRESULT result = CheckPinInGraph(pin); FAILED(result)) {
        return result;
    }
    return pin->Disconnect();
}

HRESULT FilterGraph::Reconnect(IPin* pin) {
    std::lock_guard hold(lock_);
    if (HRESULT result = CheckPinInGraph(pin); FAILED(result)) {
        return result;
    }
    com::ComPtr<IPin> peer;
    if (HRESULT result = pin->ConnectedTo(peer.Put()); FAILED(result)) {
        return result;
    }
    // Works from either end: the output is found by its direction. The pins are reconnected with
    // no type, so they may settle on a different type than before.
    IPin* output = IsOutput(pin) ? pin : peer.Get();
    IPin* input = output == pin ? peer.Get() : pin;
    if (HRESULT result = output->Disconnect(); FAILED(result)) {
        return result;
    }
    input->Disconnect();
    return output->Connect(input, nullptr);
}

}  // namespace dshow
