/*
 * Implements memory and counted-string helpers, plus conversions between UTF-16, UTF-8 and the
 * braced GUID text form. The UNICODE_STRING helpers measure in bytes, with Length excluding any
 * terminator. ToUtf8 and ToUtf16 replace malformed input with U+FFFD instead of failing.
 */
#include "platform/kernel/rtl.h"

#include <cstdio>

#include "platform/kernel/pool.h"

SIZE_T RtlCompareMemory(const void* source1, const void* source2, SIZE_T length) {
    const auto* a = static_cast<const UCHAR*>(source1);
    const auto* b = static_cast<const UCHAR*>(source2);
    SIZE_T i = 0;
    // Stops at the first differing byte, so "abcd" against "abxd" with length 4 gives 2, and equal
    // ranges give length.
    while (i < length && a[i] == b[i]) {
        ++i;
    }
    return i;
}

void RtlInitUnicodeString(UNICODE_STRING* destination, const WCHAR* source) {
    destination->Buffer = const_cast<WCHAR*>(source);
    if (source == nullptr) {
        destination->Length = destination->MaximumLength = 0;
        return;
    }
    SIZE_T characters = 0;
    while (source[characters] != 0) {
        ++characters;
    }
    destination->Length = static_cast<USHORT>(characters * sizeof(WCHAR));
    // For example, source "AB" gives Length 4 and MaximumLength 6, the extra two bytes being the
    // terminator.
    destination->MaximumLength = static_cast<USHORT>(destination->Length + sizeof(WCHAR));
}

void RtlFreeUnicodeString(UNICODE_STRING* string) {
    // The buffer goes to ExFreePool, so it must be one the pool handed out. The fields are cleared
    // afterwards, so a second call finds Buffer null and frees nothing.
    if (string->Buffer != nullptr) {
        ExFreePool(string->Buffer);
    }
    string->Buffer = nullptr;
    string->Length = string->MaximumLength = 0;
}

NTSTATUS RtlAppendUnicodeToString(UNICODE_STRING* destination, const WCHAR* source) {
    if (source == nullptr) {
        return STATUS_SUCCESS;
    }
    SIZE_T characters = 0;
    while (source[characters] != 0) {
        ++characters;
    }
    const SIZE_T bytes = characters * sizeof(WCHAR);
    if (destination->Length + bytes > destination->MaximumLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(reinterpret_cast<UCHAR*>(destination->Buffer) + destination->Length, source, bytes);
    destination->Length = static_cast<USHORT>(destination->Length + bytes);
    // A terminator is written only when room remains: Length 4 and MaximumLength 8 with "AB"
    // appended gives Length 8 and no terminator.
    if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength) {
        destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
    }
    return STATUS_SUCCESS;
}

namespace kernel {

std::string ToUtf8(std::u16string_view string) {
    std::string out;
    out.reserve(string.size());
    for (size_t i = 0; i < string.size(); ++i) {
        char32_t c = string[i];
        // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600, which the four-byte branch writes as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < string.size() && string[i + 1] >= 0xDC00 &&
            string[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (string[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // an unpaired surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string ToUtf8(const UNICODE_STRING& string) {
    if (string.Buffer == nullptr) {
        return {};
    }
    // Length is in bytes, so it is halved to a count of UTF-16 units; an odd last byte is dropped.
    return ToUtf8(std::u16string_view(string.Buffer, string.Length / sizeof(WCHAR)));
}

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t c;
        size_t extra;
        if (lead < 0x80) {
            c = lead;
            extra = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            c = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            c = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            c = lead & 0x07;
            extra = 3;
        } else {
            // A stray continuation byte or an invalid lead byte is replaced, and only that one
            // byte is skipped.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // For example, E2 82 at the end has extra 2 and 0 + 2 >= 2, so one U+FFFD is written and
        // the rest of the input is dropped.
        if (i + extra >= utf8.size() && extra > 0) {  // truncated sequence at the end
            out += u'\uFFFD';
            break;
        }
        bool valid = true;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // Only the lead byte is skipped, so the bytes after it are read again as leads of their
        // own.
        if (!valid || c > 0x10FFFF) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += extra + 1;
        // Code points above U+FFFF become a surrogate pair: 0x1F600 - 0x10000 = 0xF600 gives D800
        // + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string GuidToString(const GUID& guid) {
    // 38 characters plus the terminating zero.
    char text[39];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

bool ParseGuid(const std::string& text, GUID* guid) {
    unsigned data1 = 0;
    unsigned data2 = 0;
    unsigned data3 = 0;
    unsigned bytes[8] = {};
    int consumed = 0;
    // %n records how far scanning got, so consumed equal to 38 shows that the closing brace was
    // matched; %x accepts hex digits in either case.
    if (text.size() != 38 ||
        std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &data1, &data2,
                    &data3, &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5],
                    &bytes[6], &bytes[7], &consumed) != 11 ||
        consumed != 38) {
        return false;
    }
    // The output is written only after the whole text has parsed.
    guid->Data1 = data1;
    guid->Data2 = static_cast<USHORT>(data2);
    guid->Data3 = static_cast<USHORT>(data3);
    for (int i = 0; i < 8; ++i) {
        guid->Data4[i] = static_cast<UCHAR>(bytes[i]);
    }
    return true;
}

}  // namespace kernel
