// `orcactl host start|stop|status|button|unplug|plug|interfaces`: the device host of the system
// root, and the device interfaces it offers.
#pragma once

#include "tools/orcactl/arguments.h"

namespace orcactl {

int HostCommand(const Arguments& arguments);
// Whether a device host runs for the system root; else false with the message that says so.
bool HostRunning(std::string* error);

}  // namespace orcactl
