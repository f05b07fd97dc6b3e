/*
 * Writes the working table into one device's driver key. OpenDriverKey finds the key from the
 * device's driver property and this system's class root. Each sensor then gets a
 * DefaultConfig\<name> subkey that holds the nineteen settings as REG_DWORD values and the
 * configuration values as REG_BINARY, in layout order. Writing stops at the first failure, and
 * subkeys already written stay in place.
 */
#include "coinstaller/config_writer.h"

#include <string>

#include "platform/win32/system_info.h"

namespace coinstaller {
namespace {

constexpr DWORD kDriverNameSize = 260;

// Creates or opens the subkey and writes the settings before the configuration values. Both loops
// end at the first failing call, whose error is returned after the key is closed.
DWORD WriteSensor(const WorkingTable& table, std::size_t sensor, HKEY driverKey) {
    const std::string subkey = std::string("DefaultConfig\\") + kSensorNames[sensor];
    HKEY key = nullptr;
    LONG error = RegCreateKey(driverKey, subkey.c_str(), &key);
    if (error != ERROR_SUCCESS) {
        return static_cast<DWORD>(error);
    }
    const SensorSettings& settings = table.settings[sensor];
    for (std::size_t i = 0; i < kSettingCount && error == ERROR_SUCCESS; ++i) {
        const std::int32_t value = settings.values[i];
        error = RegSetValueEx(key, kSettingNames[i], 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }
    const SensorConfig& config = table.configs[sensor];
    const auto& layout = ConfigLayout();
    for (std::size_t i = 0; i < kValueCount && error == ERROR_SUCCESS; ++i) {
        // Reg is written only as long as the pairs in use: a RegCnt of 5 writes 10 bytes, not 160.
        const std::size_t length = i == kRegIndex ? 2 * config.RegisterPairs() : layout[i].length;
        error = RegSetValueEx(key, layout[i].name.c_str(), 0, REG_BINARY, config.At(layout[i]),
                              static_cast<DWORD>(length));
    }
    RegCloseKey(key);
    return static_cast<DWORD>(error);
}

}  // namespace

DWORD OpenDriverKey(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData, HKEY* classRoot,
                    HKEY* driverKey) {
    char driver[kDriverNameSize] = {};
    // One byte less than the zeroed buffer is offered, so the name always ends in a zero.
    if (!SetupDiGetDeviceRegistryProperty(deviceInfoSet, deviceInfoData, SPDRP_DRIVER, nullptr,
                                          reinterpret_cast<BYTE*>(driver), sizeof(driver) - 1,
                                          nullptr)) {
        return GetLastError();
    }
    OSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionEx(&version)) {
        return GetLastError();
    }
    // NT-family systems keep class keys under Control\Class; other platforms keep them under
    // Services\Class.
    const char* root = version.dwPlatformId == VER_PLATFORM_WIN32_NT
                           ? "SYSTEM\\CurrentControlSet\\Control\\Class"
                           : "SYSTEM\\CurrentControlSet\\Services\\Class";
    LONG error = RegOpenKey(HKEY_LOCAL_MACHINE, root, classRoot);
    if (error != ERROR_SUCCESS) {
        return static_cast<DWORD>(error);
    }
    // If this open fails, the class root is closed and nulled, so the caller does not close it a
    // second time.
    error = RegOpenKey(*classRoot, driver, driverKey);
    if (error != ERROR_SUCCESS) {
        RegCloseKey(*classRoot);
        *classRoot = nullptr;
    }
    return static_cast<DWORD>(error);
}

DWORD WriteDeviceSubkeys(const WorkingTable& table, HDEVINFO deviceInfoSet,
                         SP_DEVINFO_DATA* deviceInfoData) {
    HKEY classRoot = nullptr;
    HKEY driverKey = nullptr;
    DWORD error = OpenDriverKey(deviceInfoSet, deviceInfoData, &classRoot, &driverKey);
    // NO_ERROR and ERROR_SUCCESS are both zero. An OpenDriverKey failure therefore skips every
    // sensor and is returned as it is.
    for (std::size_t sensor = 0; sensor < kSensorCount && error == NO_ERROR; ++sensor) {
        error = WriteSensor(table, sensor, driverKey);
    }
    // The null checks cover OpenDriverKey failing before it opened a key.
    if (driverKey != nullptr) {
        RegCloseKey(driverKey);
    }
    if (classRoot != nullptr) {
        RegCloseKey(classRoot);
    }
    return error;
}

}  // namespace coinstaller
