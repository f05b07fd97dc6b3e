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
