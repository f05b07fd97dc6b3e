/*
 * Message helpers shared by orcactl's commands. Fail and Note write single lines to stderr. Quoted
 * shortens a user's argument without splitting a UTF-8 character. RangeText groups digits by
 * thousands. ErrorText and HresultText turn registry, installation and COM codes into text.
 */
#include "tools/orcactl/output.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/common/system_root.h"
#include "platform/registry/dump.h"

namespace orcactl {

int Fail(const std::string& message, int code) {
    std::cerr << "orcactl: " << registry::Printable(message) << "\n";
    return code;
}

void Note(const std::string& line) {
    // Checked once, on the first call, and kept for every later call.
    static const bool kTerminal = isatty(STDERR_FILENO) != 0;
    // The whole line is built first and written with one insertion, then flushed.
    std::cerr << ((kTerminal ? "\n" : "") + line + "\n") << std::flush;
}

std::string Quoted(std::string_view text) {
    std::size_t shown = text.size();
    if (shown > kShownArgumentLength) {
        shown = kShownArgumentLength;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping back past them moves the
        // cut to a character's first byte, so a multi-byte character is dropped whole.
        while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) {
            --shown;  // not inside a UTF-8 character
        }
    }
    // Built by appending: GCC's optimiser warns (falsely) about a literal added to a string.
    std::string quoted(1, '\'');
    quoted.append(text.substr(0, shown));
    if (shown < text.size()) {
        quoted.append("...");
    }
    quoted.push_back('\'');
    return quoted;
}

namespace {

std::string Grouped(unsigned long long value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits from it to the end.
        // For 1234567 (7 digits), that is before index 1 and index 4, giving "1,234,567".
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            grouped.push_back(',');
        }
        grouped.push_back(digits[i]);
    }
    return grouped;
}

}  // namespace

std::string RangeText(unsigned long long low, unsigned long long high) {
    return Grouped(low) + " to " + Grouped(high);
}

std::string ErrorText(LONG error) {
    // The registry file of the current system root, named in the first five messages.
    const std::string store = (platform::SystemRootPath() / "registry.db").string();
    switch (error) {
        case ERROR_BADDB:
            return "the registry '" + store +
                   "' is damaged or is not a registry (it is left as it is)";
        case ERROR_WRITE_PROTECT:
            return "the registry '" + store + "' cannot be written (read-only system root)";
        case ERROR_BUSY:
            return "the registry '" + store +
                   "' is busy: another program has held its write lock too long";
        case ERROR_DISK_FULL:
            return "the registry '" + store +
                   "' cannot be written: no space left on its file system";
        case ERROR_REGISTRY_IO_FAILED:
            return "the registry '" + store + "' cannot be read or written (input/output error)";
        case ERROR_ACCESS_DENIED:
            return "access denied (error 5)";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "not enough memory (error 8)";
        default:
            // Cast through DWORD so that a negative LONG prints as its unsigned 32-bit value.
            return "error " + std::to_string(static_cast<unsigned long>(static_cast<DWORD>(error)));
    }
}

std::string HresultText(HRESULT result) {
    char text[16];
    // "0x" and eight hex digits need 10 characters plus the terminator, which fits in 16.
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(result));
    return text;
}

}  // namespace orcactl
