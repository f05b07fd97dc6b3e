/*
 * Builds one row per user setting from three reads through the private property set: the default,
 * the current value and availability. It pads the rows into aligned columns on `out`, then reads
 * the driver's facts and adds a note when SettingsNotLoadedNote returns one. The first failed read
 * ends the command before anything is printed.
 */
#include "tools/orcactl/controls_command.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/status_text.h"
#include "tools/orcactl/output.h"
#include "tools/orcactl/property_commands.h"
#include "tools/orcactl/sensor_commands.h"

namespace orcactl {
namespace {

// The values are kept as text so that the column widths can be measured from their lengths.
struct Control {
    std::string name;
    std::string range;
    std::string defaultValue;
    std::string value;
    bool unavailable = false;
};

// Text already as wide as the width or wider comes back unchanged. For example, ("Gain", 6) gives
// "Gain  ".
std::string Padded(const std::string& text, std::size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

}  // namespace

int RunControls(streamclass::KsFilter& filter, devhost::CameraSide& camera, std::ostream& out) {
    std::vector<Control> controls;
    for (ULONG index = 0; index < kUserSettingCount; ++index) {
        Control control;
        control.name = kernel::ToUtf8(kUserSettingNames[index]);
        const UserSettingRange range = SettingRange(index);
        control.range = std::to_string(range.lowest) + ".." + std::to_string(range.highest);
        std::optional<std::uint32_t> answers[3];
        // The queries run in this order: default, current value (query 0), availability. The first
        // two must return a value. The availability query may return none, and such a setting is
        // not marked.
        const std::uint32_t queries[3] = {kQueryDefault, 0, kQueryAvailable};
        for (int i = 0; i < 3; ++i) {
            const NTSTATUS status = GetSettingProperty(filter, index, queries[i], &answers[i]);
            if (!NT_SUCCESS(status) || (i < 2 && !answers[i])) {
                return Fail("reading " + control.name + (i == 0 ? " default" : "") +
                            " failed: " + kernel::StatusText(status));
            }
        }
        control.defaultValue = std::to_string(*answers[0]);
        control.value = std::to_string(*answers[1]);
        // A setting counts as not available only when the driver answered the availability query
        // with 0.
        control.unavailable = answers[2] && *answers[2] == 0;
        controls.push_back(std::move(control));
    }
    // Each column is as wide as its longest entry plus a gap: 2 spaces after the name, 1 after the
    // range, 2 after the default. For example, a longest name of 10 characters pads every name to
    // 12.
    std::size_t widths[3] = {};
    for (const Control& control : controls) {
        widths[0] = std::max(widths[0], control.name.size());
        widths[1] = std::max(widths[1], control.range.size());
        widths[2] = std::max(widths[2], control.defaultValue.size());
    }
    for (const Control& control : controls) {
        std::string line = Padded(control.name, widths[0] + 2) +
                           Padded(control.range, widths[1] + 1) + "step 1  default " +
                           Padded(control.defaultValue, widths[2] + 2) + "value " + control.value;
        if (control.unavailable) {
            line += "  (not available)";
        }
        out << line << "\n";
    }
    // The state after the reads: a read finishes a configuration the start could not load.
    devhost::CameraFacts facts;
    if (const NTSTATUS status = camera.Facts(&facts); !NT_SUCCESS(status)) {
        return Fail("reading the driver's state failed: " + kernel::StatusText(status));
    }
    // A note is printed only when SettingsNotLoadedNote returns one, and it completes the sentence
    // started here.
    if (const std::string note = SettingsNotLoadedNote(facts); !note.empty()) {
        out << "the driver reports every value as 0" << note << "\n";
    }
    return 0;
}

}  // namespace orcactl
