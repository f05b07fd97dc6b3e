// The sample grabber: a filter in the middle of a stream that passes every sample on unchanged,
// keeps a copy of the last one for the application when asked to (GetCurrentBuffer), calls the
// application's callback for each, and can stop after the first (one-shot).
#pragma once

#include "platform/com/unknown.h"

namespace dshow {

HRESULT CreateSampleGrabber(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
