#include "tools/orcactl/devices_command.h"

#include "platform/registry/dump.h"
#include "tools/orcactl/output.h"
#include "tools/orcactl/video_inputs.h"

namespace orcactl {

int DevicesCommand(const std::vector<std::string>& command, std::ostream& out) {
    if (command.size() != 1) {
        return Fail("'devices' takes no operands", kUsageError);
    }
    std::vector<VideoInput> inputs;
    std::string error;
    if (FAILED(ListVideoInputs(&inputs, &error))) {
        return Fail(error);
    }
    if (inputs.empty()) {
        out << "no video input device\n";
        return 0;
    }
    for (const VideoInput& input : inputs) {
        // The names come from the driver's registry entries: shown so that they cannot forge a
        // line.
        out << registry::Printable(input.friendlyName) << "  "
            << registry::Printable(input.devicePath) << "\n";
    }
    return 0;
}

}  // namespace orcactl
