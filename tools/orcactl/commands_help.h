// `orcactl help COMMAND` and `orcactl COMMAND --help`: one command's part of the usage text.
#pragma once

#include <optional>
#include <string>

namespace orcactl {

// The help of command `name`: its usage lines, then its lines from the usage text (what it does
// and its options). Nothing for a name that is not a command.
std::optional<std::string> CommandHelp(const std::string& name);

}  // namespace orcactl
