// The Smart Tee: one input, two outputs ("Capture" and "Preview") that both get the same sample,
// not a copy. The capture graph builder puts it on a capture pin when a preview is asked of a
// filter that has no preview pin.
#pragma once

#include "platform/com/unknown.h"

namespace dshow {

HRESULT CreateSmartTee(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
