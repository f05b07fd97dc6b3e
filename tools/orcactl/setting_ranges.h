// What orcactl says about the values of a user setting: its range in messages, and the values it
// refuses itself because the driver would carry them out as something else.
#pragma once

#include <optional>
#include <string>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

namespace orcactl {

// "Brightness takes 0 to 15" for setting `index` (0 to 17).
std::string SettingRangeText(ULONG index);

// A value outside the setting's range that the driver takes anyway (a Mirror of 1000 is on, a
// Saturation of 20 is 4): the line that refuses it, "setting Mirror to 1000 refused: Mirror takes
// 0 to 1". Nothing for a value in range, or one the driver refuses itself.
std::optional<std::string> RefusedBeforeTheDriver(ULONG index, ULONG value);

// The line for a setting the driver did not apply: "setting Brightness to 16 failed: STATUS_...",
// followed by the range when the value lies outside it.
std::string SettingFailure(ULONG index, ULONG value, NTSTATUS status);

}  // namespace orcactl
