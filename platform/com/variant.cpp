/*
 * Implements the few VARIANT types the platform handles: empty, signed and unsigned 4-byte
 * integers, and BSTR. Clearing frees a held string, and copying duplicates it.
 */
#include "platform/com/oleauto.h"

void VariantInit(VARIANT* variant) {
    variant->vt = VT_EMPTY;
    variant->reserved1 = variant->reserved2 = variant->reserved3 = 0;
    variant->ulVal = 0;
}

HRESULT VariantClear(VARIANT* variant) {
    if (variant == nullptr) {
        return E_INVALIDARG;
    }
    switch (variant->vt) {
        case VT_BSTR:
            SysFreeString(variant->bstrVal);
            break;
        case VT_EMPTY:
        case VT_I4:
        case VT_UI4:
            break;
        default:
            // Any other type is left untouched and reported as DISP_E_BADVARTYPE.
            return DISP_E_BADVARTYPE;
    }
    VariantInit(variant);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
    if (destination == nullptr || source == nullptr) {
        return E_INVALIDARG;
    }
    // Copying onto itself would clear the source string before reading it, so it returns at once.
    if (destination == source) {
        return S_OK;
    }
    // The source type is checked before the destination is cleared, so an unsupported source
    // leaves the destination as it was.
    switch (source->vt) {
        case VT_EMPTY:
        case VT_I4:
        case VT_UI4:
        case VT_BSTR:
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    const HRESULT cleared = VariantClear(destination);
    if (FAILED(cleared)) {
        return cleared;
    }
    if (source->vt == VT_BSTR) {
        BSTR copy = nullptr;
        if (source->bstrVal != nullptr) {
            // The length-based copy keeps embedded NULs, and a null BSTR stays null.
            copy = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            if (copy == nullptr) {
                return E_OUTOFMEMORY;
            }
        }
        destination->vt = VT_BSTR;
        destination->bstrVal = copy;
        return S_OK;
    }
    *destination = *source;
    return S_OK;
}
