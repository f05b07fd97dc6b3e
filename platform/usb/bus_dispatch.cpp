// The requests the bus driver receives: internal device control (URBs, port status, port
// enable), Plug and Play and power.
#include "platform/kernel/fault.h"
#include "platform/usb/bus_core.h"

namespace usb::detail {
namespace {

// A device object with no extension, or with one lacking kPdoSignature, reports a fault and yields
// nullptr, so callers fail the IRP instead of aborting.
PdoExtension* ExtensionOf(DEVICE_OBJECT* deviceObject) {
    auto* extension = static_cast<PdoExtension*>(deviceObject->DeviceExtension);
    if (extension == nullptr || extension->signature != kPdoSignature) {
        kernel::ReportFault("usbhub: request for a device object that is not one of its ports");
        return nullptr;
    }
    return extension;
}

// This completes with no data transferred and returns the same status, so a dispatch routine's
// return value matches the IRP's.
NTSTATUS CompleteNow(IRP* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

}  // namespace

NTSTATUS BusCore::DispatchInternalDeviceControl(DEVICE_OBJECT* deviceObject, IRP* irp) {
    PdoExtension* extension = ExtensionOf(deviceObject);
    if (extension == nullptr) {
        return CompleteNow(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    return extension->bus->InternalDeviceControl(*extension->port, irp);
}

NTSTATUS BusCore::DispatchPnp(DEVICE_OBJECT* /*deviceObject*/, IRP* irp) {
    // The bus handles no Plug and Play request itself; each ends with the status it carries.
    return CompleteNow(irp, irp->IoStatus.Status);
}

// Only device set-power requests are recorded, and under the bus mutex because
// LastDevicePowerState reads the field. Every power IRP succeeds, including one for an
// unrecognised object.
NTSTATUS BusCore::DispatchPower(DEVICE_OBJECT* deviceObject, IRP* irp) {
    PdoExtension* extension = ExtensionOf(deviceObject);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (extension != nullptr && stack->MinorFunction == IRP_MN_SET_POWER &&
        stack->Parameters.Power.Type == DevicePowerState) {
        std::lock_guard lock(extension->bus->mutex_);
        extension->port->lastPowerState = stack->Parameters.Power.State.DeviceState;
    }
    return CompleteNow(irp, STATUS_SUCCESS);
}

// The connected flag is read under the lock. A detached port fails every code with
// device-not-connected, and when the request is a URB submission the URB's own status becomes
// device-gone too.
NTSTATUS BusCore::InternalDeviceControl(Port& port, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    PVOID argument = stack->Parameters.Others.Argument1;

    std::unique_lock lock(mutex_);
    if (!port.connected) {
        lock.unlock();
        URB* urb = code == IOCTL_INTERNAL_USB_SUBMIT_URB ? static_cast<URB*>(argument) : nullptr;
        Complete({irp, urb, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE});
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    switch (code) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB:
            // The lock is dropped before SubmitUrb because every submission path locks mutex_
            // itself, and std::mutex is not recursive.
            lock.unlock();
            return SubmitUrb(port, irp, static_cast<URB*>(argument));
        case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
            if (argument == nullptr) {
                lock.unlock();
                return CompleteNow(irp, STATUS_INVALID_PARAMETER);
            }
            *static_cast<ULONG*>(argument) =
                (port.enabled ? USBD_PORT_ENABLED : 0) | (port.connected ? USBD_PORT_CONNECTED : 0);
            lock.unlock();
            return CompleteNow(irp, STATUS_SUCCESS);
        }
        case IOCTL_INTERNAL_USB_ENABLE_PORT:
            port.enabled = true;
            lock.unlock();
            return CompleteNow(irp, STATUS_SUCCESS);
        default:
            lock.unlock();
            return CompleteNow(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// Isochronous transfers go to the frame scheduler; every other function goes to the control path,
// which answers unknown functions with an invalid-function status.
NTSTATUS BusCore::SubmitUrb(Port& port, IRP* irp, URB* urb) {
    if (urb == nullptr) {
        return CompleteNow(irp, STATUS_INVALID_PARAMETER);
    }
    if (urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER) {
        return SubmitIsochronous(port, irp, urb);
    }
    return SubmitControl(port, irp, urb);
}

// The IRP is marked pending before it is tracked, because once held the bus thread or the cancel
// routine may complete it at any moment. This path therefore always returns STATUS_PENDING.
NTSTATUS BusCore::SubmitIsochronous(Port& port, IRP* irp, URB* urb) {
    IoMarkIrpPending(irp);
    bool held = false;
    {
        std::lock_guard lock(mutex_);
        urb->UrbHeader.Status = USBD_STATUS_PENDING;
        Pending entry = Held(irp, port, urb, Pending::State::Isochronous);
        const USBD_STATUS scheduled = ScheduleIsoTransfer(port, urb->UrbIsochronousTransfer,
                                                          CurrentFrameLocked(), entry.schedule);
        // This counter is what BadStartFrames reports.
        if (scheduled == USBD_STATUS_BAD_START_FRAME) {
            ++badStartFrames_;
        }
        if (!USBD_SUCCESS(scheduled)) {
            // A refused transfer still completes from the bus thread, like every other one.
            entry.state = Pending::State::Ready;
            entry.status = NtStatusFromUsbd(scheduled);
            entry.usbdStatus = scheduled;
        }
        // A false result means IoCancelIrp had already run. The IRP is then not held, and it is
        // completed as cancelled here, outside the lock.
        held = Track(entry);
    }
    if (held) {
        wake_.notify_all();
    } else {
        Complete({irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED});
    }
    return STATUS_PENDING;
}

// In asynchronous mode the request is queued for the bus thread. Otherwise it is processed inline
// under the lock and, if answered, completed on the caller's thread with its real status returned.
NTSTATUS BusCore::SubmitControl(Port& port, IRP* irp, URB* urb) {
    std::unique_lock lock(mutex_);
    urb->UrbHeader.Status = USBD_STATUS_PENDING;
    if (completion_ == ControlCompletion::Asynchronous) {
        IoMarkIrpPending(irp);
        const bool held = Track(Held(irp, port, urb, Pending::State::Queued));
        lock.unlock();
        if (held) {
            wake_.notify_all();
        } else {
            Complete({irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED});
        }
        return STATUS_PENDING;
    }

    std::vector<Finished> finished;
    const UrbOutcome outcome = ProcessControlUrb(port, *urb, finished);
    // An unanswered request stays held until IoCancelIrp or removal ends it, while IRPs that
    // processing ended on the way are still completed now.
    if (!outcome.answered) {
        IoMarkIrpPending(irp);
        const bool held = Track(Held(irp, port, urb, Pending::State::Unanswered));
        lock.unlock();
        if (!held) {
            finished.push_back({irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED});
        }
        for (const Finished& other : finished) {
            Complete(other);
        }
        return STATUS_PENDING;
    }
    lock.unlock();
    // IRPs the request ended on the way come first in `finished`, and this request's own IRP is
    // completed last.
    const NTSTATUS status = NtStatusFromUsbd(outcome.usbdStatus);
    finished.push_back({irp, urb, status, outcome.usbdStatus});
    for (const Finished& done : finished) {
        Complete(done);
    }
    return status;
}

// Runs with mutex_ held. The result either carries an answered status or marks the request
// unanswered for the caller to hold.
UrbOutcome BusCore::ProcessControlUrb(Port& port, URB& urb, std::vector<Finished>& finished) {
    const USHORT function = urb.UrbHeader.Function;
    switch (function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
            return GetDescriptorFromDevice(port, urb.UrbControlDescriptorRequest);
        case URB_FUNCTION_SELECT_CONFIGURATION:
        case URB_FUNCTION_SELECT_INTERFACE: {
            const UrbOutcome outcome = function == URB_FUNCTION_SELECT_CONFIGURATION
                                           ? SelectConfiguration(port, urb)
                                           : SelectInterface(port, urb.UrbSelectInterface);
            // Closing a pipe ends the transfers still waiting on it.
            EndPending(
                port,
                [](const Pending& entry) {
                    // This picks isochronous transfers whose pipe is now closed or was reopened
                    // with a new generation, so a transfer scheduled on the old selection never
                    // runs on the new one.
                    return entry.state == Pending::State::Isochronous &&
                           (!entry.schedule.pipe->open ||
                            entry.schedule.generation != entry.schedule.pipe->generation);
                },
                STATUS_CANCELLED, USBD_STATUS_CANCELED, finished);
            return outcome;
        }
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
            // The three vendor function codes are consecutive, so device, interface and endpoint
            // become 0, 1 and 2.
            return VendorRequest(port, urb.UrbControlVendorClassRequest,
                                 static_cast<UCHAR>(function - URB_FUNCTION_VENDOR_DEVICE));
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_RESET_PIPE: {
            // The length is checked before PipeHandle is read, so a URB shorter than a pipe
            // request never has that field touched. An unknown or closed handle gives
            // invalid-parameter.
            PipeState* pipe = urb.UrbHeader.Length >= sizeof(_URB_PIPE_REQUEST)
                                  ? port.FindOpenPipe(urb.UrbPipeRequest.PipeHandle)
                                  : nullptr;
            if (pipe == nullptr) {
                return UrbOutcome::Finished(USBD_STATUS_INVALID_PARAMETER);
            }
            // Resetting a pipe succeeds without touching held transfers; aborting ends only the
            // isochronous transfers held on that pipe.
            if (function == URB_FUNCTION_ABORT_PIPE) {
                EndPending(
                    port,
                    [pipe](const Pending& entry) {
                        return entry.state == Pending::State::Isochronous &&
                               entry.schedule.pipe == pipe;
                    },
                    STATUS_CANCELLED, USBD_STATUS_CANCELED, finished);
            }
            return UrbOutcome::Finished(USBD_STATUS_SUCCESS);
        }
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
            if (urb.UrbHeader.Length < sizeof(_URB_GET_CURRENT_FRAME_NUMBER)) {
                return UrbOutcome::Finished(USBD_STATUS_INVALID_PARAMETER);
            }
            // Reports the low 32 bits of the same counter the isochronous scheduler uses.
            urb.UrbGetCurrentFrameNumber.FrameNumber = static_cast<ULONG>(CurrentFrameLocked());
            return UrbOutcome::Finished(USBD_STATUS_SUCCESS);
        default:
            return UrbOutcome::Finished(USBD_STATUS_INVALID_URB_FUNCTION);
    }
}

}  // namespace usb::detail
