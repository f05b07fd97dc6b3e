// orcactl graphs: the running object table of the root, where the snapshot application
// registers its capture graph.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orcactl {

int GraphsCommand(const std::vector<std::string>& command, std::ostream& out);

}  // namespace orcactl
