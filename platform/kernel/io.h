// The I/O manager: driver and device objects, IRPs with their stack locations, completion
// routines, cancellation, and the IRP builders the package uses.
#pragma once

#include <string>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

// Major functions.
constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// Minor functions used with IRP_MJ_PNP and IRP_MJ_POWER.
constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_QUERY_INTERFACE = 0x08;
constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
constexpr UCHAR IRP_MN_SET_POWER = 0x02;

// Device object flags.
constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_DIRECT_IO = 0x00000010;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
constexpr ULONG DO_POWER_PAGABLE = 0x00002000;

constexpr ULONG FILE_DEVICE_UNKNOWN = 0x00000022;
constexpr ULONG FILE_DEVICE_KS = 0x0000002F;
constexpr ULONG FILE_DEVICE_USB = FILE_DEVICE_UNKNOWN;

// Stack location control bits.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

constexpr KPRIORITY IO_NO_INCREMENT = 0;

struct IRP;
struct DEVICE_OBJECT;
struct DRIVER_OBJECT;

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp);
using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT* deviceObject, IRP* irp);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driverObject);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(DRIVER_OBJECT* driverObject,
                                        DEVICE_OBJECT* physicalDeviceObject);

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};

// The standard header at the start of every queried interface.
using PINTERFACE_REFERENCE = void (*)(PVOID context);
using PINTERFACE_DEREFERENCE = void (*)(PVOID context);
struct INTERFACE {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
};
static_assert(sizeof(INTERFACE) == 32);

enum DEVICE_POWER_STATE : ULONG {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5,
};
enum SYSTEM_POWER_STATE : ULONG { PowerSystemUnspecified = 0, PowerSystemWorking = 1 };
union POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};
enum POWER_STATE_TYPE : ULONG { SystemPowerState = 0, DevicePowerState = 1 };

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            const GUID* InterfaceType;
            USHORT Size;
            USHORT Version;
            INTERFACE* Interface;
            PVOID InterfaceSpecificData;
        } QueryInterface;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            ULONG ShutdownType;
        } Power;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    DEVICE_OBJECT* DeviceObject;
    PVOID FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};

struct IRP {
    SHORT Type;
    USHORT Size;  // bytes of the IRP with its stack locations
    ULONG Flags;  // kernel bookkeeping (how it was allocated)
    PVOID MdlAddress;
    union {
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CCHAR StackCount;
    CCHAR CurrentLocation;  // StackCount + 1 before the first IoCallDriver, 1 at the lowest driver
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    IO_STATUS_BLOCK* UserIosb;
    KEVENT* UserEvent;
    PDRIVER_CANCEL CancelRoutine;
    PVOID UserBuffer;
    struct {
        struct {
            LIST_ENTRY ListEntry;  // free for the driver that currently owns the IRP
            PVOID DriverContext[4];
            IO_STACK_LOCATION* CurrentStackLocation;
        } Overlay;
    } Tail;
    // Stack locations follow the IRP in the same allocation.
};

// Device node of a physical device object: what Plug and Play knows of the device.
struct DEVICE_NODE {
    std::string instanceId;     // "USB\VID_3C5E&PID_0752\6&2F1A3C&0&1"
    std::string hardwareId;     // "USB\VID_3C5E&PID_0752"
    std::string driverKeyName;  // under ...\Control\Class\: "{6BDD1FC6-...}\0000"
};

struct DEVICE_OBJECT {
    SHORT Type;
    USHORT Size;
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* NextDevice;      // next device of the same driver
    DEVICE_OBJECT* AttachedDevice;  // device attached on top of this one
    DEVICE_OBJECT* LowerDevice;     // device this one is attached to (kernel bookkeeping)
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;
    ULONG DeviceType;
    CCHAR StackSize;
    DEVICE_NODE* DeviceNode;  // physical device objects only
};

struct DRIVER_EXTENSION {
    DRIVER_OBJECT* DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
    SHORT Type;
    SHORT Size;
    DEVICE_OBJECT* DeviceObject;  // first device of the driver
    ULONG Flags;
    DRIVER_EXTENSION* DriverExtension;
    UNICODE_STRING DriverName;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

// Driver objects. Every major function starts as a dispatch that fails with
// STATUS_INVALID_DEVICE_REQUEST.
DRIVER_OBJECT* IoCreateDriverObject(const char* name);
void IoDeleteDriverObject(DRIVER_OBJECT* driverObject);
// Per-driver storage for a class driver, identified by `clientIdentificationAddress`.
NTSTATUS IoAllocateDriverObjectExtension(DRIVER_OBJECT* driverObject,
                                         PVOID clientIdentificationAddress,
                                         ULONG driverObjectExtensionSize,
                                         PVOID* driverObjectExtension);
PVOID IoGetDriverObjectExtension(DRIVER_OBJECT* driverObject, PVOID clientIdentificationAddress);

// Device objects. The extension is zeroed; StackSize starts at 1.
NTSTATUS IoCreateDevice(DRIVER_OBJECT* driverObject, ULONG deviceExtensionSize,
                        UNICODE_STRING* deviceName, ULONG deviceType, ULONG deviceCharacteristics,
                        BOOLEAN exclusive, DEVICE_OBJECT** deviceObject);
void IoDeleteDevice(DEVICE_OBJECT* deviceObject);
// Attaches `source` on top of the stack that `target` belongs to; returns the device it was
// attached to. source->StackSize becomes that device's StackSize + 1.
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
void IoDetachDevice(DEVICE_OBJECT* targetDevice);

// IRPs. Allocated IRPs come from non-paged pool and count in its accounting.
USHORT IoSizeOfIrp(CCHAR stackSize);
IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoInitializeIrp(IRP* irp, USHORT packetSize, CCHAR stackSize);
void IoFreeIrp(IRP* irp);
// Re-arms a completed IRP for another use (status, stack position, cancel state).
void IoReuseIrp(IRP* irp, NTSTATUS status);

inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
    return irp->Tail.Overlay.CurrentStackLocation;
}
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}
void IoSkipCurrentIrpStackLocation(IRP* irp);
void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError, BOOLEAN invokeOnCancel);
void IoMarkIrpPending(IRP* irp);

