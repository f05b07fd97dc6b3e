/*
 * Checks the operands of `registry dump [KEY]` and dumps the key (or, without KEY, an empty path)
 * to stdout through registry::Dump. It turns the Win32 result into an exit code and a message.
 */
#include "tools/orcactl/commands_registry.h"

#include <iostream>

#include "platform/registry/dump.h"
#include "tools/orcactl/output.h"

namespace orcactl {

int RegistryDump(const std::vector<std::string>& command) {
    // command[0] is "registry" and command[1] must be "dump", so the command has two or three
    // words.
    if (command.size() > 3 || command.size() < 2 || command[1] != "dump") {
        return Fail("usage: orcactl registry dump [KEY]", kUsageError);
    }
    const std::string key = command.size() == 3 ? command[2] : std::string();
    const LONG result = registry::Dump(std::cout, key);
    switch (result) {
        case ERROR_SUCCESS:
            return 0;
        case ERROR_FILE_NOT_FOUND:
            return Fail("no registry key '" + key + "'");
        // A rejected path form is a usage error; other failures are plain errors.
        case ERROR_INVALID_PARAMETER:
            return Fail(Quoted(key) + " is not a registry key path (use HKLM\\... or HKCR\\...)",
                        kUsageError);
        default:
            return Fail("cannot read the registry: " + ErrorText(result));
    }
}

}  // namespace orcactl
