/*
 * Builds the two URBs a client driver needs, one that selects a configuration and one that
 * switches an interface's alternate setting, and submits them for UsbClient. The
 * select-configuration URB stays alive in UsbClient as the record of interface information that
 * later selections update.
 */
#include "tests/platform/usb/usb_client.h"

#include "platform/usb/usbd.h"

namespace usbtest {

PoolPtr<URB> SelectConfigurationUrb(std::vector<std::uint8_t>& configuration) {
    auto* descriptor = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(configuration.data());
    // One entry per interface plus a null terminator, hence the reserve of one extra entry.
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    list.reserve(descriptor->bNumInterfaces + 1);
    for (LONG number = 0; number < descriptor->bNumInterfaces; ++number) {
        // Interface `number`, alternate setting 0, with -1 for class, subclass and protocol so any
        // of them matches.
        list.push_back(
            {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, number, 0, -1, -1, -1),
             nullptr});
    }
    list.push_back({nullptr, nullptr});
    // PoolPtr owns the pool block of the returned URB; the URB keeps the descriptor pointer, so
    // the bytes must outlive it.
    return PoolPtr<URB>(USBD_CreateConfigurationRequestEx(descriptor, list.data()));
}

std::vector<std::uint8_t> SelectInterfaceUrb(USBD_CONFIGURATION_HANDLE configuration,
                                             const USBD_INTERFACE_INFORMATION& current,
                                             UCHAR setting) {
    // Sized for the pipe count of the current interface record.
    const ULONG size = GET_SELECT_INTERFACE_REQUEST_SIZE(current.NumberOfPipes);
    std::vector<std::uint8_t> storage(size);
    auto* urb = reinterpret_cast<URB*>(storage.data());
    // The copy must come first: UsbBuildSelectInterfaceRequest writes InterfaceNumber and
    // AlternateSetting into the copied record, and a copy made afterwards would overwrite the
    // requested setting with the current one.
    std::memcpy(&urb->UrbSelectInterface.Interface, &current, current.Length);
    UsbBuildSelectInterfaceRequest(urb, static_cast<USHORT>(size), configuration,
                                   current.InterfaceNumber, setting);
    return storage;
}

// configuration_ is declared before select_, so it already holds the bytes when
// SelectConfigurationUrb points the URB into them.
UsbClient::UsbClient(DEVICE_OBJECT* pdo, std::vector<std::uint8_t> configuration)
    : pdo_(pdo),
      configuration_(std::move(configuration)),
      select_(SelectConfigurationUrb(configuration_)) {}

NTSTATUS UsbClient::Configure() {
    return SubmitUrb(pdo_, select_.get());
}

NTSTATUS UsbClient::SelectSetting(UCHAR setting, USBD_STATUS* usbdStatus) {
    std::vector<std::uint8_t> storage =
        SelectInterfaceUrb(ConfigurationHandle(), Interface(), setting);
    auto* urb = reinterpret_cast<URB*>(storage.data());
    const NTSTATUS status = SubmitUrb(pdo_, urb);
    if (usbdStatus != nullptr) {
        *usbdStatus = urb->UrbHeader.Status;
    }
    if (NT_SUCCESS(status)) {
        // The returned record is copied over the one inside the select-configuration URB, so
        // Interface() then hands out the new setting's pipe handles.
        std::memcpy(&Interface(), &urb->UrbSelectInterface.Interface, Interface().Length);
    }
    return status;
}

}  // namespace usbtest