// Passes the IRP to `deviceObject` (its next stack location becomes the current one).
NTSTATUS IofCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp);
#define IoCallDriver IofCallDriver
// Runs the completion routines from the bottom up; stops at STATUS_MORE_PROCESSING_REQUIRED.
// An IRP built with IoBuildSynchronousFsdRequest or IoBuildDeviceIoControlRequest that reaches
// the top gets its status copied to the caller's status block, its event set, and is freed.
void IofCompleteRequest(IRP* irp, KPRIORITY priorityBoost);
#define IoCompleteRequest IofCompleteRequest

// Cancellation. IoCancelIrp sets Cancel and calls the cancel routine, if any, with the cancel spin
// lock held; the routine releases it with IoReleaseCancelSpinLock(irp->CancelIrql).
BOOLEAN IoCancelIrp(IRP* irp);
PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL cancelRoutine);
void IoAcquireCancelSpinLock(KIRQL* irql);
void IoReleaseCancelSpinLock(KIRQL irql);

// Builders. The IRP is sent with IofCallDriver by the caller; on completion the kernel copies the
// status into `ioStatusBlock`, signals `event` and frees the IRP.
IRP* IoBuildSynchronousFsdRequest(ULONG majorFunction, DEVICE_OBJECT* deviceObject, PVOID buffer,
                                  ULONG length, LARGE_INTEGER* startingOffset, KEVENT* event,
                                  IO_STATUS_BLOCK* ioStatusBlock);
IRP* IoBuildDeviceIoControlRequest(ULONG ioControlCode, DEVICE_OBJECT* deviceObject,
                                   PVOID inputBuffer, ULONG inputBufferLength, PVOID outputBuffer,
                                   ULONG outputBufferLength, BOOLEAN internalDeviceIoControl,
                                   KEVENT* event, IO_STATUS_BLOCK* ioStatusBlock);

// Power requests: builds an IRP_MJ_POWER request of `minorFunction` and sends it to the top of the
// stack of `deviceObject`; `completion` (may be nullptr) runs when it finishes.
using PREQUEST_POWER_COMPLETE = void (*)(DEVICE_OBJECT* deviceObject, UCHAR minorFunction,
                                         POWER_STATE powerState, PVOID context,
                                         IO_STATUS_BLOCK* ioStatus);
NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completionFunction, PVOID context, IRP** irp);

namespace kernel {

// Number of IRPs allocated and not yet freed.
ULONG OutstandingIrps();

}  // namespace kernel
