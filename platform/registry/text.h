// Text of the registry: names and string data are UTF-16 in the store and in the kernel view, UTF-8
// in the Win32 view and in the database's name columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace registry::detail {

// Conversions that carry embedded zeros through unchanged, as string data holds its terminators.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// String data as the store keeps it: UTF-16 code units, little-endian. An odd last byte is dropped.
std::vector<std::uint8_t> Utf16ToBytes(std::u16string_view text);
std::u16string BytesToUtf16(const std::uint8_t* data, std::size_t size);

// Upper-cases one name for comparisons that ignore case (ASCII, Latin-1 and Latin Extended-A,
// Greek, Cyrillic, full-width Latin).
std::u16string FoldCase(std::u16string_view name);

// A key or value name: as given (kept for display) and folded (used to compare), both in UTF-8.
struct Name {
    std::string text;
    std::string fold;
};
Name MakeName(std::u16string_view name);

}  // namespace registry::detail
