// The SetupAPI calls a co-installer makes: device lists by enumerator, class and presence, and
// the device registry properties with the platform's answers for small buffers and bad input.
#include <cstring>

#include "platform/sti/sti_class.h"
#include "pnp_fixture.h"

namespace {

// Returns the first hardware ID of each device in the set, in enumeration order: the REG_MULTI_SZ
// buffer is read as a C string, so it stops at the first NUL.
std::vector<std::string> InstanceIds(HDEVINFO set) {
    std::vector<std::string> ids;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    // Enumeration stops at the first failing index; for an empty set that is index 0.
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &data); ++index) {
        char hardware[256] = {};
        SetupDiGetDeviceRegistryProperty(set, &data, SPDRP_HARDWAREID, nullptr,
                                         reinterpret_cast<BYTE*>(hardware), sizeof(hardware),
                                         nullptr);
        ids.emplace_back(hardware);
    }
    // The loop must end because the list ran out, not because of some other error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    return ids;
}

class SetupApiTest : public PnpTest {
  protected:
    // Two USB devices and one PCI device all arrive, but only the camera matches the manifest and
    // is installed.
    void SetUp() override {
        camera_ = NewDevice("USB\\VID_3C5E&PID_0752\\5&1&0&1", "USB\\VID_3C5E&PID_0752");
        other_ = NewDevice("USB\\VID_1111&PID_2222\\5&1&0&2", "USB\\VID_1111&PID_2222");
        pci_ = NewDevice("PCI\\VEN_8086&DEV_1234\\3&1", "PCI\\VEN_8086&DEV_1234");
        ASSERT_EQ(pnp::DeviceArrived(camera_, Manifest({})).error, ERROR_SUCCESS);
        ASSERT_EQ(pnp::DeviceArrived(other_, Manifest({})).error, ERROR_SUCCESS);
        ASSERT_EQ(pnp::DeviceArrived(pci_, Manifest({})).error, ERROR_SUCCESS);
    }
    DEVICE_OBJECT* camera_ = nullptr;
    DEVICE_OBJECT* other_ = nullptr;
    DEVICE_OBJECT* pci_ = nullptr;
};

TEST_F(SetupApiTest, ListsFollowEnumeratorClassAndPresence) {
    // A lowercase enumerator finds the same devices as "USB" below, and the PCI device is excluded
    // by its enumerator.
    HDEVINFO usb = SetupDiGetClassDevs(nullptr, "usb", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    ASSERT_NE(usb, INVALID_HANDLE_VALUE);
    EXPECT_EQ(InstanceIds(usb),
              (std::vector<std::string>{"USB\\VID_3C5E&PID_0752", "USB\\VID_1111&PID_2222"}));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(usb));

    // Only the installed camera has the image class.
    HDEVINFO images =
        SetupDiGetClassDevs(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_PRESENT);
    EXPECT_EQ(InstanceIds(images), (std::vector<std::string>{"USB\\VID_3C5E&PID_0752"}));
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    ASSERT_TRUE(SetupDiEnumDeviceInfo(images, 0, &data));
    EXPECT_EQ(std::memcmp(&data.ClassGuid, &GUID_DEVINTERFACE_IMAGE, sizeof(GUID)), 0);
    SetupDiDestroyDeviceInfoList(images);

    // A removed device is no longer present, but its keys stay.
    pnp::DeviceRemoved(camera_);
    // With DIGCF_PRESENT the removed camera drops out of the list.
    usb = SetupDiGetClassDevs(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    EXPECT_EQ(InstanceIds(usb), (std::vector<std::string>{"USB\\VID_1111&PID_2222"}));
    SetupDiDestroyDeviceInfoList(usb);
    // Without DIGCF_PRESENT the camera is listed again because its instance key stays after
    // removal.
    usb = SetupDiGetClassDevs(nullptr, "USB", nullptr, DIGCF_ALLCLASSES);
    EXPECT_EQ(InstanceIds(usb).size(), 2u);
    SetupDiDestroyDeviceInfoList(usb);
    // Restores the camera's presence before TearDown removes every device.
    pnp::DeviceArrived(camera_, Manifest({}));
}

TEST_F(SetupApiTest, PropertiesComeFromTheInstanceKey) {
    HDEVINFO set = SetupDiGetClassDevs(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA camera{};
    camera.cbSize = sizeof(camera);
    // Index 0 is the camera, as the enumerator list above shows.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &camera));

    char driver[64] = {};
    DWORD type = 0;
    DWORD needed = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryProperty(set, &camera, SPDRP_DRIVER, &type,
                                                 reinterpret_cast<BYTE*>(driver), sizeof(driver),
                                                 &needed));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::string(driver), std::string(kImageClass) + "\\0000");
    // The reported size includes the terminating NUL.
    EXPECT_EQ(needed, std::strlen(driver) + 1);

    // Eight bytes is shorter than the driver key name, so the call fails but still reports the
    // full size needed.
    char small[8];
    EXPECT_FALSE(SetupDiGetDeviceRegistryProperty(set, &camera, SPDRP_DRIVER, nullptr,
                                                  reinterpret_cast<BYTE*>(small), sizeof(small),
                                                  &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, std::strlen(driver) + 1);

    char ids[64];
    ASSERT_TRUE(SetupDiGetDeviceRegistryProperty(
        set, &camera, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(ids), sizeof(ids), &needed));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    // A REG_MULTI_SZ holding one ID: 21 characters plus two NULs gives 23 bytes, which is also
    // what needed reports.
    EXPECT_EQ(std::string(ids, needed), std::string("USB\\VID_3C5E&PID_0752\0\0", 23));

    // The other USB device is not installed: it has no driver key name.
    SP_DEVINFO_DATA other{};
    other.cbSize = sizeof(other);
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 1, &other));
    EXPECT_FALSE(SetupDiGetDeviceRegistryProperty(set, &other, SPDRP_DRIVER, nullptr,
                                                  reinterpret_cast<BYTE*>(driver), sizeof(driver),
                                                  nullptr));
    // A missing property is reported as ERROR_INVALID_DATA.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(SetupDiGetDeviceRegistryProperty(
        set, &camera, 0x7777, nullptr, reinterpret_cast<BYTE*>(driver), sizeof(driver), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_REG_PROPERTY);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, BadHandlesAndRecordsAreRefused) {
    HDEVINFO set = SetupDiGetClassDevs(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA data{};
    // A record whose cbSize is 4 bytes short is refused with ERROR_INVALID_USER_BUFFER.
    data.cbSize = sizeof(data) - 4;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    data.cbSize = sizeof(data);
    // Once destroyed the handle is invalid, even with a correctly sized record.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A second destroy of the same list fails too.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    // Without a class GUID and without DIGCF_ALLCLASSES the request is invalid and no list is
    // created.
    EXPECT_EQ(SetupDiGetClassDevs(nullptr, "USB", nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
