// The device property sets the driver advertises: its private set and the video processing
// amplifier set. The stream class checks requests against these tables before they arrive.
#pragma once

#include "driver/framework/framework_device.h"
#include "driver/sensor/camera_extension_set.h"
#include "platform/streamclass/strmini.h"

// The private set's tuning item: its record carries the address of the caller's buffer, which
// means something only in the caller's own process.
constexpr ULONG kItemTuning = 96;

constexpr ULONG kDevicePropertySetCount = 2;
extern KSPROPERTY_SET DevicePropertySets[kDevicePropertySetCount];

// Carries out a get or set of a device property; the caller completes the request.
void HandleDeviceProperty(BOOLEAN set, DEVICE_OBJECT* busDevice, CameraContext* context,
                          HW_STREAM_REQUEST_BLOCK* srb);
