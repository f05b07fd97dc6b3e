// The commands of orcactl.
#pragma once

#include "tools/orcactl/arguments.h"

namespace orcactl {

// Runs the parsed command; returns the process exit code. Errors are one line on stderr.
int RunCommand(const Arguments& arguments);

}  // namespace orcactl
