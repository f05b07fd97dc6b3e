// The per-sensor defaults the package's installer puts under the driver key
// ("DefaultConfig\<name>"), written by tests straight into a device's driver key so a start finds
// them. The values follow the installer's built-in tables for the sensors the tests use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"

namespace driver_testing {

struct DefaultConfig {
    std::string name;                  // the subkey below "DefaultConfig\" ("" for the key itself)
    std::array<ULONG, 19> settings{};  // Mirror .. Bulb, Default
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> values;  // the 141, in order

    std::vector<std::uint8_t>& Value(const std::string& valueName);
};

// The built-in set of a sensor name (MICRON, R74, P41K, R31, SN4417, R57B, OV7670, GC0305 and
// the others of the installer's list).
DefaultConfig BuiltInDefaults(const std::string& name);

// Writes `config` (settings and the 141 values) below the device's driver key. `withSettings`
// and `withBlock` choose which half is written.
void WriteDefaultConfig(DEVICE_OBJECT* pdo, const DefaultConfig& config, bool withSettings = true,
                        bool withBlock = true);
// Writes one user setting under "CustomConfig\" (or "DefaultConfig\<name>" when name given).
void WriteSetting(DEVICE_OBJECT* pdo, const std::string& subkey, const std::string& valueName,
                  ULONG value);
// Reads one REG_DWORD below the driver key; false when missing.
bool ReadSetting(DEVICE_OBJECT* pdo, const std::string& subkey, const std::string& valueName,
                 ULONG* value);
// Deletes a key below the driver key with everything under it (nothing when it is missing).
void DeleteDriverSubkey(DEVICE_OBJECT* pdo, const std::string& subkey);

}  // namespace driver_testing
