// PnP and power requests that reach a class device object. The port starts and removes devices
// itself, so every PnP request goes to the minidriver as SRB_UNKNOWN_DEVICE_COMMAND; what the
// minidriver does not implement goes on down the stack unchanged. A device power request becomes
// SRB_CHANGE_POWER_STATE before it goes down.

#include "platform/kernel/fault.h"
#include "platform/streamclass/class_device.h"
#include "platform/streamclass/dispatch.h"

namespace streamclass::detail {

namespace {

NTSTATUS CompleteIrp(IRP* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS PassDown(PortDevice& device, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IofCallDriver(device.LowerDevice(), irp);
}

}  // namespace

NTSTATUS ClassDispatchPnp(DEVICE_OBJECT* deviceObject, IRP* irp) {
    PortDevice* device = FromClassDevice(deviceObject);
    if (device == nullptr) {
        kernel::ReportFault(
            "stream class: PnP request for a device object the port did not create");
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    const NTSTATUS status = device->SendUnknownCommand(irp);
    if (status == STATUS_NOT_IMPLEMENTED || status == STATUS_NOT_SUPPORTED) {
        return PassDown(*device, irp);
    }
    return CompleteIrp(irp, status);
}

NTSTATUS ClassDispatchPower(DEVICE_OBJECT* deviceObject, IRP* irp) {
    PortDevice* device = FromClassDevice(deviceObject);
    if (device == nullptr) {
        kernel::ReportFault(
            "stream class: power request for a device object the port did not create");
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER &&
        stack->Parameters.Power.Type == DevicePowerState) {
        const NTSTATUS status = device->ChangePowerState(stack->Parameters.Power.State.DeviceState);
        if (!NT_SUCCESS(status)) {
            return CompleteIrp(irp, status);
        }
    }
    return PassDown(*device, irp);
}

}  // namespace streamclass::detail
