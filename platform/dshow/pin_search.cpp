/*
 * Pin lookups used when walking filters. FindMatchingPin takes a filter's pins in enumeration
 * order and tests each one: direction, then category through PinCategory, then major type through
 * PinCarriesMajorType, then connection. It counts `index` down across the pins that pass.
 * FindFreePin is its simplest use, and PinOwner returns the filter a pin reports.
 */
#include "platform/dshow/pin_search.h"

#include "platform/dshow/errors.h"
#include "platform/dshow/ks_property_set.h"

namespace dshow {

bool PinCategory(IPin* pin, GUID* category) {
    com::ComPtr<IKsPropertySet> properties;
    if (FAILED(pin->QueryInterface(IID_IKsPropertySet, properties.PutVoid()))) {
        return false;
    }
    DWORD returned = 0;
    GUID value{};
    // An answer shorter than a GUID counts as no category.
    if (FAILED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &value,
                               sizeof value, &returned)) ||
        returned < sizeof value) {
        return false;
    }
    *category = value;
    return true;
}

bool PinCarriesMajorType(IPin* pin, const GUID& majortype) {
    AM_MEDIA_TYPE connected{};
    // A connected pin is judged by its connected type alone; its enumerator is not consulted.
    if (SUCCEEDED(pin->ConnectionMediaType(&connected))) {
        const bool same = connected.majortype == majortype;
        FreeMediaType(connected);
        return same;
    }
    com::ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.Put()))) {
        return false;
    }
    AM_MEDIA_TYPE* type = nullptr;
    bool found = false;
    while (!found && types->Next(1, &type, nullptr) == S_OK) {
        found = type->majortype == majortype;
        // Every enumerated type is freed, matching or not. The loop stops at the first match or at
        // any result of Next other than S_OK.
        DeleteMediaType(type);
    }
    return found;
}

HRESULT FindMatchingPin(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* category,
                        const GUID* majortype, bool unconnected, int index, IPin** pin) {
    if (filter == nullptr || pin == nullptr) {
        return E_POINTER;
    }
    *pin = nullptr;
    com::ComPtr<IEnumPins> pins;
    if (HRESULT result = filter->EnumPins(pins.Put()); FAILED(result)) {
        return result;
    }
    IPin* next = nullptr;
    while (pins->Next(1, &next, nullptr) == S_OK) {
        // Attach adopts the reference Next returned, so a skipped candidate is released when it
        // leaves scope.
        auto candidate = com::ComPtr<IPin>::Attach(next);
        PIN_DIRECTION its;
        if (FAILED(candidate->QueryDirection(&its)) || its != direction) {
            continue;
        }
        GUID reported{};
        if (category != nullptr &&
            (!PinCategory(candidate.Get(), &reported) || !(reported == *category))) {
            continue;
        }
        if (majortype != nullptr && !PinCarriesMajorType(candidate.Get(), *majortype)) {
            continue;
        }
        com::ComPtr<IPin> peer;
        // Success of ConnectedTo means the pin is connected; the peer's reference is dropped with
        // `peer`.
        if (unconnected && SUCCEEDED(candidate->ConnectedTo(peer.Put()))) {
            continue;
        }
        // Only pins that passed every test count. For example, `index` 1 returns the second such
        // pin.
        if (index-- == 0) {
            *pin = candidate.Detach();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT FindFreePin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin) {
    return FindMatchingPin(filter, direction, nullptr, nullptr, true, 0, pin);
}

com::ComPtr<IBaseFilter> PinOwner(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) {
        return nullptr;
    }
    // This adopts the filter reference QueryPinInfo placed in the info.
    return com::ComPtr<IBaseFilter>::Attach(info.pFilter);
}

}  // namespace dshow
