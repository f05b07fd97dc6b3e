// Synchronous URB submission: every USB request of the driver except the isochronous transfers.
#pragma once

#include "driver/framework/framework_device.h"

// How long a synchronous URB may take before it is cancelled: 5 seconds in 100-ns units.
constexpr LONGLONG kUrbTimeout = 50000000;

// Sends `urb` to the bus device and waits for it, one URB at a time per device (urbLock).
// STATUS_DEVICE_DATA_ERROR without sending anything while the device state is 0; STATUS_IO_TIMEOUT
// (after cancelling and reclaiming the IRP) when the device does not answer in time. The URB's own
// status is left for the caller.
NTSTATUS SubmitUrb(FrameworkDevice* device, URB* urb);

// Waits for `done`, the event the completion of `irp` sets, at most `timeout` (100-ns units).
// False when the time ran out: the IRP has then been cancelled and is back, so that the caller
// may free it and whatever on its stack the IRP pointed into.
bool WaitForIrpOrCancel(IRP* irp, KEVENT* done, LONGLONG timeout);
