// The tuning item of the private property set: one command with one argument that sets or returns
// a parameter of the exposure or white-balance loops at run time. The property handler parses and
// checks the request; the loops own their commands.
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

struct CameraContext;
struct DEVICE_OBJECT;

struct TuningRequest {
    ULONG command;
    ULONG argument;  // some commands take only its first byte, or its first two bytes
    ULONG length;    // of the caller's buffer
    UCHAR* buffer;   // the caller's buffer, for commands that return data or take a table
};

// Commands 16 to 18, 20 to 22, 24 to 35 and 38: the exposure loop's parameters.
NTSTATUS TuneExposure(DEVICE_OBJECT* busDevice, CameraContext* context,
                      const TuningRequest& request);
// Commands 49 to 108: the white-balance loop's parameters.
NTSTATUS TuneWhiteBalance(DEVICE_OBJECT* busDevice, CameraContext* context,
                          const TuningRequest& request);
