/*
 * A video filter with one input and two outputs, capture and preview, each carrying the input's
 * connected type. Every sample and end of stream is passed to each connected output, capture
 * first.
 */
#include "platform/dshow/smart_tee.h"

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/base_input_pin.h"
#include "platform/dshow/base/create_object.h"
#include "platform/dshow/pass_through_pin.h"

namespace dshow {

namespace {

class SmartTee final : public BaseFilter {
  public:
    SmartTee()
        : BaseFilter(CLSID_SmartTee),
          input_(this),
          capture_(this, &input_, u"Capture", &PIN_CATEGORY_CAPTURE),
          preview_(this, &input_, u"Preview", &PIN_CATEGORY_PREVIEW) {}

    int PinCount() override { return 3; }
    BasePin* PinAt(int index) override {
        BasePin* pins[] = {&input_, &capture_, &preview_};
        // Index 0 is the input, 1 is capture and 2 is preview.
        return pins[index];
    }

  private:
    class InputPin final : public BaseInputPin {
      public:
        explicit InputPin(SmartTee* tee) : BaseInputPin(tee, u"Input"), tee_(tee) {}

        HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
            // Only the major type is checked; any video subtype or format is accepted.
            return type.majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }

      protected:
        HRESULT OnReceive(IMediaSample* sample) override {
            // A preview that cannot keep up must not hold the capture back, nor the reverse.
            for (PassThroughOutputPin* output : {&tee_->capture_, &tee_->preview_}) {
                if (output->IsConnected()) {
                    output->Deliver(sample);
                }
            }
            // S_OK is returned whatever the outputs answered, so upstream never sees a downstream
            // refusal.
            return S_OK;
        }
        HRESULT OnEndOfStream() override {
            for (PassThroughOutputPin* output : {&tee_->capture_, &tee_->preview_}) {
                if (output->IsConnected()) {
                    output->DeliverEndOfStream();
                }
            }
            return S_OK;
        }

      private:
        SmartTee* tee_;
    };

    InputPin input_;
    PassThroughOutputPin capture_;
    PassThroughOutputPin preview_;
};

}  // namespace

HRESULT CreateSmartTee(IUnknown* outer, REFIID iid, void** object) {
    return CreateObject<SmartTee>(outer, iid, object);
}

}  // namespace dshow
