#include "tools/orcactl/commands_help.h"

#include <sstream>
#include <string_view>
#include <vector>

#include "tools/orcactl/arguments.h"

namespace orcactl {
namespace {

// A command's entry in the usage text starts with its synopsis, two spaces in; the lines after
// it are indented further.
bool StartsEntry(std::string_view line) {
    return line.size() > 2 && line.substr(0, 2) == "  " && line[2] != ' ';
}

std::string_view FirstWord(std::string_view text) {
    return text.substr(0, text.find(' '));
}

// "reg read REG           read camera register ..." -> "reg read REG"
std::string_view Synopsis(std::string_view entry) {
    return entry.substr(0, entry.find("  "));
}

}  // namespace

std::optional<std::string> CommandHelp(const std::string& name) {
    // The commands section of the usage text is the one source of what each command does, so
    // that the general help and a command's help never disagree.
    const std::string_view usage = kUsage;
    const std::size_t section = usage.find("\nCommands:\n");
    if (section == std::string_view::npos || name.empty()) {
        return std::nullopt;
    }
    std::istringstream lines{std::string(usage.substr(section + 11))};
    std::vector<std::string> synopses;
    std::string entries;
    bool inEntry = false;
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        if (StartsEntry(line)) {
            inEntry = FirstWord(std::string_view(line).substr(2)) == name;
            if (inEntry) {
                synopses.emplace_back(Synopsis(std::string_view(line).substr(2)));
            }
        }
        if (inEntry) {
            entries += line + "\n";
        }
    }
    if (synopses.empty()) {
        return std::nullopt;
    }
    std::string help;
    for (std::size_t i = 0; i < synopses.size(); ++i) {
        help +=
            std::string(i == 0 ? "usage: " : "       ") + "orcactl [OPTIONS] " + synopses[i] + "\n";
    }
    return help + "\n" + entries +
           "\nThe first OPTIONS are orcactl's own (--root, --sensor, ...): see orcactl --help.\n";
}

}  // namespace orcactl
