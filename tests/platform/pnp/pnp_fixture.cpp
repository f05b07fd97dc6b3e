/*
 * Keeps hand-made devices in a std::list, so the DEVICE_OBJECT pointers NewDevice hands out stay
 * valid as more are added, and removes each one in TearDown. The static helpers read keys below
 * HKEY_LOCAL_MACHINE and close every key they open, which TearDown checks through the open
 * registry key count.
 */
#include "pnp_fixture.h"

void PnpTest::TearDown() {
    for (Device& device : devices_) {
        // Runs for every device created, including ones a test already removed.
        pnp::DeviceRemoved(&device.object);
    }
    // Catches any helper or co-installer that opened a registry key without closing it.
    EXPECT_EQ(registry::OpenKeyCount(), 0u) << "an HKEY was left open";
}

DEVICE_OBJECT* PnpTest::NewDevice(const std::string& instanceId, const std::string& hardwareId) {
    Device& device = devices_.emplace_back();
    // The empty third field is the driver key name; it stays empty until an installation sets it.
    device.node = DEVICE_NODE{instanceId, hardwareId, ""};
    device.object.DeviceNode = &device.node;
    return &device.object;
}

pnp::PackageManifest PnpTest::Manifest(std::vector<std::string> coInstallers) {
    // The package matches only the camera's hardware ID and installs into the image class; only
    // the co-installer list changes between tests.
    return pnp::PackageManifest{
        {"USB\\VID_3C5E&PID_0752"}, kImageClass, "Image", "orca2270", "Test camera", "Tests",
        std::move(coInstallers)};
}

LONG PnpTest::ReadDword(const std::string& key, const char* name, DWORD* value) {
    HKEY opened = nullptr;
    LONG error = RegOpenKey(HKEY_LOCAL_MACHINE, key.c_str(), &opened);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // The buffer is exactly one DWORD; a larger stored value makes the query fail rather than
    // being truncated.
    DWORD size = sizeof(*value);
    error = RegQueryValueEx(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    // Closed before returning either result, so a failed query leaves no key open.
    RegCloseKey(opened);
    return error;
}

bool PnpTest::KeyExists(const std::string& key) {
    HKEY opened = nullptr;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, key.c_str(), &opened) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(opened);
    return true;
}
