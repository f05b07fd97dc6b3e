#include "tools/orcactl/graphs_command.h"

#include "platform/com/rot.h"
#include "platform/registry/dump.h"
#include "tools/orcactl/output.h"

namespace orcactl {

int GraphsCommand(const std::vector<std::string>& command, std::ostream& out) {
    if (command.size() != 1) {
        return Fail("'graphs' takes no operands", kUsageError);
    }
    const std::vector<com::RunningObject> running = com::ListRunningObjects();
    if (running.empty()) {
        out << "no graphs registered\n";
        return 0;
    }
    for (const com::RunningObject& entry : running) {
        // Another process wrote the name: shown so that it cannot forge a line.
        out << "pid " << entry.pid << ": " << registry::Printable(entry.displayName) << "\n";
    }
    return 0;
}

}  // namespace orcactl
