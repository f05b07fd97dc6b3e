// The module's two exports: the co-installer entry SetupAPI calls while a device is installed,
// and the rundll32 entry that seeds the defaults of devices installed before.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "coinstaller/config_writer.h"
#include "coinstaller/working_table.h"
#include "platform/pnp/setupapi.h"
#include "platform/win32/rundll.h"

#define ORCA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::size_t kMaxPrefixes = 32;
constexpr std::size_t kMaxPrefixLength = 254;
constexpr DWORD kHardwareIdSize = 512;

// The hardware-ID prefixes of a command line, upper-cased. Prefixes past the 32nd are dropped,
// and so is a prefix too long for the list (it is not cut, which would widen what it matches).
std::vector<std::string> PrefixesOf(const char* commandLine) {
    std::vector<std::string> prefixes;
    const std::string line = commandLine != nullptr ? commandLine : "";
    std::size_t position = 0;
    while (prefixes.size() < kMaxPrefixes) {
        const std::size_t start = line.find_first_not_of(" ,;", position);
        if (start == std::string::npos) {
            break;
        }
        std::size_t end = line.find_first_of(" ,;", start);
        if (end == std::string::npos) {
            end = line.size();
        }
        std::string token = line.substr(start, end - start);
        position = end;
        if (token.size() > kMaxPrefixLength) {
            continue;
        }
        for (char& c : token) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        prefixes.push_back(std::move(token));
    }
    return prefixes;
}

// Whether the device's first hardware ID begins with one of the prefixes.
bool DeviceMatches(HDEVINFO set, SP_DEVINFO_DATA* device,
                   const std::vector<std::string>& prefixes) {
    char ids[kHardwareIdSize] = {};
    if (!SetupDiGetDeviceRegistryProperty(set, device, SPDRP_HARDWAREID, nullptr,
                                          reinterpret_cast<BYTE*>(ids), sizeof(ids) - 1, nullptr)) {
        return false;
    }
    std::string first(ids);
    for (char& c : first) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const std::string& prefix : prefixes) {
        if (first.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

bool HasDefaultConfig(HDEVINFO set, SP_DEVINFO_DATA* device) {
    HKEY classRoot = nullptr;
    HKEY driverKey = nullptr;
    if (coinstaller::OpenDriverKey(set, device, &classRoot, &driverKey) != NO_ERROR) {
        return true;  // nothing to write into
    }
    HKEY defaults = nullptr;
    const bool present = RegOpenKey(driverKey, "DefaultConfig", &defaults) == ERROR_SUCCESS;
    if (present) {
        RegCloseKey(defaults);
    }
    RegCloseKey(driverKey);
    RegCloseKey(classRoot);
    return present;
}

}  // namespace

ORCA_EXPORT DWORD Orca2270CoInstaller(DI_FUNCTION installFunction, HDEVINFO deviceInfoSet,
                                      SP_DEVINFO_DATA* deviceInfoData,
                                      COINSTALLER_CONTEXT_DATA* context) {
    if (installFunction != DIF_INSTALLDEVICE) {
        return NO_ERROR;
    }
    if (context == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (context->PostProcessing) {
        return NO_ERROR;
    }
    coinstaller::WorkingTable& table = coinstaller::TheWorkingTable();
    coinstaller::BuildWorkingTable(table);
    return coinstaller::WriteDeviceSubkeys(table, deviceInfoSet, deviceInfoData);
}

ORCA_EXPORT void LoadDefaultConfig(HWND /*window*/, HINSTANCE /*instance*/, char* commandLine,
                                   int /*show*/) {
    const std::vector<std::string> prefixes = PrefixesOf(commandLine);
    if (prefixes.empty()) {
        return;
    }
    coinstaller::WorkingTable& table = coinstaller::TheWorkingTable();
    coinstaller::BuildWorkingTable(table);
    HDEVINFO set = SetupDiGetClassDevs(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        if (DeviceMatches(set, &device, prefixes) && !HasDefaultConfig(set, &device)) {
            coinstaller::WriteDeviceSubkeys(table, set, &device);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}
