#include "tools/orcactl/output.h"

#include <unistd.h>

#include <iostream>

#include "platform/common/system_root.h"
#include "platform/registry/dump.h"

namespace orcactl {

int Fail(const std::string& message, int code) {
    std::cerr << "orcactl: " << registry::Printable(message) << "\n";
    return code;
}

void Note(const std::string& line) {
    static const bool kTerminal = isatty(STDERR_FILENO) != 0;
    std::cerr << ((kTerminal ? "\n" : "") + line + "\n") << std::flush;
}

std::string Quoted(std::string_view text) {
    if (text.size() > kShownArgumentLength) {
        std::size_t cut = kShownArgumentLength;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;  // not inside a UTF-8 character
        }
        return "'" + std::string(text.substr(0, cut)) + "...'";
    }
    return "'" + std::string(text) + "'";
}

static std::string Grouped(unsigned long long value) {
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

std::string RangeText(unsigned long long low, unsigned long long high) {
    return Grouped(low) + " to " + Grouped(high);
}

std::string ErrorText(LONG error) {
    const std::string store = (platform::SystemRootPath() / "registry.db").string();
    switch (error) {
        case ERROR_BADDB:
            return "the registry '" + store +
                   "' is damaged or is not a registry (it is left as it is)";
        case ERROR_WRITE_PROTECT:
            return "the registry '" + store + "' cannot be written (read-only system root)";
        case ERROR_BUSY:
            return "the registry '" + store +
                   "' is busy: another process has held its write lock too long";
        case ERROR_REGISTRY_IO_FAILED:
            return "the registry '" + store + "' cannot be read or written (input/output error)";
        case ERROR_ACCESS_DENIED:
            return "access denied (error 5)";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "not enough memory (error 8)";
        default:
            return "error " + std::to_string(static_cast<unsigned long>(static_cast<DWORD>(error)));
    }
}

}  // namespace orcactl
