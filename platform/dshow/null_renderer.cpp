/*
 * A filter with one input pin that accepts any type, drops every sample and reports EC_COMPLETE at
 * the end of the stream. CreateObject builds it with the given outer unknown and interface.
 */
#include "platform/dshow/null_renderer.h"

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/create_object.h"
#include "platform/dshow/renderer_pin.h"

namespace dshow {

namespace {

class NullRenderer final : public BaseFilter {
  public:
    NullRenderer() : BaseFilter(CLSID_NullRenderer), input_(this, u"In") {}

    int PinCount() override { return 1; }
    // The index is ignored because the filter has only one pin.
    BasePin* PinAt(int) override { return &input_; }

  private:
    DiscardingRendererPin input_;
};

}  // namespace

HRESULT CreateNullRenderer(IUnknown* outer, REFIID iid, void** object) {
    return CreateObject<NullRenderer>(outer, iid, object);
}

}  // namespace dshow
