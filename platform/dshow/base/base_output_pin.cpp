/*
 * Connects an output pin and feeds its peer. Connect tries a fully specified type on its own;
 * otherwise it tries the pin's own types, then the input's, keeping only those that match the
 * partial type. Each candidate is tested through TryType, and the first one accepted wins. Once
 * connected, CompleteConnect keeps the input's IMemInputPin, which Deliver calls directly.
 */
#include "platform/dshow/base/base_output_pin.h"

namespace dshow {

namespace {

// A type with GUID_NULL in any of major type, subtype or format type is partial, and it only
// filters the candidates.
bool FullySpecified(const AM_MEDIA_TYPE& type) {
    return !(type.majortype == GUID_NULL) && !(type.subtype == GUID_NULL) &&
           !(type.formattype == GUID_NULL);
}

}  // namespace

BaseOutputPin::BaseOutputPin(BaseFilter* filter, std::u16string name, const GUID* category)
    : BasePin(filter, PINDIR_OUTPUT, std::move(name), category) {}

HRESULT BaseOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (receivePin == nullptr) {
        return E_POINTER;
    }
    if (HRESULT result = RequireStopped(); FAILED(result)) {
        return result;
    }
    if (IsConnected()) {
        return VFW_E_ALREADY_CONNECTED;
    }
    PIN_DIRECTION direction;
    if (FAILED(receivePin->QueryDirection(&direction)) || direction != PINDIR_INPUT) {
        return VFW_E_INVALID_DIRECTION;
    }
    if (type != nullptr && FullySpecified(*type)) {
        // A full type is the only one tried, so its refusal ends the attempt.
        return SUCCEEDED(TryType(receivePin, *type)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Our own types first, in our order of preference, then those the input would like.
    for (int position = 0;; ++position) {
        AM_MEDIA_TYPE candidate{};
        if (GetMediaType(position, &candidate) != S_OK) {
            break;
        }
        const bool wanted = type == nullptr || MediaTypeMatchesPartial(candidate, *type);
        const HRESULT result = wanted ? TryType(receivePin, candidate) : E_FAIL;
        // The candidate is freed whether or not it was taken, because SetConnection keeps its own
        // copy.
        FreeMediaType(candidate);
        if (SUCCEEDED(result)) {
            return S_OK;
        }
    }
    com::ComPtr<IEnumMediaTypes> theirs;
    if (SUCCEEDED(receivePin->EnumMediaTypes(theirs.Put()))) {
        AM_MEDIA_TYPE* candidate = nullptr;
        while (theirs->Next(1, &candidate, nullptr) == S_OK) {
            const bool wanted = type == nullptr || MediaTypeMatchesPartial(*candidate, *type);
            const HRESULT result = wanted ? TryType(receivePin, *candidate) : E_FAIL;
            DeleteMediaType(candidate);
            if (SUCCEEDED(result)) {
                return S_OK;
            }
        }
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT BaseOutputPin::TryType(IPin* receivePin, const AM_MEDIA_TYPE& type) {
    if (CheckMediaType(type) != S_OK) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The order is this pin's own check, then the input records the connection, then this side
    // does. If this side then fails, the input is disconnected again, so neither pin is left half
    // connected.
    if (HRESULT result = receivePin->ReceiveConnection(this, &type); FAILED(result)) {
        return result;
    }
    if (HRESULT result = SetConnection(receivePin, type); FAILED(result)) {
        receivePin->Disconnect();
        return result;
    }
    return S_OK;
}

HRESULT BaseOutputPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) {
    return E_UNEXPECTED;
}

HRESULT BaseOutputPin::CompleteConnect(IPin* peer, const AM_MEDIA_TYPE&) {
    // A failure here makes SetConnection refuse the connection, so this pin never stays connected
    // to a peer that lacks IMemInputPin.
    return peer->QueryInterface(IID_IMemInputPin, input_.PutVoid());
}

void BaseOutputPin::BreakConnect() {
    input_.Reset();
}

HRESULT BaseOutputPin::Deliver(IMediaSample* sample) {
    if (!input_) {
        return VFW_E_NOT_CONNECTED;
    }
    return input_->Receive(sample);
}

HRESULT BaseOutputPin::DeliverEndOfStream() {
    IPin* peer = Peer();
    if (peer == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return peer->EndOfStream();
}

}  // namespace dshow
