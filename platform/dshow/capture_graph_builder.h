// The capture graph builder: finds a capture filter's pins by category, connects the pin of a
// category through an intermediate filter to a renderer (putting a Smart Tee on the capture pin
// when a preview is asked of a filter without a preview pin), and looks for an interface on a
// pin, its filter and downstream of it.
#pragma once

#include "platform/com/unknown.h"

namespace dshow {

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
