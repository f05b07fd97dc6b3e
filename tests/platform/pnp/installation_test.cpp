// Installing a device: its instance and driver keys, the co-installers' passes, and what a device
// that was never (or not successfully) installed looks like to IoOpenDeviceRegistryKey.
#include "platform/registry/zw.h"
#include "pnp_fixture.h"

namespace {

const std::string kCamera = "USB\\VID_3C5E&PID_0752\\5&1&0&1";
// Co-installer entries take the form of a module path and an export name separated by a comma.
const std::string kCounting = std::string(FAKE_COINSTALLER_PATH) + ",CountingCoInstaller";
const std::string kFailing = std::string(FAKE_COINSTALLER_PATH) + ",FailingCoInstaller";
const std::string kClassKey =
    std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kImageClass;

// Returns only the status; on success the handle is closed at once so none outlives the call.
NTSTATUS OpenDriverKey(DEVICE_OBJECT* device) {
    HANDLE key = nullptr;
    const NTSTATUS status = IoOpenDeviceRegistryKey(device, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key);
    if (NT_SUCCESS(status)) {
        ZwClose(key);
    }
    return status;
}

TEST_F(PnpTest, ArrivalInstallsOnceWithTheCoInstallersBeforeAndAfter) {
    DEVICE_OBJECT* device = NewDevice(kCamera, "USB\\VID_3C5E&PID_0752");
    // Before any arrival the device has no driver key to open.
    EXPECT_EQ(OpenDriverKey(device), STATUS_OBJECT_NAME_NOT_FOUND);

    const pnp::InstallResult first = pnp::DeviceArrived(device, Manifest({kCounting}));
    ASSERT_EQ(first.error, ERROR_SUCCESS) << first.detail;
    EXPECT_TRUE(first.installed);
    // The first device installed into the class gets subkey 0000 below the class key.
    EXPECT_EQ(first.driverKeyName, std::string(kImageClass) + "\\0000");
    EXPECT_EQ(device->DeviceNode->driverKeyName, first.driverKeyName);
    EXPECT_EQ(OpenDriverKey(device), STATUS_SUCCESS);
    DWORD pre = 0;
    DWORD post = 0;
    DWORD result = 0;
    ASSERT_EQ(ReadDword(kClassKey + "\\0000", "Pre", &pre), ERROR_SUCCESS);
    ASSERT_EQ(ReadDword(kClassKey + "\\0000", "Post", &post), ERROR_SUCCESS);
    ASSERT_EQ(ReadDword(kClassKey + "\\0000", "LastResult", &result), ERROR_SUCCESS);
    EXPECT_EQ(pre, 1u);
    EXPECT_EQ(post, 1u);
    EXPECT_EQ(result, 1000u);  // post-processing was told the installation succeeded
    // Starts at 99 so the check below proves the read overwrote it with 0.
    DWORD flags = 99;
    ASSERT_EQ(ReadDword(pnp::InstanceKeyPath(kCamera), "ConfigFlags", &flags), ERROR_SUCCESS);
    EXPECT_EQ(flags, 0u);

    // Arriving again (another process, another plug) finds it installed.
    pnp::DeviceRemoved(device);
    // Clearing the cached name makes the next check show that arrival reloads it from the registry
    // instead of keeping the old one.
    device->DeviceNode->driverKeyName.clear();
    const pnp::InstallResult again = pnp::DeviceArrived(device, Manifest({kCounting}));
    // installed is false because the device was already installed; the co-installers do not run,
    // so Pre stays 1.
    EXPECT_FALSE(again.installed);
    EXPECT_EQ(device->DeviceNode->driverKeyName, first.driverKeyName);
    ASSERT_EQ(ReadDword(kClassKey + "\\0000", "Pre", &pre), ERROR_SUCCESS);
    EXPECT_EQ(pre, 1u);

    // An explicit installation runs the co-installers again and keeps the driver key.
    const pnp::InstallResult reinstall = pnp::InstallDevice(device, Manifest({kCounting}));
    EXPECT_TRUE(reinstall.installed);
    EXPECT_EQ(reinstall.driverKeyName, first.driverKeyName);
    ASSERT_EQ(ReadDword(kClassKey + "\\0000", "Pre", &pre), ERROR_SUCCESS);
    EXPECT_EQ(pre, 2u);
}

// Manifest({}) names no co-installers; the second device with the same hardware ID gets the next
// subkey, 0001.
TEST_F(PnpTest, EachDeviceGetsTheNextFreeDriverKey) {
    DEVICE_OBJECT* first = NewDevice(kCamera, "USB\\VID_3C5E&PID_0752");
    DEVICE_OBJECT* second = NewDevice("USB\\VID_3C5E&PID_0752\\5&1&0&2", "USB\\VID_3C5E&PID_0752");
    EXPECT_EQ(pnp::DeviceArrived(first, Manifest({})).driverKeyName,
              std::string(kImageClass) + "\\0000");
    EXPECT_EQ(pnp::DeviceArrived(second, Manifest({})).driverKeyName,
              std::string(kImageClass) + "\\0001");
}

TEST_F(PnpTest, ADeviceThePackageDoesNotNameStaysUninstalled) {
    // The manifest names only the camera's hardware ID, so this device matches nothing.
    DEVICE_OBJECT* device = NewDevice("USB\\VID_1111&PID_2222\\1", "USB\\VID_1111&PID_2222");
    const pnp::InstallResult result = pnp::DeviceArrived(device, Manifest({kCounting}));
    // Finding no match is not an error: the result is success with installed false.
    EXPECT_EQ(result.error, ERROR_SUCCESS);
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(OpenDriverKey(device), STATUS_OBJECT_NAME_NOT_FOUND);
    // The instance key is written even though no driver was installed, and the class key is never
    // created.
    EXPECT_TRUE(KeyExists(pnp::InstanceKeyPath("USB\\VID_1111&PID_2222\\1")));
    EXPECT_FALSE(KeyExists(kClassKey));
}

TEST_F(PnpTest, AFailingCoInstallerFailsTheInstallationAndTheNextArrivalRetries) {
    DEVICE_OBJECT* device = NewDevice(kCamera, "USB\\VID_3C5E&PID_0752");
    // The counting co-installer runs before the failing one, so its first pass has already written
    // into the driver key when the installation fails.
    const pnp::InstallResult failed = pnp::DeviceArrived(device, Manifest({kCounting, kFailing}));
    EXPECT_EQ(failed.error, ERROR_ACCESS_DENIED);
    EXPECT_NE(failed.detail.find("FailingCoInstaller"), std::string::npos) << failed.detail;
    EXPECT_TRUE(device->DeviceNode->driverKeyName.empty());
    EXPECT_EQ(OpenDriverKey(device), STATUS_OBJECT_NAME_NOT_FOUND);
    DWORD result = 0;
    // The class subkey 0000 remains with the counting co-installer's values even though the device
    // node got no driver key name.
    ASSERT_EQ(ReadDword(kClassKey + "\\0000", "LastResult", &result), ERROR_SUCCESS);
    EXPECT_EQ(result, 1000u + ERROR_ACCESS_DENIED);  // post-processing heard of the failure

    // A later arrival retries the failed installation and reuses subkey 0000.
    const pnp::InstallResult retried = pnp::DeviceArrived(device, Manifest({kCounting}));
    EXPECT_EQ(retried.error, ERROR_SUCCESS);
    EXPECT_TRUE(retried.installed);
    EXPECT_EQ(retried.driverKeyName, std::string(kImageClass) + "\\0000");
    EXPECT_EQ(OpenDriverKey(device), STATUS_SUCCESS);
}

TEST_F(PnpTest, CoInstallersThatCannotBeLoadedFailTheInstallation) {
    struct Case {
        // The co-installer entry to try and the error its installation must report.
        std::string entry;
        LONG error;
    } cases[] = {
        {"no-such-module.dll,Entry", ERROR_MOD_NOT_FOUND},
        {std::string(FAKE_COINSTALLER_PATH) + ",NoSuchEntry", ERROR_PROC_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh device object with the same instance ID; TearDown removes all of
        // them.
        DEVICE_OBJECT* device = NewDevice(kCamera, "USB\\VID_3C5E&PID_0752");
        const pnp::InstallResult result = pnp::InstallDevice(device, Manifest({c.entry}));
        EXPECT_EQ(result.error, c.error) << c.entry;
        EXPECT_FALSE(result.detail.empty());
        EXPECT_EQ(OpenDriverKey(device), STATUS_OBJECT_NAME_NOT_FOUND) << c.entry;
    }
}

}  // namespace
