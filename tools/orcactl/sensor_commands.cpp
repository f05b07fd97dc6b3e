#include "tools/orcactl/sensor_commands.h"

#include <strings.h>
#include <iostream>

#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/status_text.h"
#include "sim/sensor_models.h"
#include "tools/orcactl/arguments.h"
#include "tools/orcactl/output.h"

namespace orcactl {
namespace {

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

// Sensor types the driver has no module for leave the sensor without a name.
bool HasModule(const CameraContext* context) {
    return ModuleName(context->moduleCode) != nullptr && context->sensorName != nullptr &&
           context->sensorName[0] != 0;
}

constexpr const char* kNoModule = "no module for this sensor type";

constexpr const char* kSettingUsage =
    "usage: orcactl setting get NAME | orcactl setting set NAME VALUE";

}  // namespace

std::optional<ULONG> SettingIndex(const std::string& name) {
    for (ULONG i = 0; i < kUserSettingCount; ++i) {
        if (strcasecmp(kernel::ToUtf8(kUserSettingNames[i]).c_str(), name.c_str()) == 0) {
            return i;
        }
    }
    return std::nullopt;
}

std::string SettingNames() {
    std::string names;
    for (ULONG i = 0; i < kUserSettingCount; ++i) {
        names += (i == 0 ? "" : ", ") + kernel::ToUtf8(kUserSettingNames[i]);
    }
    return names;
}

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

void PrintSensorInfo(std::ostream& out, const CameraContext* context) {
    if (!HasModule(context)) {
        // Nothing to name: without a module there is no configuration either.
        out << "sensor module: none (" << kNoModule << ")\n";
        out << "sensor configuration: none; user settings: not loaded\n";
        return;
    }
    const std::string name = kernel::ToUtf8(context->sensorName);
    out << "sensor module: " << name << " (module " << unsigned{context->moduleCode} << ")\n";
    out << "sensor configuration: \"DefaultConfig\\" << name
        << "\": " << ((context->configState & kBlockLoaded) != 0 ? "loaded" : "not loaded")
        << "; user settings: "
        << ((context->configState & kSettingsLoaded) != 0 ? "loaded" : "not loaded") << "\n";
}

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

int RunSettingCommand(host::CameraHost& host, const std::vector<std::string>& command) {
    CameraContext* context = host.Context();
    const ULONG index = *SettingIndex(command[2]);
    const std::string name = kernel::ToUtf8(kUserSettingNames[index]);
    if (command[1] == "set") {
        const ULONG value = *ParseNumber(command[3], 0xFFFFFFFFU);
        const NTSTATUS status = SetUserSetting(context, kFirstSettingItem + index, value);
        if (!NT_SUCCESS(status)) {
            std::cerr << "orcactl: setting " << name << " to " << value
                      << " failed: " << kernel::StatusText(status) << "\n";
            return 1;
        }
    } else {
        // As a property read does: finish the configuration first.
        RepeatMissingConfiguration(context);
    }
    std::cout << name << " = " << context->settings[index];
    if (!HasModule(context)) {
        std::cout << " (" << kNoModule << ": no user settings loaded)";
    } else if ((context->configState & kSettingsLoaded) == 0) {
        std::cout << " (no user settings loaded)";
    }
    std::cout << "\n";
    return 0;
}

}  // namespace orcactl
