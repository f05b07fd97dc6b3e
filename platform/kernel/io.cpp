/*
 * Emulates the I/O manager with plain heap objects: a driver object heads a singly linked list of
 * its devices, devices stack through AttachedDevice and LowerDevice, and each IRP carries its
 * stack locations right after the IRP header in one pool allocation. A request goes down through
 * IofCallDriver, which steps the current location one slot toward the base, and back up through
 * IofCompleteRequest, which steps it toward the top and runs each location's completion routine.
 * One shared IoState, guarded by its mutex, records live IRPs, per-driver extensions and the
 * cancel spin lock. Rule breaks go to kernel::ReportFault, and each such path still returns in
 * case a handler lets it.
 */
#include "platform/kernel/io.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/kernel/device_interface_internal.h"
#include "platform/kernel/fault.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl.h"

namespace {

// IRP flag of the builders: the I/O manager completes and frees such an IRP itself.
constexpr ULONG kIrpBuiltForCaller = 0x80000000;

// Process-wide I/O bookkeeping; the mutex guards both containers and also the NextDevice and
// AttachedDevice links that device creation, deletion, attach and detach rewrite.
struct IoState {
    std::mutex mutex;
    // Every IRP handed out by IoAllocateIrp and not yet freed; IoFreeIrp requires membership, so a
    // second free is caught before it reaches ExFreePool.
    std::set<IRP*> allocatedIrps;
    // Keyed by the pair (driver, client identification address); each value is a zeroed pool
    // block, freed together with its driver object.
    std::map<std::pair<DRIVER_OBJECT*, PVOID>, PVOID> driverExtensions;
    KSPIN_LOCK cancelLock = 0;
};

IoState& State() {
    // Allocated once and never deleted, so it stays usable from destructors that run during static
    // teardown.
    static IoState* state = new IoState;
    return *state;
}

// Stack locations sit right after the IRP in the same allocation, so irp + 1 addresses location 0,
// the one the lowest driver uses.
IO_STACK_LOCATION* StackBase(IRP* irp) {
    return reinterpret_cast<IO_STACK_LOCATION*>(irp + 1);
}

// Default dispatch for every major function: it fails the request and completes it here, so an
// unhandled IRP still travels back up through the completion routines.
NTSTATUS InvalidRequest(DEVICE_OBJECT* /*deviceObject*/, IRP* irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Follows AttachedDevice upward to the device with nothing on top of it, which is where a new
// request or attachment enters the stack.
DEVICE_OBJECT* TopOfStack(DEVICE_OBJECT* device) {
    while (device->AttachedDevice != nullptr) {
        device = device->AttachedDevice;
    }
    return device;
}

}  // namespace

// ---- driver objects
// -----------------------------------------------------------------------------------

DRIVER_OBJECT* IoCreateDriverObject(const char* name) {
    auto* driver = new DRIVER_OBJECT{};
    driver->Type = 4;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = new DRIVER_EXTENSION{driver, nullptr};
    // The name is widened to UTF-16 into a terminated buffer owned by the driver object; a null
    // name becomes an empty one, and IoDeleteDriverObject frees the buffer.
    const std::u16string wide = kernel::ToUtf16(name != nullptr ? name : "");
    auto* buffer = new WCHAR[wide.size() + 1];
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    RtlInitUnicodeString(&driver->DriverName, buffer);
    for (auto& dispatch : driver->MajorFunction) {
        dispatch = InvalidRequest;
    }
    return driver;
}

void IoDeleteDriverObject(DRIVER_OBJECT* driverObject) {
    if (driverObject == nullptr) {
        return;
    }
    // Only reports; when a fault handler returns, deletion continues.
    if (driverObject->DeviceObject != nullptr) {
        kernel::ReportFault("driver object deleted while it still has device objects");
    }
    IoState& state = State();
    {
        std::lock_guard lock(state.mutex);
        // Frees every extension this driver allocated under any client address; erase returns the
        // next iterator so the walk goes on.
        for (auto it = state.driverExtensions.begin(); it != state.driverExtensions.end();) {
            if (it->first.first == driverObject) {
                ExFreePool(it->second);
                it = state.driverExtensions.erase(it);
            } else {
                ++it;
            }
        }
    }
    delete[] driverObject->DriverName.Buffer;
    delete driverObject->DriverExtension;
    delete driverObject;
}

NTSTATUS IoAllocateDriverObjectExtension(DRIVER_OBJECT* driverObject,
                                         PVOID clientIdentificationAddress,
                                         ULONG driverObjectExtensionSize,
                                         PVOID* driverObjectExtension) {
    *driverObjectExtension = nullptr;
    IoState& state = State();
    std::lock_guard lock(state.mutex);
    auto key = std::make_pair(driverObject, clientIdentificationAddress);
    // A second allocation for the same driver and address fails with the output left nullptr, and
    // the first extension stays in place.
    if (state.driverExtensions.contains(key)) {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    PVOID extension = ExAllocatePool(NonPagedPool, driverObjectExtensionSize);
    if (extension == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(extension, 0, driverObjectExtensionSize);
    state.driverExtensions.emplace(key, extension);
    *driverObjectExtension = extension;
    return STATUS_SUCCESS;
}

PVOID IoGetDriverObjectExtension(DRIVER_OBJECT* driverObject, PVOID clientIdentificationAddress) {
    IoState& state = State();
    std::lock_guard lock(state.mutex);
    auto it =
        state.driverExtensions.find(std::make_pair(driverObject, clientIdentificationAddress));
    return it == state.driverExtensions.end() ? nullptr : it->second;
}

// ---- device objects
// -----------------------------------------------------------------------------------

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driverObject, ULONG deviceExtensionSize,
                        UNICODE_STRING* /*deviceName*/, ULONG deviceType,
                        ULONG deviceCharacteristics, BOOLEAN /*exclusive*/,
                        DEVICE_OBJECT** deviceObject) {
    *deviceObject = nullptr;
    PVOID extension = nullptr;
    // A size of zero gives a device with no extension, and DeviceExtension stays nullptr.
    if (deviceExtensionSize != 0) {
        extension = ExAllocatePool(NonPagedPool, deviceExtensionSize);
        if (extension == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memset(extension, 0, deviceExtensionSize);
    }
    auto* device = new DEVICE_OBJECT{};
    device->Type = 3;
    device->Size = sizeof(DEVICE_OBJECT);
    device->DriverObject = driverObject;
    device->Flags = DO_DEVICE_INITIALIZING;
    device->Characteristics = deviceCharacteristics;
    device->DeviceExtension = extension;
    device->DeviceType = deviceType;
    device->StackSize = 1;
    {
        std::lock_guard lock(State().mutex);
        // New devices go to the head of the driver's list, so DeviceObject is the most recently
        // created device still present.
        device->NextDevice = driverObject->DeviceObject;
        driverObject->DeviceObject = device;
    }
    *deviceObject = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* deviceObject) {
    if (deviceObject->AttachedDevice != nullptr) {
        kernel::ReportFault("IoDeleteDevice of a device that still has a device attached to it");
    }
    {
        std::lock_guard lock(State().mutex);
        // Walking the pointer-to-pointer chain makes unlinking the head and unlinking a middle
        // device the same assignment; a device not on the list leaves it unchanged.
        DEVICE_OBJECT** link = &deviceObject->DriverObject->DeviceObject;
        while (*link != nullptr && *link != deviceObject) {
            link = &(*link)->NextDevice;
        }
        if (*link == deviceObject) {
            *link = deviceObject->NextDevice;
        }
    }
    // Device interfaces are removed only for devices that carry a DeviceNode.
    if (deviceObject->DeviceNode != nullptr) {
        kernel::DeleteDeviceInterfacesOf(deviceObject);
    }
    if (deviceObject->DeviceExtension != nullptr) {
        ExFreePool(deviceObject->DeviceExtension);
    }
    delete deviceObject;
}

DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
    std::lock_guard lock(State().mutex);
    // Attaching to any device of a stack lands on its current top, so a second filter goes above
    // the first.
    DEVICE_OBJECT* top = TopOfStack(target);
    top->AttachedDevice = source;
    source->LowerDevice = top;
    // Example: a target of StackSize 1 with a filter of StackSize 2 already on it gives top = the
    // filter and source StackSize 3, one location per device down to the bottom.
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

void IoDetachDevice(DEVICE_OBJECT* targetDevice) {
    std::lock_guard lock(State().mutex);
    // Clears both ends of the link to the device above; the StackSize of either device is left as
    // it was.
    if (targetDevice->AttachedDevice != nullptr) {
        targetDevice->AttachedDevice->LowerDevice = nullptr;
        targetDevice->AttachedDevice = nullptr;
    }
}

// ---- IRPs
// ---------------------------------------------------------------------------------------------

USHORT IoSizeOfIrp(CCHAR stackSize) {
    // Example: stackSize 3 gives sizeof(IRP) plus three IO_STACK_LOCATION sizes; the total is
    // narrowed to USHORT.
    return static_cast<USHORT>(sizeof(IRP) +
                               static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION));
}

IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN /*chargeQuota*/) {
    // A size below 1 leaves no location for IofCallDriver to use; when a handler returns, the
    // caller gets nullptr, the same as running out of pool.
    if (stackSize < 1) {
        kernel::ReportFault("IoAllocateIrp with a stack size below 1");
        return nullptr;
    }
    const USHORT size = IoSizeOfIrp(stackSize);
    auto* irp = static_cast<IRP*>(ExAllocatePool(NonPagedPool, size));
    if (irp == nullptr) {
        return nullptr;
    }
    IoInitializeIrp(irp, size, stackSize);
    std::lock_guard lock(State().mutex);
    // Registered after initialization; this set is what IoFreeIrp checks and OutstandingIrps
    // counts.
    State().allocatedIrps.insert(irp);
    return irp;
}

void IoInitializeIrp(IRP* irp, USHORT packetSize, CCHAR stackSize) {
    // The whole packet, stack locations included, is zeroed, so Flags, Cancel, CancelRoutine and
    // every completion routine start cleared.
    std::memset(static_cast<void*>(irp), 0, packetSize);
    irp->Type = 6;
    irp->Size = packetSize;
    irp->StackCount = stackSize;
    // Example: stackSize 2 puts CurrentLocation at 3 and the pointer one past location 1, so
    // IoGetNextIrpStackLocation yields location 1 for the top driver and each IofCallDriver moves
    // one slot down.
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = StackBase(irp) + stackSize;
}

void IoFreeIrp(IRP* irp) {
    {
        std::lock_guard lock(State().mutex);
        // An IRP absent from the set, whether freed before or never allocated here, is reported
        // and not passed to ExFreePool.
        if (State().allocatedIrps.erase(irp) == 0) {
            kernel::ReportFault(
                "IoFreeIrp of an IRP that IoAllocateIrp did not hand out (freed twice?)");
            return;
        }
    }
    ExFreePool(irp);
}

void IoReuseIrp(IRP* irp, NTSTATUS status) {
    // Size and stack count are saved first because IoInitializeIrp zeroes them along with
    // everything else, including the builder flag and any cancel routine.
    const CCHAR stackSize = irp->StackCount;
    const USHORT size = irp->Size;
    IoInitializeIrp(irp, size, stackSize);
    irp->IoStatus.Status = status;
}

void IoSkipCurrentIrpStackLocation(IRP* irp) {
    // Moving back up one slot makes the next IofCallDriver land on this same location, so the
    // lower driver sees the current parameters and this driver gets no completion call.
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
}

void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
    IO_STACK_LOCATION* current = IoGetCurrentIrpStackLocation(irp);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    *next = *current;
    // Completion runs the routine stored in each location, so copying the upper driver's routine
    // here would run it a second time at this level.
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}

