// The device property sets the driver advertises: its private set and the video processing
// amplifier set. The stream class checks requests against these tables before they arrive.
#pragma once

#include "driver/framework/framework_device.h"
#include "platform/streamclass/strmini.h"

// {4974E468-F177-4F9E-BEDE-7B5FE021875D}
inline constexpr GUID PROPSETID_CameraExtension = {
    0x4974E468, 0xF177, 0x4F9E, {0xBE, 0xDE, 0x7B, 0x5F, 0xE0, 0x21, 0x87, 0x5D}};

// The private set's tuning item: its record carries the address of the caller's buffer, which
// means something only in the caller's own process.
constexpr ULONG kItemTuning = 96;

constexpr ULONG kDevicePropertySetCount = 2;
extern KSPROPERTY_SET DevicePropertySets[kDevicePropertySetCount];

// Carries out a get or set of a device property; the caller completes the request.
void HandleDeviceProperty(BOOLEAN set, DEVICE_OBJECT* busDevice, CameraContext* context,
                          HW_STREAM_REQUEST_BLOCK* srb);
