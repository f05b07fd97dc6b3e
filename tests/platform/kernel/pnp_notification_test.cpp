// Plug and Play notification of device interface changes: who hears what, in which order, and
// that an unregistered callback is never called again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace {

const GUID kCapture{0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID kStill{0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// What one registration heard: "+" or "-" and the interface's name.
struct Heard {
    std::vector<std::string> changes;
    PVOID entry = nullptr;
    bool unregisterOnFirst = false;
};

NTSTATUS Record(PVOID structure, PVOID context) {
    auto* notification = static_cast<DEVICE_INTERFACE_CHANGE_NOTIFICATION*>(structure);
    auto* heard = static_cast<Heard*>(context);
    const bool arrival = notification->Event == GUID_DEVICE_INTERFACE_ARRIVAL;
    EXPECT_TRUE(arrival || notification->Event == GUID_DEVICE_INTERFACE_REMOVAL);
    heard->changes.push_back((arrival ? "+" : "-") +
                             kernel::ToUtf8(*notification->SymbolicLinkName));
    if (heard->unregisterOnFirst) {
        EXPECT_EQ(IoUnregisterPlugPlayNotification(heard->entry), STATUS_SUCCESS);
    }
    return STATUS_SUCCESS;
}

class PnpNotificationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        driver_ = IoCreateDriverObject("bus");
        ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo_),
                  STATUS_SUCCESS);
        pdo_->DeviceNode = &node_;
    }
    void TearDown() override {
        for (UNICODE_STRING* name : {&capture_, &still_}) {
            RtlFreeUnicodeString(name);
        }
        if (pdo_ != nullptr) {
            IoDeleteDevice(pdo_);
        }
        IoDeleteDriverObject(driver_);
    }
    PVOID Register(const GUID& interfaceClass, Heard* heard, ULONG flags = 0) {
        PVOID entry = nullptr;
        EXPECT_EQ(IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange, flags,
                                                 const_cast<GUID*>(&interfaceClass), nullptr,
                                                 Record, heard, &entry),
                  STATUS_SUCCESS);
        heard->entry = entry;
        return entry;
    }
    void RegisterInterfaces() {
        ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kCapture, nullptr, &capture_), STATUS_SUCCESS);
        ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kStill, nullptr, &still_), STATUS_SUCCESS);
    }
    std::string Name(const UNICODE_STRING& name) { return kernel::ToUtf8(name); }

    DEVICE_NODE node_{"USB\\VID_3C5E&PID_0752\\5&1&0&1", "USB\\VID_3C5E&PID_0752", "{X}\\0000"};
    DRIVER_OBJECT* driver_ = nullptr;
    DEVICE_OBJECT* pdo_ = nullptr;
    UNICODE_STRING capture_{};
    UNICODE_STRING still_{};
};

TEST_F(PnpNotificationTest, EachRegistrationHearsItsClassInOrder) {
    Heard capture;
    Heard every;
    Register(kCapture, &capture);
    Register(GUID{}, &every);
    RegisterInterfaces();  // registered, not yet enabled: nothing to hear
    EXPECT_TRUE(every.changes.empty());

    ASSERT_EQ(IoSetDeviceInterfaceState(&capture_, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(IoSetDeviceInterfaceState(&capture_, TRUE), STATUS_SUCCESS);  // no change
    ASSERT_EQ(IoSetDeviceInterfaceState(&still_, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(IoSetDeviceInterfaceState(&capture_, FALSE), STATUS_SUCCESS);
    const std::vector<std::string> captureOnly = {"+" + Name(capture_), "-" + Name(capture_)};
    EXPECT_EQ(capture.changes, captureOnly);
    const std::vector<std::string> all = {"+" + Name(capture_), "+" + Name(still_),
                                          "-" + Name(capture_)};
    EXPECT_EQ(every.changes, all);

    // A late registration may hear what is enabled already.
    Heard late;
    Register(GUID{}, &late, PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES);
    EXPECT_EQ(late.changes, std::vector<std::string>{"+" + Name(still_)});

    // The device object deleted with an interface still enabled: that interface is gone.
    IoDeleteDevice(pdo_);
    pdo_ = nullptr;
    EXPECT_EQ(late.changes.back(), "-" + Name(still_));
    EXPECT_EQ(every.changes.size(), 4u);
    for (Heard* heard : {&capture, &every, &late}) {
        EXPECT_EQ(IoUnregisterPlugPlayNotification(heard->entry), STATUS_SUCCESS);
    }
}

TEST_F(PnpNotificationTest, AnUnregisteredCallbackIsNeverCalledAgain) {
    RegisterInterfaces();
    Heard once;
    once.unregisterOnFirst = true;  // unregisters itself from within its callback
    Heard other;
    Register(GUID{}, &once);
    Register(GUID{}, &other);
    ASSERT_EQ(IoSetDeviceInterfaceState(&capture_, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(IoSetDeviceInterfaceState(&capture_, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(once.changes.size(), 1u);
    EXPECT_EQ(other.changes.size(), 2u);
    EXPECT_EQ(IoUnregisterPlugPlayNotification(other.entry), STATUS_SUCCESS);
    EXPECT_EQ(IoUnregisterPlugPlayNotification(other.entry), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(IoSetDeviceInterfaceState(&capture_, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(other.changes.size(), 2u);

    PVOID entry = nullptr;
    EXPECT_EQ(IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange, 0, nullptr,
                                             nullptr, Record, &other, &entry),
              STATUS_INVALID_PARAMETER);
}

// A device plugged back into its port gets a new physical device object with the same instance:
// its interfaces are the same names, now opened on the new object, also while the old one still
// waits for its last handle.
TEST_F(PnpNotificationTest, AnInterfaceRegisteredAgainMovesToTheNewDeviceObject) {
    RegisterInterfaces();
    ASSERT_EQ(IoSetDeviceInterfaceState(&capture_, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(IoSetDeviceInterfaceState(&capture_, FALSE), STATUS_SUCCESS);
    DEVICE_OBJECT* again = nullptr;
    ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &again),
              STATUS_SUCCESS);
    DEVICE_NODE node = node_;
    again->DeviceNode = &node;
    UNICODE_STRING name{};
    ASSERT_EQ(IoRegisterDeviceInterface(again, &kCapture, nullptr, &name), STATUS_SUCCESS);
    EXPECT_EQ(Name(name), Name(capture_));
    ASSERT_EQ(IoSetDeviceInterfaceState(&name, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(kernel::DeviceOfInterface(Name(name)), again);
    // The old object goes and takes the still interface with it, not the moved one.
    IoDeleteDevice(pdo_);
    pdo_ = nullptr;
    EXPECT_EQ(kernel::DeviceOfInterface(Name(name)), again);
    RtlFreeUnicodeString(&name);
    IoDeleteDevice(again);
    EXPECT_TRUE(kernel::ListDeviceInterfaces(kCapture).empty());
}

}  // namespace
