/*
 * Implements the fixture's helpers. Each test gets one device object tied to one node with a fixed
 * instance ID and hardware ID. Install sends that device through the platform's Plug and Play
 * arrival with or without the co-installer. The registry helpers then read what landed under the
 * driver key's DefaultConfig, opening and closing every key they use. TearDown removes the device
 * and expects no registry key left open, so a leaked handle in either the helpers or the installed
 * code fails the test. Also defines the shared sensor list and a little-endian packer that
 * expected values are built with.
 */
#include "coinstaller_fixture.h"

#include <filesystem>
#include <fstream>

// Tests walk sensors in this order, but the subkey check sorts both lists, so the store's subkey
// order is never compared against it.
const char* const kSensors[14] = {"MICRON", "R74", "P41J",   "P41K",   "P62J", "P62K",   "W62J",
                                  "W62K",   "R31", "H7131R", "SN4417", "R57B", "OV7670", "GC0305"};

// Each number becomes four bytes, least significant first. For example, Le32({511}) gives FF 01 00
// 00, and three numbers give twelve bytes.
Bytes Le32(std::initializer_list<std::uint32_t> numbers) {
    Bytes bytes;
    for (std::uint32_t number : numbers) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(number >> shift));
        }
    }
    return bytes;
}

CoInstallerTest::CoInstallerTest()
    : node_{"USB\\VID_3C5E&PID_0752\\5&1F2E3D4C&0&1", "USB\\VID_3C5E&PID_0752", ""} {
    // Links the device to its node before any test calls Install, which needs the node.
    device_.DeviceNode = &node_;
}

void CoInstallerTest::TearDown() {
    // The device is removed before the count is checked, so keys held open until removal are not
    // counted as leaks.
    pnp::DeviceRemoved(&device_);
    EXPECT_EQ(registry::OpenKeyCount(), 0u);
}

void CoInstallerTest::WriteIni(const std::string& name, const std::string& text) {
    // The root may not yet have a Windows directory. Binary mode writes "\n" as given, without
    // line-ending translation.
    std::filesystem::create_directories(root_.Path() / "windows");
    std::ofstream(root_.Path() / "windows" / name, std::ios::binary) << text;
}

pnp::InstallResult CoInstallerTest::Install(bool withCoInstaller) {
    // The class GUID here must match the one SensorKey hardcodes, or the readers look in the wrong
    // class.
    pnp::PackageManifest manifest{{"USB\\VID_3C5E&PID_0752"},
                                  "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",
                                  "Image",
                                  "orca2270",
                                  "Camera",
                                  "Tests",
                                  {}};
    if (withCoInstaller) {
        // The entry has the form "dll path,export".
        manifest.coInstallers.push_back(std::string(COINSTALLER_PATH) + ",Orca2270CoInstaller");
    }
    return pnp::DeviceArrived(&device_, manifest);
}

std::string CoInstallerTest::SensorKey(const std::string& sensor) const {
    // Instance 0000 is hardcoded. SensorKey("") ends in a backslash, which one test trims to reach
    // DefaultConfig itself.
    return "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"
           "\\0000\\DefaultConfig\\" +
           sensor;
}

Bytes CoInstallerTest::Value(const std::string& sensor, const std::string& name,
                             DWORD* type) const {
    HKEY key = nullptr;
    Bytes data;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, SensorKey(sensor).c_str(), &key) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no key for " << sensor;
        return data;
    }
    DWORD size = 0;
    DWORD valueType = 0;
    // Two-call pattern: the first query passes a null buffer to learn the size, the second reads
    // that many bytes. If the value is missing, an empty vector is returned and *type is set to 0,
    // so Dword's type check also fails.
    if (RegQueryValueEx(key, name.c_str(), nullptr, &valueType, nullptr, &size) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no value " << sensor << "\\" << name;
    } else {
        data.resize(size);
        RegQueryValueEx(key, name.c_str(), nullptr, &valueType, data.data(), &size);
    }
    if (type != nullptr) {
        *type = valueType;
    }
    RegCloseKey(key);
    return data;
}

DWORD CoInstallerTest::Dword(const std::string& sensor, const std::string& name) const {
    DWORD type = 0;
    const Bytes data = Value(sensor, name, &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << name;
    // On a wrong size the failure is recorded and a fixed value is returned instead of reading
    // past the data.
    if (data.size() != 4) {
        ADD_FAILURE() << name << " has " << data.size() << " bytes";
        return 0xDEADBEEF;
    }
    // The top byte is widened to DWORD before the 24-bit shift, because a byte of 0x80 or more
    // promoted to int and shifted by 24 would overflow. For example, bytes 4D 00 00 00 give 77.
    return data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24;
}

namespace {

// The names a key lists through `next` (RegEnumKeyEx or RegEnumValue), in their order.
template <typename Next>
std::vector<std::string> EnumeratedNames(const std::string& key, Next next) {
    std::vector<std::string> names;
    HKEY opened = nullptr;
    // A missing key yields an empty list rather than a test failure.
    if (RegOpenKey(HKEY_LOCAL_MACHINE, key.c_str(), &opened) != ERROR_SUCCESS) {
        return names;
    }
    char name[256];
    for (DWORD index = 0;; ++index) {
        // Reset on every pass, because the enumeration call replaces it with the name's length,
        // which emplace_back then uses.
        DWORD length = sizeof(name);
        // The loop stops at the first non-success result, normally the end of the list.
        if (next(opened, index, name, &length) != ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, length);
    }
    RegCloseKey(opened);
    return names;
}

}  // namespace

std::vector<std::string> CoInstallerTest::SubkeyNames(const std::string& key) const {
    return EnumeratedNames(key, [](HKEY opened, DWORD index, char* name, DWORD* length) {
        return RegEnumKeyEx(opened, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

std::vector<std::string> CoInstallerTest::ValueNames(const std::string& key) const {
    return EnumeratedNames(key, [](HKEY opened, DWORD index, char* name, DWORD* length) {
        return RegEnumValue(opened, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}
