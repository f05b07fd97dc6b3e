#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/oleauto.h"

namespace {

// The length word sits in front of the characters; the block starts there.
std::uint32_t* LengthWord(BSTR text) {
    return reinterpret_cast<std::uint32_t*>(text) - 1;
}

}  // namespace

BSTR SysAllocStringLen(const WCHAR* text, std::uint32_t length) {
    // The byte length must fit its 32-bit word, with room for the word and the terminator.
    constexpr std::uint64_t kMaxLength =
        (std::numeric_limits<std::uint32_t>::max() - sizeof(std::uint32_t)) / sizeof(WCHAR) - 1;
    if (length > kMaxLength) {
        return nullptr;
    }
    const std::size_t bytes = std::size_t{length} * sizeof(WCHAR);
    auto* block = static_cast<std::uint32_t*>(
        std::malloc(sizeof(std::uint32_t) + bytes + sizeof(WCHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    block[0] = static_cast<std::uint32_t>(bytes);
    auto* characters = reinterpret_cast<WCHAR*>(block + 1);
    if (text != nullptr) {
        std::memcpy(characters, text, bytes);
    } else {
        std::memset(characters, 0, bytes);
    }
    characters[length] = 0;
    return characters;
}

BSTR SysAllocString(const WCHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    std::uint32_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
    if (text != nullptr) {
        std::free(LengthWord(text));
    }
}

std::uint32_t SysStringLen(BSTR text) {
    return text == nullptr ? 0 : *LengthWord(text) / sizeof(WCHAR);
}
