// The input pin of a renderer: the end of a stream. When the stream ends it tells the graph,
// which counts the renderers that are done before it reports completion.
#pragma once

#include "platform/dshow/base/base_input_pin.h"
#include "platform/dshow/event_codes.h"

namespace dshow {

class RendererInputPin : public BaseInputPin {
  public:
    RendererInputPin(BaseFilter* filter, std::u16string name)
        : BaseInputPin(filter, std::move(name)) {}

  protected:
    HRESULT OnEndOfStream() override {
        return Filter()->NotifyEvent(
            EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(Filter())));
    }
};

// A renderer input that takes any type and drops what it gets.
class DiscardingRendererPin : public RendererInputPin {
  public:
    DiscardingRendererPin(BaseFilter* filter, std::u16string name)
        : RendererInputPin(filter, std::move(name)) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE&) override { return S_OK; }

  protected:
    HRESULT OnReceive(IMediaSample*) override { return S_OK; }
};

}  // namespace dshow
