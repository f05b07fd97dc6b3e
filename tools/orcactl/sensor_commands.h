// orcactl's sensor commands: what `info` says about the detected sensor, and `setting get|set`.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "tools/devhost/camera_side.h"

namespace orcactl {

// The index of a user setting named as the configuration names it (any case), or nothing.
std::optional<ULONG> SettingIndex(const std::string& name);
// The names of the user settings, in index order: "Mirror, Flip, ... Bulb".
std::string SettingNames();

// The sensor type a --variant name belongs to, or nothing for an unknown name.
std::optional<unsigned> VariantSensorType(const std::string& variant);

// The name of an installed sensor module by its module code, or nullptr for the code of no module.
const char* ModuleName(UCHAR code);
constexpr const char* kNoModule = "no module for this sensor type";

// The lines `info` prints about the sensor module and the configuration state.
void PrintSensorInfo(std::ostream& out, const devhost::CameraFacts& facts);

// What a user setting's value means when the settings were not loaded: " (no user settings
// loaded)", with the reason for a sensor type without a module or name; empty when they were.
std::string SettingsNotLoadedNote(const devhost::CameraFacts& facts);

// Checks `setting get NAME` / `setting set NAME VALUE` before the camera starts; an error line
// (without the "orcactl: " prefix) when they are malformed.
std::optional<std::string> CheckSettingCommand(const std::vector<std::string>& command);
// Runs the checked command on the started camera; returns the exit code.
int RunSettingCommand(devhost::CameraSide& camera, const std::vector<std::string>& command);

}  // namespace orcactl
