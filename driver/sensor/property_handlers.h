// The handlers behind HandleDeviceProperty, one per set, and the tuning commands of item 96.
// Every handler receives the request as it came from the client: all sizes are checked here
// before a byte is read or written, and *bytesReturned stays 0 unless the request succeeds.
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"
#include "platform/streamclass/ks.h"

struct CameraContext;
struct DEVICE_OBJECT;

struct PropertyRequest {
    const KSPROPERTY* property;  // the 24-byte header
    ULONG id;
    const UCHAR* instance;  // the bytes after the 24-byte header (may be none)
    ULONG instanceSize;
    UCHAR* data;
    ULONG dataSize;
    ULONG* bytesReturned;
};

// The private set.
NTSTATUS GetPrivateProperty(DEVICE_OBJECT* busDevice, CameraContext* context,
                            const PropertyRequest& request);
NTSTATUS SetPrivateProperty(DEVICE_OBJECT* busDevice, CameraContext* context,
                            const PropertyRequest& request);

// The video processing amplifier set.
NTSTATUS GetProcAmpProperty(CameraContext* context, const PropertyRequest& request);
NTSTATUS SetProcAmpProperty(CameraContext* context, const PropertyRequest& request);

// Item 96: parses the tuning record in the request's data and runs its command.
NTSTATUS RunTuningCommand(DEVICE_OBJECT* busDevice, CameraContext* context,
                          const PropertyRequest& request);

// The current value of a user setting as clients see it: the configuration is completed first
// when it is not, and the value is 0 unless both the block and the settings are loaded.
ULONG ReadUserSetting(CameraContext* context, ULONG index);
