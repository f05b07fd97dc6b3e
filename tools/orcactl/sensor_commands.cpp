/*
 * Names sensor modules and user settings for orcactl and runs `setting get|set` on the camera side
 * of a device host. SettingIndex and SettingNames look settings up in kUserSettingNames, ignoring
 * case. PrintSensorInfo and SettingsNotLoadedNote describe what the driver loaded, using
 * CameraFacts. CheckSettingCommand must accept a command before RunSettingCommand, which
 * dereferences its lookups unchecked.
 */
#include "tools/orcactl/sensor_commands.h"

#include <strings.h>
#include <iostream>

#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/configuration.h"
#include "driver/sensor/sensor_module.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/status_text.h"
#include "sim/sensor_models.h"
#include "tools/orcactl/arguments.h"
#include "tools/orcactl/output.h"
#include "tools/orcactl/setting_ranges.h"

namespace orcactl {

// Codes without a module give null, and callers print kNoModule in their place.
const char* ModuleName(UCHAR code) {
    switch (code) {
        case kModuleMicron:
            return "MICRON";
        case kModuleR74:
            return "R74";
        case kModuleP41K:
            return "P41K";
        case kModuleR31:
            return "R31";
        case kModuleR57B:
            return "R57B";
        case kModuleSN4417:
            return "SN4417";
        case kModuleOV7670:
            return "OV7670/OV7635";
        case kModuleR46:
            return "R46";
        case kModuleGC0305:
            return "GC0305";
        default:
            return nullptr;
    }
}

namespace {

// Sensor types 8 and 12 to 15 have neither a module nor a name to read a configuration by; types
// 2, 3 and 9 to 11 have a configuration but no module.
bool HasName(const devhost::CameraFacts& facts) {
    return !facts.sensorName.empty();
}

// Tests a single bit of configState, such as kBlockLoaded or kSettingsLoaded.
const char* Loaded(const devhost::CameraFacts& facts, ULONG flag) {
    return (facts.configState & flag) != 0 ? "loaded" : "not loaded";
}

constexpr const char* kSettingUsage =
    "usage: orcactl setting get NAME | orcactl setting set NAME VALUE";

}  // namespace

// The first match wins, and the index is the setting's position in kUserSettingNames.
std::optional<ULONG> SettingIndex(const std::string& name) {
    for (ULONG i = 0; i < kUserSettingCount; ++i) {
        if (strcasecmp(kernel::ToUtf8(kUserSettingNames[i]).c_str(), name.c_str()) == 0) {
            return i;
        }
    }
    return std::nullopt;
}

// Joins the names with ", " in table order, to be shown in error messages.
std::string SettingNames() {
    std::string names;
    for (ULONG i = 0; i < kUserSettingCount; ++i) {
        names += (i == 0 ? "" : ", ") + kernel::ToUtf8(kUserSettingNames[i]);
    }
    return names;
}

// Searches sensor types 0 to 15 and returns the first whose variant list holds the name, ignoring
// case. Empty entries in a list are skipped.
std::optional<unsigned> VariantSensorType(const std::string& variant) {
    for (unsigned type = 0; type < 16; ++type) {
        for (const std::string& name : sim::SensorVariants(static_cast<std::uint8_t>(type))) {
            if (!name.empty() && strcasecmp(name.c_str(), variant.c_str()) == 0) {
                return type;
            }
        }
    }
    return std::nullopt;
}

// The module line comes first. Without a sensor name, only the user settings' state follows.
void PrintSensorInfo(std::ostream& out, const devhost::CameraFacts& facts) {
    if (const char* module = ModuleName(facts.moduleCode)) {
        out << "sensor module: " << module << " (module " << unsigned{facts.moduleCode} << ")\n";
    } else {
        out << "sensor module: none (" << kNoModule << ")\n";
    }
    if (!HasName(facts)) {
        // Nothing to name the configuration by.
        out << "sensor configuration: none; user settings: " << Loaded(facts, kSettingsLoaded)
            << "\n";
        return;
    }
    out << "sensor configuration: \"DefaultConfig\\" << facts.sensorName
        << "\": " << Loaded(facts, kBlockLoaded)
        << "; user settings: " << Loaded(facts, kSettingsLoaded) << "\n";
}

// Empty when the user settings are loaded. Otherwise the note adds kNoModule when there is no
// sensor name.
std::string SettingsNotLoadedNote(const devhost::CameraFacts& facts) {
    if ((facts.configState & kSettingsLoaded) != 0) {
        return "";
    }
    return HasName(facts) ? " (no user settings loaded)"
                          : std::string(" (") + kNoModule + ": no user settings loaded)";
}

// Returns the problem text, or nothing when the command can be run.
std::optional<std::string> CheckSettingCommand(const std::vector<std::string>& command) {
    const bool get = command.size() == 3 && command[1] == "get";
    const bool set = command.size() == 4 && command[1] == "set";
    if (!get && !set) {
        return std::string(kSettingUsage);
    }
    if (!SettingIndex(command[2])) {
        return "unknown setting " + Quoted(command[2]) + " (one of " + SettingNames() + ")";
    }
    if (set && !ParseNumber(command[3], 0xFFFFFFFFU)) {
        return "value must be a number from " + RangeText(0, 0xFFFFFFFFU) + ", not " +
               Quoted(command[3]);
    }
    return std::nullopt;
}

int RunSettingCommand(devhost::CameraSide& camera, const std::vector<std::string>& command) {
    // Relies on CheckSettingCommand having accepted the command, so both lookups have values.
    const ULONG index = *SettingIndex(command[2]);
    const std::string name = kernel::ToUtf8(kUserSettingNames[index]);
    std::optional<ULONG> set;
    if (command[1] == "set") {
        set = *ParseNumber(command[3], 0xFFFFFFFFU);
        // An out-of-range value is refused here, before the camera side sees it.
        if (const auto refused = RefusedBeforeTheDriver(index, *set)) {
            return Fail(*refused);
        }
    }
    // A read finishes the configuration first, as a property read does.
    ULONG value = 0;
    // `set` is empty for a get. In both cases `value` receives the setting as the camera side then
    // holds it.
    NTSTATUS status = camera.UserSetting(index, set, &value);
    if (!NT_SUCCESS(status)) {
        return Fail(set ? SettingFailure(index, *set, status)
                        : "reading " + name + " failed: " + kernel::StatusText(status));
    }
    // The facts are read after the command, so the note reflects the state the command left
    // behind.
    devhost::CameraFacts facts;
    status = camera.Facts(&facts);
    if (!NT_SUCCESS(status)) {
        return Fail("reading the driver's state failed: " + kernel::StatusText(status));
    }
    // Output goes to std::cout, as this function takes no stream.
    std::cout << name << " = " << value << SettingsNotLoadedNote(facts) << "\n";
    return 0;
}

}  // namespace orcactl
