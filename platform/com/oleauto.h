// Automation strings and variants: how a property bag hands values such as a device path or a
// friendly name to its reader.
#pragma once

#include <cstdint>

#include "platform/common/hresult.h"
#include "platform/common/win_types.h"

// A wide string whose byte length sits in the 4 bytes before its first character; it ends with a
// terminator that the length does not count, and may hold embedded zeros.
using BSTR = WCHAR*;

// Copies a terminated string; nullptr in gives nullptr out.
BSTR SysAllocString(const WCHAR* text);
// Copies `length` characters (or leaves them zeroed when `text` is nullptr).
BSTR SysAllocStringLen(const WCHAR* text, std::uint32_t length);
void SysFreeString(BSTR text);
// Characters, not counting the terminator; 0 for nullptr.
std::uint32_t SysStringLen(BSTR text);

using VARTYPE = std::uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_UI4 = 19;

constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);

struct VARIANT {
    VARTYPE vt;
    std::uint16_t reserved1;
    std::uint16_t reserved2;
    std::uint16_t reserved3;
    union {
        std::int32_t lVal;
        std::uint32_t ulVal;
        BSTR bstrVal;
    };
};

void VariantInit(VARIANT* variant);
// Frees what the variant owns and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* variant);
// Clears `destination`, then copies `source` into it (a string is copied, not shared).
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
