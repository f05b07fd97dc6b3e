// `orcactl sti list|register NAME COMMAND-LINE|unregister NAME`: the still-image devices the
// device host's still-image service keeps, and the applications it starts for their events.
#pragma once

#include "tools/orcactl/arguments.h"

namespace orcactl {

int StiCommand(const Arguments& arguments);

}  // namespace orcactl
