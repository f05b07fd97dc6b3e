// orcactl registry dump [KEY].
#pragma once

#include <string>
#include <vector>

namespace orcactl {

int RegistryDump(const std::vector<std::string>& command);

}  // namespace orcactl
