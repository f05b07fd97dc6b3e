/*
 * Converts GUIDs between binary and the brace text form through the kernel helpers, narrowing or
 * widening the characters at the edges of the COM-facing calls.
 */
#include "platform/com/guid.h"

#include <string>

#include "platform/kernel/rtl.h"

int StringFromGUID2(REFGUID guid, WCHAR* text, int capacity) {
    if (text == nullptr || capacity < kGuidStringLength) {
        return 0;
    }
    const std::string narrow = kernel::GuidToString(guid);
    for (std::size_t i = 0; i < narrow.size(); ++i) {
        // The brace form is all ASCII, so widening each byte as it stands gives the same text.
        text[i] = static_cast<WCHAR>(narrow[i]);
    }
    text[narrow.size()] = 0;
    return kGuidStringLength;
}

HRESULT CLSIDFromString(const WCHAR* text, CLSID* clsid) {
    if (text == nullptr || clsid == nullptr) {
        return E_POINTER;
    }
    // The wide text becomes UTF-8 first, so both public parsers share the one kernel parser.
    const std::optional<GUID> parsed = com::ParseGuid(kernel::ToUtf8(std::u16string_view(text)));
    if (!parsed) {
        return CO_E_CLASSSTRING;
    }
    *clsid = *parsed;
    return S_OK;
}

namespace com {

std::string GuidString(REFGUID guid) {
    return kernel::GuidToString(guid);
}

std::optional<GUID> ParseGuid(std::string_view text) {
    GUID guid{};
    if (!kernel::ParseGuid(std::string(text), &guid)) {
        return std::nullopt;
    }
    return guid;
}

}  // namespace com
