// A bus with the fake device attached, and a client for it.
#pragma once

#include <memory>

#include "platform/usb/bus.h"
#include "tests/platform/usb/bus_request.h"
#include "tests/platform/usb/fake_device.h"
#include "tests/platform/usb/usb_client.h"

namespace usbtest {

class BusFixture : public AccountedTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Selects setting 0 of the configuration through client_.
    void Configure();

    std::unique_ptr<usb::Bus> bus_;
    std::shared_ptr<FakeDevice> device_;
    DEVICE_OBJECT* pdo_ = nullptr;
    std::unique_ptr<UsbClient> client_;
};

}  // namespace usbtest
