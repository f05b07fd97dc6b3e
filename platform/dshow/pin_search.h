// Finding a filter's pins by direction and category, and a pin's owner: the graph and the capture
// graph builder both walk filters this way.
#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/filter_interfaces.h"

namespace dshow {

// The category a pin reports through its IKsPropertySet; false for a pin without one.
bool PinCategory(IPin* pin, GUID* category);
// Whether the pin offers (or, connected, carries) a type of major type `majortype`.
bool PinCarriesMajorType(IPin* pin, const GUID& majortype);
// The `index`th pin of `filter` in `direction` that matches the optional category and major type
// (and is unconnected when asked); VFW_E_NOT_FOUND when there is none.
HRESULT FindMatchingPin(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* category,
                        const GUID* majortype, bool unconnected, int index, IPin** pin);
// The first unconnected pin of `filter` in `direction`.
HRESULT FindFreePin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin);
// The filter a pin belongs to, with a reference.
com::ComPtr<IBaseFilter> PinOwner(IPin* pin);

}  // namespace dshow