void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError,
                            BOOLEAN invokeOnCancel) {
    // The routine goes on the next location, the one the lower driver will use, so it runs when
    // completion passes from that driver up to this one.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (invokeOnSuccess != 0) {
        next->Control |= SL_INVOKE_ON_SUCCESS;
    }
    if (invokeOnError != 0) {
        next->Control |= SL_INVOKE_ON_ERROR;
    }
    if (invokeOnCancel != 0) {
        next->Control |= SL_INVOKE_ON_CANCEL;
    }
}

void IoMarkIrpPending(IRP* irp) {
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}

NTSTATUS IofCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp) {
    // At CurrentLocation 1 the IRP is already at location 0, and another step would leave the
    // allocation.
    if (irp->CurrentLocation <= 1) {
        kernel::ReportFault(
            "IofCallDriver: the IRP has no stack location left (stack size too small)");
        return STATUS_INVALID_PARAMETER;
    }
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    IO_STACK_LOCATION* stack = irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = deviceObject;
    // The dispatch is chosen by the major function of the location just entered, through the
    // driver that owns the target device.
    return deviceObject->DriverObject->MajorFunction[stack->MajorFunction](deviceObject, irp);
}

void IofCompleteRequest(IRP* irp, KPRIORITY /*priorityBoost*/) {
    // CurrentLocation above StackCount + 1 means completion has already stepped past the top of
    // the stack.
    if (irp->CurrentLocation > irp->StackCount + 1) {
        kernel::ReportFault("IRP completed twice");
        return;
    }
    if (irp->IoStatus.Status == STATUS_PENDING) {
        kernel::ReportFault("IRP completed with STATUS_PENDING");
    }
    // Example: StackCount 2, sent to A and then B, leaves CurrentLocation at 1; B's completion
    // finishes location 0 and runs A's routine with upper = A's device, then finishes location 1
    // with upper = nullptr, and the loop stops at 3.
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* finished = irp->Tail.Overlay.CurrentStackLocation;
        const PIO_COMPLETION_ROUTINE routine = finished->CompletionRoutine;
        const PVOID context = finished->Context;
        const UCHAR control = finished->Control;
        irp->PendingReturned = (control & SL_PENDING_RETURNED) != 0 ? TRUE : FALSE;
        // Cleared so that a later IofCallDriver reusing this location starts without a stale
        // routine or pending bit.
        finished->CompletionRoutine = nullptr;
        finished->Control = 0;
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        // The routine receives the device of the location above, the driver that set it; above the
        // top location there is none.
        DEVICE_OBJECT* upper = irp->CurrentLocation <= irp->StackCount
                                   ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                   : nullptr;
        const NTSTATUS status = irp->IoStatus.Status;
        // Cancel is read atomically because IoCancelIrp may set it from another thread while
        // completion runs.
        const bool invoke =
            routine != nullptr && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS) != 0) ||
                                   (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR) != 0) ||
                                   (std::atomic_ref<BOOLEAN>(irp->Cancel).load() != 0 &&
                                    (control & SL_INVOKE_ON_CANCEL) != 0));
        if (invoke) {
            if (routine(upper, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) {
                return;  // the routine's owner takes the IRP back
            }
        } else if (irp->PendingReturned != 0 && irp->CurrentLocation <= irp->StackCount) {
            IoMarkIrpPending(irp);
        }
    }
    // Only builder IRPs may run past the top; an IRP from IoAllocateIrp has to be taken back by a
    // completion routine returning STATUS_MORE_PROCESSING_REQUIRED, as PowerRequestDone does.
    if ((irp->Flags & kIrpBuiltForCaller) == 0) {
        kernel::ReportFault(
            "IRP completed past its originator: completed twice, or allocated without a "
            "completion routine that claims it");
        return;
    }
    if (irp->UserIosb != nullptr) {
        *irp->UserIosb = irp->IoStatus;
    }
    // The event is read before IoFreeIrp releases the IRP and set only afterwards, so a waiter it
    // wakes finds the status block already filled.
    KEVENT* event = irp->UserEvent;
    IoFreeIrp(irp);
    if (event != nullptr) {
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    }
}

