/*
 * Forms the input side of a connection. It only answers connections that an output pin proposes,
 * and it passes samples and end of stream to the derived pin while the filter is paused or running
 * and no flush is under way. The flush flag is read before the receive lock and the state after
 * it. This pairs with BaseFilter::ChangeState, so a stop never overlaps a sample being handled.
 */
#include "platform/dshow/base/base_input_pin.h"

namespace dshow {

BaseInputPin::BaseInputPin(BaseFilter* filter, std::u16string name)
    : BasePin(filter, PINDIR_INPUT, std::move(name)) {}

HRESULT BaseInputPin::QueryInterface(REFIID iid, void** object) {
    if (object != nullptr && iid == IID_IMemInputPin) {
        *object = static_cast<IMemInputPin*>(this);
        AddRef();
        return S_OK;
    }
    return BasePin::QueryInterface(iid, object);
}

// Both bases declare AddRef and Release, and these overrides settle them on BasePin, which means
// on the filter's count.
ULONG BaseInputPin::AddRef() {
    return BasePin::AddRef();
}

ULONG BaseInputPin::Release() {
    return BasePin::Release();
}

HRESULT BaseInputPin::Connect(IPin*, const AM_MEDIA_TYPE*) {
    // Connections are made from the output side.
    return VFW_E_INVALID_DIRECTION;
}

HRESULT BaseInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (connector == nullptr || type == nullptr) {
        return E_POINTER;
    }
    if (HRESULT result = RequireStopped(); FAILED(result)) {
        return result;
    }
    if (IsConnected()) {
        return VFW_E_ALREADY_CONNECTED;
    }
    // Any answer other than S_OK refuses the type, and that includes S_FALSE.
    if (CheckMediaType(*type) != S_OK) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return SetConnection(connector, *type);
}

HRESULT BaseInputPin::EndOfStream() {
    if (flushing_.load(std::memory_order_acquire)) {
        return S_FALSE;
    }
    std::lock_guard hold(Filter()->ReceiveLock());
    if (Filter()->State() == State_Stopped) {
        return VFW_E_WRONG_STATE;
    }
    return OnEndOfStream();
}

HRESULT BaseInputPin::OnEndOfStream() {
    return S_OK;
}

HRESULT BaseInputPin::BeginFlush() {
    flushing_.store(true, std::memory_order_release);
    return S_OK;
}

HRESULT BaseInputPin::EndFlush() {
    flushing_.store(false, std::memory_order_release);
    return S_OK;
}

HRESULT BaseInputPin::Receive(IMediaSample* sample) {
    if (sample == nullptr) {
        return E_POINTER;
    }
    // During a flush a sample is dropped with S_FALSE without taking the lock. A sample already
    // inside OnReceive is not waited for.
    if (flushing_.load(std::memory_order_acquire)) {
        return S_FALSE;
    }
    std::lock_guard hold(Filter()->ReceiveLock());
    if (Filter()->State() == State_Stopped) {
        return VFW_E_WRONG_STATE;
    }
    return OnReceive(sample);
}

HRESULT BaseInputPin::ReceiveCanBlock() {
    return S_FALSE;
}

}  // namespace dshow
