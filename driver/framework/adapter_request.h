// The framework's handling of adapter (device-level) requests.
#pragma once

#include "driver/framework/framework_device.h"
#include "platform/streamclass/strmini.h"

// Returns the CameraContext of the request's device and, when `busDevice` is given, the bus device.
// With `handle` false that is all; with `handle` true the request's Command is carried out and the
// request is completed.
CameraContext* FrameworkAdapterRequest(HW_STREAM_REQUEST_BLOCK* srb,
                                       const CameraCallbacks* callbacks, DEVICE_OBJECT** busDevice,
                                       BOOLEAN handle);

// Completes an adapter request with the status already in srb->Status.
void CompleteAdapterRequest(HW_STREAM_REQUEST_BLOCK* srb);

// Parts of the adapter handling that live in files of their own.
NTSTATUS InitializeDevice(HW_STREAM_REQUEST_BLOCK* srb, const CameraCallbacks* callbacks);
NTSTATUS FillStreamInformation(FrameworkDevice* device, HW_STREAM_DESCRIPTOR* descriptor);
NTSTATUS UninitializeDevice(FrameworkDevice* device);
// Runs once per device, whoever calls it first.
NTSTATUS TearDownDevice(FrameworkDevice* device);
bool NoStreamOpen(FrameworkDevice* device);
NTSTATUS SurpriseRemoval(FrameworkDevice* device);
NTSTATUS ChangePowerState(FrameworkDevice* device, DEVICE_POWER_STATE newState);

// The button event set the device reports when the camera layer asks for it, and the routine the
// stream class calls when a client enables or disables it.
extern KSEVENT_SET ButtonEventSet;
NTSTATUS ButtonEventRoutine(HW_EVENT_DESCRIPTOR* descriptor);

// The descriptions start directly behind the stream header.
inline HW_STREAM_INFORMATION* StreamDescriptions(HW_STREAM_DESCRIPTOR* descriptor) {
    return reinterpret_cast<HW_STREAM_INFORMATION*>(reinterpret_cast<UCHAR*>(descriptor) +
                                                    sizeof(HW_STREAM_HEADER));
}