BOOLEAN IoCancelIrp(IRP* irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Read without the lock by a driver that has just set its cancel routine: set before the
    // routine is taken, both sequentially consistent, so one of the two sides sees the other.
    std::atomic_ref<BOOLEAN>(irp->Cancel).store(TRUE);
    // Exchanging in nullptr means only one side gets the routine: this call, or a driver that
    // clears it with IoSetCancelRoutine first.
    const PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    irp->CancelIrql = irql;
    // An IRP not yet passed to any driver has no current location, so its routine gets nullptr as
    // the device.
    DEVICE_OBJECT* device = irp->CurrentLocation <= irp->StackCount
                                ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                : nullptr;
    routine(device, irp);  // releases the cancel spin lock
    return TRUE;
}

PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL cancelRoutine) {
    // The atomic exchange returns the previous routine; a driver that gets nullptr back when
    // clearing it learns IoCancelIrp has already taken it.
    return std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(cancelRoutine);
}

void IoAcquireCancelSpinLock(KIRQL* irql) {
    KeAcquireSpinLock(&State().cancelLock, irql);
}

void IoReleaseCancelSpinLock(KIRQL irql) {
    KeReleaseSpinLock(&State().cancelLock, irql);
}

namespace {

// An IRP the I/O manager completes for its caller: the status goes to `ioStatusBlock`, `event` is
// signalled and the IRP freed when it reaches the top of its stack.
IRP* AllocateCallerIrp(DEVICE_OBJECT* deviceObject, PVOID systemBuffer, PVOID userBuffer,
                       KEVENT* event, IO_STATUS_BLOCK* ioStatusBlock) {
    // Sized from the target device's StackSize, giving one location for each device from it down
    // to the bottom of its stack.
    IRP* irp = IoAllocateIrp(deviceObject->StackSize, FALSE);
    if (irp == nullptr) {
        return nullptr;
    }
    // The flag lets IofCompleteRequest free this IRP itself at the top instead of reporting a
    // fault.
    irp->Flags |= kIrpBuiltForCaller;
    irp->UserBuffer = userBuffer;
    irp->AssociatedIrp.SystemBuffer = systemBuffer;
    irp->UserEvent = event;
    irp->UserIosb = ioStatusBlock;
    return irp;
}

}  // namespace

