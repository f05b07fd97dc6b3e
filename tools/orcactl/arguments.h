// Command-line parsing of orcactl.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orcactl {

// The package's version, as `orcactl --version` shows it.
constexpr const char* kVersion = "0.1.0";

constexpr unsigned kMaxTimeScale = 1000;
// The time scale of `stream --fast` when --time-scale is not given.
constexpr unsigned kFastTimeScale = 25;

struct Arguments {
    std::string root;             // --root; empty: ORCA_SYSTEM_ROOT or the XDG data home
    std::uint8_t sensorType = 5;  // --sensor: low nibble of register 0x07
    std::uint8_t chipId = 0x08;   // --chip: register 0x06
    std::string variant;          // --variant: the sensor variant the camera answers as
    unsigned timeScale = 0;       // --time-scale; 0: not given
    bool noHost = false;          // --no-host: the camera in this process even if a host runs
    bool help = false;
    bool version = false;
    std::vector<std::string> command;  // the command and its operands
};

// Parses argv; on a bad argument returns nothing and sets `error` to one line for the user.
std::optional<Arguments> ParseArguments(int argc, char** argv, std::string* error);

// A number in decimal or 0x hexadecimal, within [0, maximum].
std::optional<unsigned> ParseNumber(std::string_view text, unsigned maximum);

extern const char* const kUsage;

}  // namespace orcactl
