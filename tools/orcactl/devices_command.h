// `orcactl devices`: the video input devices as programs see them through the system device
// enumerator, one line each: the friendly name, two spaces, the device path.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orcactl {

// COM and the device access are set up by the caller.
int DevicesCommand(const std::vector<std::string>& command, std::ostream& out);

}  // namespace orcactl
