/*
 * Converts registry text between UTF-8, UTF-16 and the store's little-endian byte form, and folds
 * names to upper case for comparisons. The string conversions split the text at each embedded
 * zero, convert each piece through the kernel helpers and put the zero back, so multi-string data
 * keeps its terminators. MakeName pairs a name as given with its folded form, both in UTF-8.
 */
#include "platform/registry/text.h"

#include "platform/kernel/rtl.h"

namespace registry::detail {
namespace {

// Maps one UTF-16 unit to its upper-case form by fixed ranges. Any unit outside them comes back
// unchanged, and a surrogate pair is folded one unit at a time.
char16_t FoldChar(char16_t c) {
    if (c < 0x80) {
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    }
    if (c == 0xB5) {  // micro sign
        return 0x39C;
    }
    // Latin-1 lower-case letters sit 0x20 above their capitals. 0xF7, the division sign, is
    // skipped because it has no case.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c == 0xFF) {
        return 0x178;
    }
    // Latin Extended-A pairs: upper case on the even code in these runs, on the odd one in the
    // others. The dotted and dotless i (0x130, 0x131) are no pair.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        // Clearing bit 0 picks the even code: 0x101 becomes 0x100.
        return static_cast<char16_t>(c & ~1u);
    }
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
        // In these runs the capital is odd: 0x13A becomes 0x139, while 0x139 stays.
        return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
    }
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c == 0x3C2) {  // final sigma
        return 0x3A3;
    }
    if (c == 0x3AC) {
        return 0x386;
    }
    if (c >= 0x3AD && c <= 0x3AF) {
        return static_cast<char16_t>(c - 0x25);
    }
    if (c == 0x3CC) {
        return 0x38C;
    }
    if (c == 0x3CD || c == 0x3CE) {
        return static_cast<char16_t>(c - 0x3F);
    }
    if (c >= 0x430 && c <= 0x44F) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c >= 0x450 && c <= 0x45F) {
        // Folds 0x450–0x45F down by 0x50 into 0x400–0x40F: 0x451 becomes 0x401.
        return static_cast<char16_t>(c - 0x50);
    }
    if (c >= 0xFF41 && c <= 0xFF5A) {
        return static_cast<char16_t>(c - 0x20);
    }
    return c;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string result;
    for (;;) {
        // With npos, substr takes the rest, so the last piece is converted before the loop
        // returns.
        std::size_t zero = text.find(u'\0');
        result += kernel::ToUtf8(text.substr(0, zero));
        if (zero == std::u16string_view::npos) {
            return result;
        }
        result += '\0';
        text.remove_prefix(zero + 1);
    }
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string result;
    for (;;) {
        std::size_t zero = text.find('\0');
        result += kernel::ToUtf16(text.substr(0, zero));
        if (zero == std::string_view::npos) {
            return result;
        }
        result += u'\0';
        text.remove_prefix(zero + 1);
    }
}

std::vector<std::uint8_t> Utf16ToBytes(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

std::u16string BytesToUtf16(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    text.reserve(size / 2);
    // The i + 1 < size test stops before an odd last byte, so 3 bytes give one unit.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    return text;
}

std::u16string FoldCase(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) {
        c = FoldChar(c);
    }
    return folded;
}

Name MakeName(std::u16string_view name) {
    return Name{Utf16ToUtf8(name), Utf16ToUtf8(FoldCase(name))};
}

}  // namespace registry::detail
