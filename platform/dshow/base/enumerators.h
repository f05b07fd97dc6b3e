// The enumerators the filters and the graph hand out: each holds a snapshot of its list, taken
// when it was created, so that a caller walking it is not disturbed by later changes.
#pragma once

#include <vector>

#include "platform/com/unknown.h"
#include "platform/dshow/filter_interfaces.h"

namespace dshow {

HRESULT CreatePinEnumerator(std::vector<com::ComPtr<IPin>> pins, IEnumPins** result);
HRESULT CreateFilterEnumerator(std::vector<com::ComPtr<IBaseFilter>> filters,
                               IEnumFilters** result);
// Takes over the format blocks of `types`.
HRESULT CreateMediaTypeEnumerator(std::vector<AM_MEDIA_TYPE> types, IEnumMediaTypes** result);

}  // namespace dshow
