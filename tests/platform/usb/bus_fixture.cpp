/*
 * Builds a usb::Bus with a FakeDevice attached and a UsbClient on its physical device object.
 * TearDown frees them in reverse order before AccountedTest checks that nothing is left allocated.
 */
#include "tests/platform/usb/bus_fixture.h"

namespace usbtest {

void BusFixture::SetUp() {
    bus_ = std::make_unique<usb::Bus>();
    device_ = std::make_shared<FakeDevice>();
    pdo_ = bus_->Attach(device_);
    ASSERT_NE(pdo_, nullptr);
    device_->Forget();
    client_ = std::make_unique<UsbClient>(pdo_, FakeDevice::Configuration());
    ASSERT_NE(client_->SelectUrb(), nullptr);
}

void BusFixture::TearDown() {
    client_.reset();
    bus_.reset();
    device_.reset();
    AccountedTest::TearDown();
}

void BusFixture::Configure() {
    ASSERT_EQ(client_->Configure(), STATUS_SUCCESS);
}

}  // namespace usbtest
