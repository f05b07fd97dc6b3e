// An input pin: it accepts a connection whose type CheckMediaType takes, and receives samples
// while its filter is not stopped. A derived pin handles each sample in OnReceive (under the
// filter's receive lock) and the end of the stream in OnEndOfStream.
#pragma once

#include <atomic>

#include "platform/dshow/base/base_pin.h"

namespace dshow {

class BaseInputPin : public BasePin, public IMemInputPin {
  public:
    BaseInputPin(BaseFilter* filter, std::u16string name);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override;

  protected:
    virtual HRESULT OnReceive(IMediaSample* sample) = 0;
    virtual HRESULT OnEndOfStream();

  private:
    std::atomic<bool> flushing_{false};
};

}  // namespace dshow
