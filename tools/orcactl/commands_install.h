// The installation commands of orcactl: installing the camera and running the co-installer's
// rundll32 entry.
#pragma once

#include <string>
#include <vector>

#include "tools/orcactl/arguments.h"

namespace orcactl {

// Shows on stderr, line by line, what the co-installer sent to the debugger while it installed the
// camera (override-file values it did not take as written).
void ShowCoInstallerOutput(const std::string& text);

// orcactl install: plugs the simulated camera in and installs it, also when it was installed
// before (the co-installer writes its default configuration again).
int Install(const Arguments& arguments);

// orcactl run-config PREFIXES: runs LoadDefaultConfig of ORCA2270.dll as rundll32 would, with the
// prefixes as its command line, while the simulated camera is plugged in.
int RunConfig(const Arguments& arguments);

}  // namespace orcactl
