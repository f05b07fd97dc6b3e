// Camera start-up and uninitialisation: the still-image interface, the identity registers.
#include "driver/camera/camera_callbacks.h"
#include "platform/registry/zw.h"
#include "platform/sti/sti_class.h"
#include "tests/driver/driver_fixture.h"

namespace {

using driver_testing::DriverTest;
using InitializeTest = DriverTest;

// GUID_DEVINTERFACE_IMAGE is the device interface class the still-image service looks for, and
// each test below lists the registered interfaces of this class.
const GUID& kStillImage = GUID_DEVINTERFACE_IMAGE;

// The "CreateFileName" value of the device's driver key, as the still-image service reads it.
std::u16string CreateFileName(DEVICE_OBJECT* pdo) {
    // On any failure this returns a placeholder string rather than failing, so comparing it with
    // the symbolic link makes the test fail without crashing it.
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key))) {
        return u"<no key>";
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"CreateFileName");
    // A value longer than this buffer makes the query fail, and the helper then returns "<no
    // value>".
    UCHAR buffer[1024];
    ULONG length = 0;
    const NTSTATUS status =
        ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &length);
    ZwClose(key);
    if (!NT_SUCCESS(status)) {
        return u"<no value>";
    }
    const auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    EXPECT_EQ(info->Type, REG_EXPAND_SZ);
    // DataLength counts bytes, so it is halved to get UTF-16 characters; the stored string keeps
    // its terminating null, which the loop below strips before the comparison with the symbolic
    // link.
    std::u16string text(reinterpret_cast<const char16_t*>(info->Data),
                        info->DataLength / sizeof(char16_t));
    while (!text.empty() && text.back() == u'\0') {
        text.pop_back();
    }
    return text;
}

TEST_F(InitializeTest, StillImageInterfaceIsRegisteredAndNamedInTheDriverKey) {
    Started();
    ASSERT_EQ(kernel::ListDeviceInterfaces(kStillImage).size(), 1U);
    const kernel::DeviceInterface registered = kernel::ListDeviceInterfaces(kStillImage)[0];
    EXPECT_TRUE(registered.enabled);
    EXPECT_EQ(Context()->deviceInterfaceOn, 1);
    EXPECT_EQ(kernel::ToUtf8(Context()->deviceInterfaceName), registered.symbolicLink);
    EXPECT_EQ(kernel::ToUtf8(CreateFileName(Host().PhysicalDevice())), registered.symbolicLink);
    EXPECT_NE(registered.symbolicLink.find("VID_3C5E&PID_0752"), std::string::npos);

    // Stopping the device disables its interface but leaves it registered, so the list still holds
    // one entry.
    ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    ASSERT_EQ(kernel::ListDeviceInterfaces(kStillImage).size(), 1U);
    EXPECT_FALSE(kernel::ListDeviceInterfaces(kStillImage)[0].enabled);
}

// Register 7 is poked to 0x25 before Start, so the sensor id must be its low nibble, 5, and the
// high nibble 2 must be ignored.
TEST_F(InitializeTest, SensorTypeIsTheLowNibbleOfRegister7) {
    host::CameraHost& host = Create(sim::CameraOptions{5, 0x08});
    host.Camera().PokeRegister(0x07, 0x25);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    EXPECT_EQ(Context()->sensorId, 5);
    EXPECT_EQ(Context()->chipId, 0x08);
    EXPECT_NE(Context()->scratchPicture, nullptr);
}

TEST_F(InitializeTest, FailedIdentityReadFailsAndReleasesTheSavedInterface) {
    Started();
    DEVICE_OBJECT* bus = Framework()->busDevice;
    ASSERT_EQ(Uninitialize(bus, Context()), STATUS_SUCCESS);  // back to before Initialize
    // The allocation placed here before Initialize runs must be freed by Initialize's failure
    // path, as the check on savedInterface below shows.
    Context()->savedInterface =
        static_cast<USBD_INTERFACE_INFORMATION*>(ExAllocatePool(NonPagedPool, 72));
    Camera().StallControls(1);  // the chip id read is Initialize's first request
    EXPECT_FALSE(NT_SUCCESS(Initialize(bus, Context())));
    // Nothing Initialize took survives its failure: no framework call follows to undo it.
    EXPECT_EQ(Context()->savedInterface, nullptr);
    EXPECT_EQ(Context()->scratchPicture, nullptr);
    EXPECT_EQ(Context()->deviceInterfaceName.Buffer, nullptr);
    // The interface from the earlier Start stays registered, and the failed Initialize must leave
    // it disabled.
    ASSERT_EQ(kernel::ListDeviceInterfaces(kStillImage).size(), 1U);
    EXPECT_FALSE(kernel::ListDeviceInterfaces(kStillImage)[0].enabled);
}

TEST_F(InitializeTest, UninitializeReleasesEverythingAndIsSafeToRepeat) {
    Started();
    DEVICE_OBJECT* bus = Framework()->busDevice;
    ASSERT_EQ(Uninitialize(bus, Context()), STATUS_SUCCESS);
    // Uninitialize must disable the interface and free its name buffer and the scratch picture,
    // leaving each of them empty for the second call.
    EXPECT_EQ(Context()->deviceInterfaceOn, 0);
    EXPECT_EQ(Context()->deviceInterfaceName.Buffer, nullptr);
    EXPECT_EQ(Context()->scratchPicture, nullptr);
    EXPECT_EQ(Uninitialize(bus, Context()), STATUS_SUCCESS);  // twice is harmless
}

}  // namespace
