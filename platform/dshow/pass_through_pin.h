// An output pin that carries on whatever type its filter's input was connected with: the sample
// grabber's and the Smart Tee's outputs. It can connect only once the input is connected.
#pragma once

#include "platform/dshow/base/base_input_pin.h"
#include "platform/dshow/base/base_output_pin.h"

namespace dshow {

class PassThroughOutputPin : public BaseOutputPin {
  public:
    PassThroughOutputPin(BaseFilter* filter, BaseInputPin* input, std::u16string name,
                         const GUID* category = nullptr)
        : BaseOutputPin(filter, std::move(name), category), input_(input) {}

    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override {
        if (position != 0 || !input_->IsConnected()) {
            return S_FALSE;
        }
        return CopyMediaType(type, &input_->ConnectedType());
    }

    HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
        return input_->IsConnected() && MediaTypesEqual(type, input_->ConnectedType())
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }

  private:
    BaseInputPin* input_;
};

}  // namespace dshow
