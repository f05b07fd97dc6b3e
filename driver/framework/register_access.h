// Vendor register access: the only way to talk to the camera's bridge. Every access is one vendor
// control request on the default pipe, request code 0:
//   read one register   in,  wValue selector, wIndex register,                wLength 1
//   write one register  out, wValue selector, wIndex (value << 8) | register, wLength 0
//   write a block       out, wValue 1,        wIndex 0,                       wLength 2 x pairs
#pragma once

#include "driver/framework/framework_device.h"

// Called when a request has finished, immediately or deferred.
using VendorCompletion = void (*)(CameraContext* context, PVOID completionContext, NTSTATUS status);

// Below DISPATCH_LEVEL the request runs now and the completion (if any) is called before the
// return. At DISPATCH_LEVEL and above a write is deferred to a worker thread and STATUS_PENDING
// is returned; a read is refused there (STATUS_INVALID_DEVICE_REQUEST), as its buffer and length
// belong to a caller that will be gone by the time the worker runs.
NTSTATUS VendorRequest(CameraContext* context, USHORT value, USHORT index, PVOID buffer,
                       ULONG* length, UCHAR read, VendorCompletion completion,
                       PVOID completionContext);

// Waits until every deferred request of the device has finished; requests deferred meanwhile are
// refused. Below DISPATCH_LEVEL only, and not from the delayed work queue's own worker. Called at
// uninitialisation and at surprise removal, before the device record may go away.
void DrainDeferredRequests(FrameworkDevice* device);

// Work the device hands to a worker thread is counted from its queueing to its end, so that
// DrainDeferredRequests waits for it too. BeginDeferred is false (and counts nothing) while the
// device is being drained; EndDeferred is the worker's last touch of the device record.
bool BeginDeferred(FrameworkDevice* device);
void EndDeferred(FrameworkDevice* device);

// Reads register `reg` into *data (read != 0) or writes *data to it.
NTSTATUS RegisterAccess(CameraContext* context, UCHAR selector, UCHAR reg, UCHAR* data, UCHAR read);

// Writes `count` (register, value) pairs in one request. At raised IRQL the pairs are copied, so
// the caller may reuse its array as soon as the call returns.
NTSTATUS WriteRegisterBlock(CameraContext* context, const UCHAR* pairs, ULONG count);
