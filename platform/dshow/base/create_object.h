// The creation function of a platform class (the form COM's table of built-in classes takes):
// a new object, without aggregation, asked for `iid`. The object is released again when the
// interface is refused, so nothing is left behind.
#pragma once

#include "platform/com/unknown.h"

namespace dshow {

template <typename T>
HRESULT CreateObject(IUnknown* outer, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    T* created = new T();  // holds one reference
    const HRESULT result = created->QueryInterface(iid, object);
    created->Release();
    return result;
}

}  // namespace dshow
