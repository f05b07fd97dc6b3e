// Frame processing: every finished frame that reaches a read request, on the processing thread.
#pragma once

#include "driver/framework/framework_device.h"

// Returns STATUS_SUCCESS with *bytesReturned set, or STATUS_CANCELLED with *bytesReturned = 0
// when the frame is dropped. A call without buffers (the bulk paths) touches no buffer and returns
// success.
NTSTATUS ProcessRawFrame(DEVICE_OBJECT* busDevice, CameraContext* context,
                         CameraFrameContext* frameContext, PVOID frameBuffer,
                         ULONG frameBufferLength, PVOID rawBuffer, ULONG rawBufferSize,
                         ULONG packetCount, ULONG* bytesReturned, ULONG rawBytes,
                         ULONG streamNumber);