IRP* IoBuildSynchronousFsdRequest(ULONG majorFunction, DEVICE_OBJECT* deviceObject, PVOID buffer,
                                  ULONG length, LARGE_INTEGER* startingOffset, KEVENT* event,
                                  IO_STATUS_BLOCK* ioStatusBlock) {
    IRP* irp = AllocateCallerIrp(deviceObject, buffer, buffer, event, ioStatusBlock);
    if (irp == nullptr) {
        return nullptr;
    }
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = static_cast<UCHAR>(majorFunction);
    // Length and offset go through Parameters.Read for writes too, and a null offset means 0; any
    // other major function gets only its major code.
    if (majorFunction == IRP_MJ_READ || majorFunction == IRP_MJ_WRITE) {
        next->Parameters.Read.Length = length;
        next->Parameters.Read.ByteOffset.QuadPart =
            startingOffset != nullptr ? startingOffset->QuadPart : 0;
    }
    return irp;
}

IRP* IoBuildDeviceIoControlRequest(ULONG ioControlCode, DEVICE_OBJECT* deviceObject,
                                   PVOID inputBuffer, ULONG inputBufferLength, PVOID outputBuffer,
                                   ULONG outputBufferLength, BOOLEAN internalDeviceIoControl,
                                   KEVENT* event, IO_STATUS_BLOCK* ioStatusBlock) {
    // The input buffer becomes both SystemBuffer and Type3InputBuffer, and the output buffer
    // becomes UserBuffer.
    IRP* irp = AllocateCallerIrp(deviceObject, inputBuffer, outputBuffer, event, ioStatusBlock);
    if (irp == nullptr) {
        return nullptr;
    }
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction =
        internalDeviceIoControl != 0 ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
    return irp;
}

