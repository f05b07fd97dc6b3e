// `orcactl ext get|set ITEM [VALUE]`: an item of the camera's private set through
// ICameraExtension, as the property page and the snapshot application reach it: the device
// enumerator binds the capture filter, whose proxy aggregated the interface handler of
// orca2270.ax.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orcactl {

struct ExtRequest {
    bool set = false;
    std::uint32_t item = 0;
    std::uint32_t value = 0;
    std::string name;  // the setting's name or "item N"
};

// The operands after `ext` (the command word included); nothing, with one line in `problem`, on
// a usage error.
std::optional<ExtRequest> ParseExtCommand(const std::vector<std::string>& command,
                                          std::string* problem);

// COM and the device access are set up by the caller.
int RunExtCommand(const ExtRequest& request, std::ostream& out);

}  // namespace orcactl
