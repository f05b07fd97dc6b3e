// USB set-up of a device: descriptors, configuration, pipes, and the switch between alternate
// settings of the streaming interface.
#pragma once

#include "driver/framework/framework_device.h"

// Reads the descriptors, selects the first configuration with all its interfaces, assigns the
// pipes, then calls the camera layer's Initialize. On failure everything taken is released again
// and the camera layer is told to release its copy (Configure with a NULL interface).
NTSTATUS StartUsbDevice(FrameworkDevice* device);

// Frees the device descriptor, the interface information and the pipe records.
void ReleaseUsbRecords(FrameworkDevice* device);

// Selects the alternate setting named in `interfaceInfo`. On success the returned pipe handles and
// the effective packet sizes of the selected setting are copied into the framework's interface
// information, back into the caller's and into the pipe records; on failure all are left
// unchanged.
NTSTATUS SelectInterface(CameraContext* context, USBD_INTERFACE_INFORMATION* interfaceInfo);

// The effective packet size of an endpoint: the size field times the high-bandwidth multiplier.
constexpr USHORT EffectivePacketSize(USHORT maxPacketSize) {
    return static_cast<USHORT>((maxPacketSize & 0x7FF) * (1 + ((maxPacketSize >> 11) & 3)));
}
