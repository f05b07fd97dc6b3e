// The application registry and the device list of the still-image service, read from a fresh
// system root's registry.
#include <gtest/gtest.h>

#include "platform/kernel/rtl.h"
#include "platform/pnp/pnp.h"
#include "platform/registry/win32_key.h"
#include "platform/sti/device_list.h"
#include "platform/sti/registration.h"
#include "platform/sti/sti_class.h"
#include "platform/sti/still_image.h"
#include "platform/streamclass/ksmedia.h"
#include "tests/support/temp_root.h"

namespace {

// A GUID that differs from the button event set, so handlers keyed to it can be told apart from
// handlers for the button; its digits carry no other meaning.
const GUID kOtherEvent = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};

class StiRegistryTest : public ::testing::Test {
  protected:
    // Every registry key opened by the code under test or by the helpers must be closed by the end
    // of each test, so a leaked handle fails a test even when all its assertions passed.
    void TearDown() override { EXPECT_EQ(registry::OpenKeyCount(), 0u); }

    // Builds the driver key of one image-device instance, e.g. DriverKey("0001") is kClassRoot, a
    // backslash, the image interface GUID string, a backslash and "0001"; the device list in the
    // third test must report this same path back as driverKeyPath.
    static std::string DriverKey(const std::string& instance) {
        return std::string(pnp::kClassRoot) + "\\" + kernel::GuidToString(GUID_DEVINTERFACE_IMAGE) +
               "\\" + instance;
    }
    // Stores text as REG_SZ including its terminating null (size + 1). A failed ASSERT here
    // returns only from this helper, so the calling test carries on after the failure.
    static void SetString(const std::string& path, const char* name, const std::string& text) {
        registry::Key key;
        ASSERT_EQ(key.Create(path), ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueEx(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
    }
    // Keeps the order of the list, so comparing the result with a vector checks the order as well
    // as the names.
    static std::vector<std::string> Names(const std::vector<sti::RegisteredApplication>& list) {
        std::vector<std::string> names;
        for (const auto& application : list) {
            names.push_back(application.name);
        }
        return names;
    }

    // Each test gets its own fresh root, which is why the first assertion can expect no registered
    // applications at all.
    testing_support::TempRoot root_;
};

TEST_F(StiRegistryTest, ApplicationsAreRegisteredReplacedAndUnregistered) {
    EXPECT_TRUE(sti::RegisteredApplications().empty());
    EXPECT_EQ(sti::UnregisterLaunchApplication("snap"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(sti::RegisterLaunchApplication("snap", "/usr/bin/snap -a"), ERROR_SUCCESS);
    ASSERT_EQ(sti::RegisterLaunchApplication("view", "'/opt/my view'"), ERROR_SUCCESS);
    // Names are compared without regard to case: "SNAP" replaces "snap" instead of adding a third
    // entry, so the count stays 2 and index 0 now holds the "-b" command line.
    ASSERT_EQ(sti::RegisterLaunchApplication("SNAP", "/usr/bin/snap -b"), ERROR_SUCCESS);
    const auto registered = sti::RegisteredApplications();
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[0].commandLine, "/usr/bin/snap -b");
    EXPECT_EQ(registered[1].name, "view");
    // A single-quoted path that contains a space is accepted whole as the command line.
    EXPECT_EQ(registered[1].commandLine, "'/opt/my view'");
    // As the real system keeps them.
    registry::Key key;
    // Each application is kept as a value under this key, named after the application.
    ASSERT_EQ(key.Open("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\StillImage\\"
                       "Registered Applications"),
              ERROR_SUCCESS);
    std::string line;
    EXPECT_TRUE(registry::ReadString(key.get(), "view", &line));

    // Each of these is refused: an empty name, a name with a comma (LaunchApplications lists below
    // are comma-separated), an unterminated quote and a command line that is only blanks.
    for (const auto& [name, commandLine] :
         {std::pair{"", "/usr/bin/snap"}, std::pair{"a,b", "/usr/bin/snap"},
          std::pair{"bad", "'unterminated"}, std::pair{"empty", "   "}}) {
        EXPECT_EQ(sti::RegisterLaunchApplication(name, commandLine), ERROR_INVALID_PARAMETER)
            << name;
    }
    // Unregistering also ignores case, so "Snap" removes the entry; the second attempt then finds
    // nothing.
    EXPECT_EQ(sti::UnregisterLaunchApplication("Snap"), ERROR_SUCCESS);
    EXPECT_EQ(sti::UnregisterLaunchApplication("snap"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Names(sti::RegisteredApplications()), std::vector<std::string>{"view"});
    // The still-image object reports the same Win32 error, wrapped by HRESULT_FROM_WIN32.
    sti::StillImage still;
    EXPECT_EQ(still.UnregisterLaunchApplication("snap"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(StiRegistryTest, TheDeviceEventHandlersChooseTheApplications) {
    ASSERT_EQ(sti::RegisterLaunchApplication("snap", "/usr/bin/snap"), ERROR_SUCCESS);
    ASSERT_EQ(sti::RegisterLaunchApplication("view", "/usr/bin/view"), ERROR_SUCCESS);
    // This device has no Events subkey at all.
    const std::string plain = DriverKey("0000");
    SetString(plain, "DriverDesc", "camera");
    // No handlers: every registered application, for any event.
    EXPECT_EQ(Names(sti::ApplicationsForEvent(plain, KSEVENTSETID_VIDCAPTOSTI)),
              (std::vector<std::string>{"snap", "view"}));
    EXPECT_EQ(sti::ApplicationsForEvent(plain, kOtherEvent).size(), 2u);

    const std::string listed = DriverKey("0001");
    // The ScanButton handler's GUID value names the button event set, which is why this list is
    // used for KSEVENTSETID_VIDCAPTOSTI below.
    SetString(listed + "\\Events\\ScanButton", "GUID", "{db47de20-f628-11d1-ba41-00a0c90d2b05}");
    // List entries are trimmed and matched without regard to case, so " VIEW " selects "view", and
    // "gone", which is not registered, is dropped.
    SetString(listed + "\\Events\\ScanButton", "LaunchApplications", " VIEW , gone");
    SetString(listed + "\\Events\\Other", "GUID", kernel::GuidToString(kOtherEvent));
    // "*" selects every registered application for that event.
    SetString(listed + "\\Events\\Other", "LaunchApplications", "*");
    EXPECT_EQ(Names(sti::ApplicationsForEvent(listed, KSEVENTSETID_VIDCAPTOSTI)),
              std::vector<std::string>{"view"});
    EXPECT_EQ(sti::ApplicationsForEvent(listed, kOtherEvent).size(), 2u);
    // Handlers for other events only: the button starts nothing.
    const std::string other = DriverKey("0002");
    SetString(other + "\\Events\\Other", "GUID", kernel::GuidToString(kOtherEvent));
    SetString(other + "\\Events\\Other", "LaunchApplications", "snap");
    // Unlike the device with no handlers at all, a device whose handlers name only other events
    // launches nothing for the button.
    EXPECT_TRUE(sti::ApplicationsForEvent(other, KSEVENTSETID_VIDCAPTOSTI).empty());
}

TEST_F(StiRegistryTest, TheDeviceListHoldsDevicesWithAnEnabledInterface) {
    const std::string camera =
        "\\??\\USB#VID_3C5E&PID_0752#5&1&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    // Instance 0000 has an interface path that is not in the enabled list, and 0002 has no
    // CreateFileName, so neither may be listed; 0001 and 0003 are the expected matches.
    SetString(DriverKey("0000"), "DriverDesc", "gone camera");
    SetString(DriverKey("0000"), "CreateFileName", "\\??\\USB#VID_1111&PID_2222#1#{x}");
    SetString(DriverKey("0001"), "DriverDesc", "Orca camera");
    SetString(DriverKey("0001"), "ProviderName", "Orca");
    SetString(DriverKey("0001"), "CreateFileName", camera);
    SetString(DriverKey("0002"), "DriverDesc", "never started");
    SetString(DriverKey("0003"), "DriverDesc", "scanner");
    SetString(DriverKey("0003"), "FriendlyName", "Desk scanner");
    SetString(DriverKey("0003"), "CreateFileName", "\\??\\USB#SCANNER");

    // With no enabled interfaces, no device is listed.
    EXPECT_TRUE(sti::ListStillImageDevices({}).empty());
    // Interface paths are compared without regard to case.
    std::string upper = camera;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The scanner is named first here, yet device 0001 comes out first, so the result follows the
    // driver instance order and not the order of this argument.
    const auto devices = sti::ListStillImageDevices({"\\??\\usb#scanner", upper});
    ASSERT_EQ(devices.size(), 2u);
    // internalName is the upper-case interface GUID plus the instance, while portName keeps the
    // registry's own case and not the upper-case query.
    EXPECT_EQ(devices[0].internalName, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001");
    EXPECT_EQ(devices[0].portName, camera);
    // With no FriendlyName, the friendly name falls back to DriverDesc; device 0003 has both, so
    // DriverDesc shows up only as deviceDescription.
    EXPECT_EQ(devices[0].friendlyName, "Orca camera");
    EXPECT_EQ(devices[0].vendorDescription, "Orca");
    EXPECT_EQ(devices[0].driverKeyPath, DriverKey("0001"));
    EXPECT_EQ(devices[1].internalName, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0003");
    EXPECT_EQ(devices[1].friendlyName, "Desk scanner");
    EXPECT_EQ(devices[1].deviceDescription, "scanner");
}

TEST_F(StiRegistryTest, TheStillImageObjectNeedsTheServiceAndTheVersion) {
    // The socket path lies under the fresh temporary root, where no service is listening.
    sti::StillImage still(root_.Path() / "run" / "devhost.socket");
    std::vector<sti::StiDeviceInformation> devices;
    EXPECT_EQ(still.GetDeviceList(0, 0, &devices), sti::STIERR_NOT_INITIALIZED);
    // A version of 1 is refused before the service is tried; with STI_VERSION the absent service
    // is reported, and the object stays uninitialized, as CreateDevice shows next.
    EXPECT_EQ(still.Initialize(nullptr, 1), sti::STIERR_OLD_VERSION);
    EXPECT_EQ(still.Initialize(nullptr, sti::STI_VERSION), sti::STIERR_SERVICE_NOT_ACTIVE);
    std::unique_ptr<sti::StiDevice> device;
    EXPECT_EQ(still.CreateDevice("x", sti::STI_DEVICE_CREATE_BOTH, &device),
              sti::STIERR_NOT_INITIALIZED);
    // A creation mode of 4 is refused as an invalid parameter, a check made ahead of the
    // initialization check that failed just above.
    EXPECT_EQ(still.CreateDevice("x", 4, &device), sti::STIERR_INVALID_PARAM);
}

}  // namespace
