// The null renderer: takes any sample and drops it.
#pragma once

#include "platform/com/unknown.h"

namespace dshow {

HRESULT CreateNullRenderer(IUnknown* outer, REFIID iid, void** object);

}  // namespace dshow
