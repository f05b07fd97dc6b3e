/*
 * Sends URBs synchronously. SubmitUrb builds a fresh IRP for each request under urbLock, and the
 * completion routine signals an event on the caller's stack while keeping the IRP.
 * WaitForIrpOrCancel bounds the wait, cancels the IRP on timeout and then waits without limit, so
 * neither the IRP nor the event is still in use when the call returns.
 */
#include "driver/framework/submit_urb.h"

namespace {

NTSTATUS SignalUrbDone(DEVICE_OBJECT* /*deviceObject*/, IRP* /*irp*/, PVOID context) {
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;  // the IRP is ours: SubmitUrb frees it
}

}  // namespace

bool WaitForIrpOrCancel(IRP* irp, KEVENT* done, LONGLONG timeout) {
    LARGE_INTEGER wait;
    wait.QuadPart = -timeout;
    if (KeWaitForSingleObject(done, Executive, KernelMode, FALSE, &wait) != STATUS_TIMEOUT) {
        return true;
    }
    IoCancelIrp(irp);
    // This wait has no limit because the event lives on the caller's stack; returning before the
    // completion routine ran would leave the routine signalling freed stack.
    KeWaitForSingleObject(done, Executive, KernelMode, FALSE, nullptr);
    return false;
}

NTSTATUS SubmitUrb(FrameworkDevice* device, URB* urb) {
    AcquireLock(&device->urbLock);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IRP* irp = IoAllocateIrp(device->busDevice->StackSize, FALSE);
    if (irp == nullptr) {
        ReleaseLock(&device->urbLock);
        return STATUS_UNSUCCESSFUL;
    }
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, SignalUrbDone, &done, TRUE, TRUE, TRUE);

    NTSTATUS status;
    // The IRP is already allocated at this point; in this case it is freed below without ever
    // being sent.
    if (DeviceState(device) == kDeviceNotUsable) {
        status = STATUS_DEVICE_DATA_ERROR;
    } else {
        status = IofCallDriver(device->busDevice, irp);
        if (status == STATUS_PENDING && !WaitForIrpOrCancel(irp, &done, kUrbTimeout)) {
            status = STATUS_IO_TIMEOUT;
        } else {
            // This branch is also taken when IofCallDriver returns a final status at once, since
            // the completion routine has then already run and filled IoStatus.
            status = irp->IoStatus.Status;
        }
    }
    IoFreeIrp(irp);
    ReleaseLock(&device->urbLock);
    return status;
}