// ---- power requests
// -----------------------------------------------------------------------------------

namespace {

// Everything the requester's callback needs, allocated per request and deleted in
// PowerRequestDone.
struct PowerRequest {
    DEVICE_OBJECT* device;
    UCHAR minorFunction;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE completion;
    PVOID context;
};

// Runs at the power manager's own location: reports the final status to the requester, then frees
// the request and the IRP, and STATUS_MORE_PROCESSING_REQUIRED keeps IofCompleteRequest from
// touching the freed IRP.
NTSTATUS PowerRequestDone(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, PVOID context) {
    auto* request = static_cast<PowerRequest*>(context);
    if (request->completion != nullptr) {
        request->completion(request->device, request->minorFunction, request->state,
                            request->context, &irp->IoStatus);
    }
    delete request;
    IoFreeIrp(irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completionFunction, PVOID context,
                           IRP** irpOut) {
    DEVICE_OBJECT* top = TopOfStack(deviceObject);
    // Example: a top StackSize of 2 gives a 3-location IRP; the steps below move CurrentLocation
    // from 4 to 3, and IofCallDriver takes it to 2 for the top driver.
    IRP* irp = IoAllocateIrp(static_cast<CCHAR>(top->StackSize + 1), FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A driver that completes the IRP without setting a status leaves STATUS_NOT_SUPPORTED as the
    // result.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    // The extra location is the power manager's own: its completion routine runs there.
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    // With the power manager's location current, the routine lands on the location the top driver
    // uses, and all three invoke bits make it run on every outcome.
    IoSetCompletionRoutine(
        irp, PowerRequestDone,
        new PowerRequest{deviceObject, minorFunction, powerState, completionFunction, context},
        TRUE, TRUE, TRUE);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = minorFunction;
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State = powerState;
    if (irpOut != nullptr) {
        *irpOut = irp;
    }
    IofCallDriver(top, irp);
    // STATUS_PENDING once the IRP has been sent, whatever the drivers returned; the result reaches
    // the requester only through completionFunction.
    return STATUS_PENDING;
}

namespace kernel {

ULONG OutstandingIrps() {
    // Counts IRPs from IoAllocateIrp, builder and power IRPs included, until IoFreeIrp; IRPs
    // initialized in caller memory are not counted.
    std::lock_guard lock(State().mutex);
    return static_cast<ULONG>(State().allocatedIrps.size());
}

}  // namespace kernel
