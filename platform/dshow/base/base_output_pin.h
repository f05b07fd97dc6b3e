// An output pin: it connects by proposing its own types, in order, to the input pin's
// ReceiveConnection, and delivers samples to the input's IMemInputPin.
#pragma once

#include "platform/dshow/base/base_pin.h"

namespace dshow {

class BaseOutputPin : public BasePin {
  public:
    BaseOutputPin(BaseFilter* filter, std::u16string name, const GUID* category = nullptr);

    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;

    // Hands a sample to the connected input; VFW_E_NOT_CONNECTED without one.
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();

  protected:
    // Takes the input's IMemInputPin; a derived pin that adds to this calls it first.
    HRESULT CompleteConnect(IPin* peer, const AM_MEDIA_TYPE& type) override;
    void BreakConnect() override;

  private:
    HRESULT TryType(IPin* receivePin, const AM_MEDIA_TYPE& type);

    com::ComPtr<IMemInputPin> input_;
};

}  // namespace dshow
