#include "driver/framework/submit_urb.h"
#include "driver/framework/usb_configuration.h"

NTSTATUS SelectInterface(CameraContext* context, USBD_INTERFACE_INFORMATION* interfaceInfo) {
    FrameworkDevice* device = FrameworkOf(context);
    // This camera has no bulk pipe in use, so no bulk transfer has to be set aside around the
    // change.
    const ULONG interfaceSize = interfaceInfo->Length;
    if (interfaceSize < GET_USBD_INTERFACE_SIZE(interfaceInfo->NumberOfPipes)) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG urbSize =
        static_cast<ULONG>(offsetof(_URB_SELECT_INTERFACE, Interface)) + interfaceSize;
    auto* urb = static_cast<URB*>(ExAllocatePool(NonPagedPool, urbSize));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(urb, 0, urbSize);
    urb->UrbHeader.Length = static_cast<USHORT>(urbSize);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbSelectInterface.ConfigurationHandle = device->configurationHandle;
    std::memcpy(&urb->UrbSelectInterface.Interface, interfaceInfo, interfaceSize);

    NTSTATUS status = SubmitUrb(device, urb);
    if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status)) {
        status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
        USBD_INTERFACE_INFORMATION& selected = urb->UrbSelectInterface.Interface;
        // Both copies and the pipe records were sized for this interface; a bus that answers with
        // another layout is refused rather than allowed to write past them.
        if (selected.Length != interfaceSize || device->interfaceInfo == nullptr ||
            device->interfaceInfo->Length != interfaceSize ||
            selected.NumberOfPipes != device->interfaceInfo->NumberOfPipes) {
            status = STATUS_DEVICE_DATA_ERROR;
        } else {
            // The bus reports the endpoint's raw size field; everything after this works with
            // what a packet really holds in this setting, multiplier applied.
            for (ULONG i = 0; i < selected.NumberOfPipes; ++i) {
                const USHORT effective = EffectivePacketSize(selected.Pipes[i].MaximumPacketSize);
                selected.Pipes[i].MaximumPacketSize = effective;
                if (device->pipes != nullptr) {
                    device->pipes[i].maxPacket = effective;
                }
            }
            std::memcpy(device->interfaceInfo, &selected, interfaceSize);
            std::memcpy(interfaceInfo, &selected, interfaceSize);
        }
    }
    ExFreePool(urb);
    return status;
}
