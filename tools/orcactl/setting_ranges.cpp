/*
 * Builds orcactl's messages about a user setting's value from SettingRange and the setting's name.
 * RefusedBeforeTheDriver decides, before any driver call, whether the tool itself refuses a value,
 * and SettingFailure words a driver's failure. Both share the same "NAME takes RANGE" text and
 * "setting NAME to VALUE" prefix.
 */
#include "tools/orcactl/setting_ranges.h"

#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/status_text.h"
#include "tools/orcactl/output.h"

namespace orcactl {
namespace {

std::string Name(ULONG index) {
    return kernel::ToUtf8(kUserSettingNames[index]);
}

// Both bounds are inclusive: for a range of 0 to 15, the value 15 is in range and 16 is not.
bool InRange(ULONG index, ULONG value) {
    const UserSettingRange range = SettingRange(index);
    return value >= range.lowest && value <= range.highest;
}

std::string Attempt(ULONG index, ULONG value) {
    return "setting " + Name(index) + " to " + std::to_string(value);
}

}  // namespace

std::string SettingRangeText(ULONG index) {
    const UserSettingRange range = SettingRange(index);
    return Name(index) + " takes " + RangeText(range.lowest, range.highest);
}

std::optional<std::string> RefusedBeforeTheDriver(ULONG index, ULONG value) {
    // A set refused flag leaves an out-of-range value for the driver to reject, so the tool says
    // nothing.
    if (InRange(index, value) || SettingRange(index).refused) {
        return std::nullopt;
    }
    return Attempt(index, value) + " refused: " + SettingRangeText(index);
}

std::string SettingFailure(ULONG index, ULONG value, NTSTATUS status) {
    std::string line = Attempt(index, value) + " failed: " + kernel::StatusText(status);
    // The range follows the status only when the value lies outside it. For Brightness 16 against
    // 0 to 15 the line ends with ": Brightness takes ...".
    if (!InRange(index, value)) {
        line += ": " + SettingRangeText(index);
    }
    return line;
}

}  // namespace orcactl
