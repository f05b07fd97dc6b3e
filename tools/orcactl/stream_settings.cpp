/*
 * Turns --set NAME=VALUE operands into setting indices and values, and applies them through the
 * filter before the capture starts. Each setting is first checked by RefusedBeforeTheDriver and
 * then sent in the order given; the first refusal or failure stops with one error line. The
 * settings are then read back from the driver and printed on stderr, each name once.
 */
#include "tools/orcactl/stream_settings.h"

#include <algorithm>
#include <iostream>

#include "driver/sensor/config_store.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/status_text.h"
#include "tools/orcactl/arguments.h"
#include "tools/orcactl/output.h"
#include "tools/orcactl/property_commands.h"
#include "tools/orcactl/sensor_commands.h"
#include "tools/orcactl/setting_ranges.h"

namespace orcactl {

std::optional<StreamSetting> ParseStreamSetting(std::string_view text, std::string* error) {
    const std::size_t equals = text.find('=');
    // An '=' at index 0 means an empty name. An empty value after '=' is left to ParseNumber.
    if (equals == std::string_view::npos || equals == 0) {
        *error = "--set takes NAME=VALUE (for example Brightness=3), not " + Quoted(text);
        return std::nullopt;
    }
    const std::string name(text.substr(0, equals));
    const auto index = SettingIndex(name);
    if (!index) {
        *error = "--set: unknown setting " + Quoted(name) + " (one of " + SettingNames() + ")";
        return std::nullopt;
    }
    const std::string_view number = text.substr(equals + 1);
    // Any 32-bit value passes here; a setting's own range is checked when it is applied.
    const auto value = ParseNumber(number, 0xFFFFFFFFU);
    if (!value) {
        *error = "--set " + kernel::ToUtf8(kUserSettingNames[*index]) + " takes a number from " +
                 RangeText(0, 0xFFFFFFFFU) + ", not " + Quoted(number);
        return std::nullopt;
    }
    return StreamSetting{*index, *value};
}

int ApplyStreamSettings(streamclass::KsFilter& filter, const std::vector<StreamSetting>& settings) {
    // No settings means no read-back line is printed.
    if (settings.empty()) {
        return 0;
    }
    // Settings are sent in order, so for Brightness=3 followed by Brightness=5 the driver gets 5
    // last.
    for (const StreamSetting& setting : settings) {
        if (const auto refused = RefusedBeforeTheDriver(setting.index, setting.value)) {
            return Fail("--set: " + *refused);
        }
        const NTSTATUS status = SetSettingProperty(filter, setting.index, setting.value);
        if (!NT_SUCCESS(status)) {
            return Fail("--set: " + SettingFailure(setting.index, setting.value, status));
        }
    }
    // What the frames are made with is what the driver keeps, read the way a client reads it.
    std::string line = "settings for this capture:";
    bool first = true;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const ULONG index = settings[i].index;
        // Only the last occurrence of each setting is reported. For Brightness=3, Contrast=2,
        // Brightness=5, entry 0 is skipped and the line lists Contrast and then Brightness.
        if (std::any_of(settings.begin() + static_cast<std::ptrdiff_t>(i) + 1, settings.end(),
                        [index](const StreamSetting& later) { return later.index == index; })) {
            continue;  // set again later: named once, with the value it ends with
        }
        std::optional<std::uint32_t> value;
        const NTSTATUS status = GetSettingProperty(filter, index, 0, &value);
        // A success status that leaves `value` empty is treated as a failed read as well.
        if (!NT_SUCCESS(status) || !value) {
            return Fail("--set: reading " + kernel::ToUtf8(kUserSettingNames[index]) +
                        " back failed: " + kernel::StatusText(status));
        }
        line += (first ? " " : ", ") + kernel::ToUtf8(kUserSettingNames[index]) + " " +
                std::to_string(*value);
        first = false;
    }
    std::cerr << line << " (read back from the driver)\n";
    return 0;
}

}  // namespace orcactl
