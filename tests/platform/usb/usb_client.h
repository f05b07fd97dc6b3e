// A client driver's view of one configured device, for tests: the select-configuration URB that
// holds the interface information (pipe handles, packet sizes), and interface selection on it.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/platform/usb/bus_request.h"

namespace usbtest {

// A select-configuration URB for setting 0 of every interface of `configuration` (which must
// outlive the URB).
PoolPtr<URB> SelectConfigurationUrb(std::vector<std::uint8_t>& configuration);

// A select-interface URB that copies `current` (its handles included) and asks for `setting`.
std::vector<std::uint8_t> SelectInterfaceUrb(USBD_CONFIGURATION_HANDLE configuration,
                                             const USBD_INTERFACE_INFORMATION& current,
                                             UCHAR setting);

class UsbClient {
  public:
    UsbClient(DEVICE_OBJECT* pdo, std::vector<std::uint8_t> configuration);

    // The select-configuration URB, to adjust before Configure().
    URB* SelectUrb() { return select_.get(); }
    NTSTATUS Configure();
    // Selects `setting` of the first interface; on success Interface() is refreshed, on failure
    // it stays as it was.
    NTSTATUS SelectSetting(UCHAR setting, USBD_STATUS* usbdStatus = nullptr);

    USBD_INTERFACE_INFORMATION& Interface() { return select_->UrbSelectConfiguration.Interface; }
    USBD_CONFIGURATION_HANDLE ConfigurationHandle() {
        return select_->UrbSelectConfiguration.ConfigurationHandle;
    }

  private:
    DEVICE_OBJECT* pdo_;
    std::vector<std::uint8_t> configuration_;
    PoolPtr<URB> select_;
};

}  // namespace usbtest
