// IPropertyBag: named values of an object that is not bound yet, such as the device path and
// friendly name of a capture device read before its filter is created.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknown.h"

// {55272A00-42CB-11CE-8135-00AA004BB851}
inline constexpr IID IID_IPropertyBag{
    0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

// Where a reader's errors could be logged; the platform never needs one.
struct IErrorLog;

struct IPropertyBag : IUnknown {
    // Copies the value called `name` into `value` (VT_EMPTY asks for its own type; another type
    // asks for that type). E_INVALIDARG when there is no such value.
    virtual HRESULT Read(const WCHAR* name, VARIANT* value, IErrorLog* errorLog) = 0;
    virtual HRESULT Write(const WCHAR* name, VARIANT* value) = 0;
};

namespace com {

// A bag that holds its values in memory, filled from narrow name/value pairs (the values are
// strings, as the registry gives them).
IPropertyBag* CreatePropertyBag(const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace com
