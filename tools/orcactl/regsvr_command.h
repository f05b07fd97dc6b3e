// orcactl regsvr [-u] PATH: registers (or unregisters) an in-process COM server in the root's
// registry by calling its own DllRegisterServer (DllUnregisterServer), as regsvr32 does.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orcactl {

int RegsvrCommand(const std::vector<std::string>& command, std::ostream& out);

}  // namespace orcactl
