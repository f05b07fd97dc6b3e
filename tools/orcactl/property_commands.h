// orcactl's property commands: `prop get|set ITEM [VALUE]` on the camera's private property set
// and `tune COMMAND [ARG]` through its tuning item, sent through the camera's filter as any
// client sends them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/streamclass/client.h"

namespace orcactl {

struct PropCommand {
    bool set = false;
    std::uint32_t item = 0;
    std::uint32_t value = 0;  // set
    std::uint32_t query = 0;  // get: 0, or the default (bit 31) or availability (bit 30) query
    std::string name;         // how the output names the item: the setting's name or "item N"
};

struct TuneCommand {
    std::uint32_t command = 0;
    std::uint32_t argument = 0;
};

// Parse the operands after `prop` / `tune` (the command word included); on a usage error return
// nothing and set `problem` to one line without the "orcactl: " prefix.
std::optional<PropCommand> ParsePropCommand(const std::vector<std::string>& command,
                                            std::string* problem);
std::optional<TuneCommand> ParseTuneCommand(const std::vector<std::string>& command,
                                            std::string* problem);

// ITEM of the private set: a user setting's name (any case) or an item number; `name` is how the
// output names it. Nothing, with one line in `problem`, for an unknown name or the tuning item.
std::optional<std::uint32_t> ParsePropertyItem(const std::string& text, std::string* name,
                                               std::string* problem);

// Bytes a tuning command returns in the client's buffer; 0 for commands that return nothing.
std::uint32_t TuneReplyBytes(std::uint32_t command);

// A user setting (index 0 to 17) through the private set, as a client sets and reads it. A read
// with the availability query gives nothing in `value` when the driver left the answer unwritten.
NTSTATUS SetSettingProperty(streamclass::KsFilter& filter, ULONG index, std::uint32_t value);
NTSTATUS GetSettingProperty(streamclass::KsFilter& filter, ULONG index, std::uint32_t query,
                            std::optional<std::uint32_t>* value);
constexpr std::uint32_t kQueryDefault = 0x80000000;
constexpr std::uint32_t kQueryAvailable = 0x40000000;

// Run the command on the open filter, print the result on `out`; the exit code.
int RunPropCommand(streamclass::KsFilter& filter, const PropCommand& command, std::ostream& out);
int RunTuneCommand(streamclass::KsFilter& filter, const TuneCommand& command, std::ostream& out);

}  // namespace orcactl
