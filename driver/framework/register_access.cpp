#include "driver/framework/register_access.h"

#include "driver/framework/submit_urb.h"

namespace {

constexpr UCHAR kVendorRequestCode = 0;

// A request handed to a worker thread because it was made at raised IRQL.
struct DeferredRequest {
    CameraContext* context;
    WORK_QUEUE_ITEM workItem;
    UCHAR request;
    USHORT value;
    USHORT index;
    PVOID buffer;
    ULONG* length;
    UCHAR read;
    VendorCompletion completion;
    PVOID completionContext;
};

NTSTATUS RunVendorRequest(CameraContext* context, USHORT value, USHORT index, PVOID buffer,
                          ULONG* length, UCHAR read) {
    const ULONG dataLength = length != nullptr ? *length : 0;
    // One allocation for the request and its data. The URB goes first so that it stays aligned
    // whatever the data length.
    constexpr ULONG kUrbSize = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    auto* block = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, kUrbSize + dataLength));
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* urb = reinterpret_cast<URB*>(block);
    std::memset(urb, 0, kUrbSize);
    UCHAR* transfer = nullptr;
    if (buffer != nullptr && dataLength != 0) {
        transfer = block + kUrbSize;
        if (read == 0) {
            std::memcpy(transfer, buffer, dataLength);
        }
    }
    auto& request = urb->UrbControlVendorClassRequest;
    request.Hdr.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    request.Hdr.Function = URB_FUNCTION_VENDOR_DEVICE;
    request.TransferFlags = read != 0 ? USBD_TRANSFER_DIRECTION_IN : 0;
    request.TransferBufferLength = transfer != nullptr ? dataLength : 0;
    request.TransferBuffer = transfer;
    request.Request = kVendorRequestCode;
    request.Value = value;
    request.Index = index;

    const NTSTATUS status = SubmitUrb(FrameworkOf(context), urb);
    if (NT_SUCCESS(status)) {
        // Never trust the bus to stay within the buffer it was given.
        const ULONG transferred =
            request.TransferBufferLength <= dataLength ? request.TransferBufferLength : dataLength;
        if (length != nullptr) {
            *length = transferred;
        }
        if (read != 0 && transfer != nullptr) {
            std::memcpy(buffer, transfer, transferred);
        }
    }
    ExFreePool(block);
    return status;
}

void DeferredWorker(PVOID parameter) {
    auto* deferred = static_cast<DeferredRequest*>(parameter);
    CameraContext* context = deferred->context;
    const NTSTATUS status = RunVendorRequest(context, deferred->value, deferred->index,
                                             deferred->buffer, deferred->length, deferred->read);
    if (deferred->completion != nullptr) {
        deferred->completion(context, deferred->completionContext, status);
    }
    ExFreePool(deferred);
    EndDeferred(FrameworkOf(context));
}

void FreeBlockCopy(CameraContext* /*context*/, PVOID completionContext, NTSTATUS /*status*/) {
    ExFreePool(completionContext);
}

}  // namespace

// The last touch of the device record by a deferred request: once the count falls to zero during a
// drain, the tear-down may free the record as soon as the event is set.
void EndDeferred(FrameworkDevice* device) {
    const LONG after = DeferredRequests(device).fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (after == kDeferredDraining) {
        KeSetEvent(&device->deferredDrained, 0, FALSE);
    }
}

// Counts a request about to be deferred; false when the device is being drained.
bool BeginDeferred(FrameworkDevice* device) {
    const LONG before = DeferredRequests(device).fetch_add(1, std::memory_order_acq_rel);
    if ((before & kDeferredDraining) != 0) {
        EndDeferred(device);  // may be the one that lets the drain go on
        return false;
    }
    return true;
}

NTSTATUS VendorRequest(CameraContext* context, USHORT value, USHORT index, PVOID buffer,
                       ULONG* length, UCHAR read, VendorCompletion completion,
                       PVOID completionContext) {
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        const NTSTATUS status = RunVendorRequest(context, value, index, buffer, length, read);
        if (completion != nullptr) {
            completion(context, completionContext, status);
        }
        return status;
    }
    if (read != 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    FrameworkDevice* device = FrameworkOf(context);
    if (DeviceState(device) == kDeviceNotUsable || !BeginDeferred(device)) {
        return STATUS_DEVICE_DATA_ERROR;  // as the bus path answers a device that is going away
    }
    auto* deferred =
        static_cast<DeferredRequest*>(ExAllocatePool(NonPagedPool, sizeof(DeferredRequest)));
    if (deferred == nullptr) {
        EndDeferred(device);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *deferred =
        DeferredRequest{context, {},         kVendorRequestCode, value, index, buffer, length,
                        read,    completion, completionContext};
    ExInitializeWorkItem(&deferred->workItem, DeferredWorker, deferred);
    ExQueueWorkItem(&deferred->workItem, DelayedWorkQueue);
    return STATUS_PENDING;
}

void DrainDeferredRequests(FrameworkDevice* device) {
    // The event is only set by the request that brings the count down to the draining mark, so it
    // can be prepared here before the mark is added.
    KeInitializeEvent(&device->deferredDrained, NotificationEvent, FALSE);
    const LONG outstanding =
        DeferredRequests(device).fetch_add(kDeferredDraining, std::memory_order_acq_rel);
    if (outstanding != 0) {
        KeWaitForSingleObject(&device->deferredDrained, Executive, KernelMode, FALSE, nullptr);
    }
    DeferredRequests(device).fetch_sub(kDeferredDraining, std::memory_order_acq_rel);
}

NTSTATUS RegisterAccess(CameraContext* context, UCHAR selector, UCHAR reg, UCHAR* data,
                        UCHAR read) {
    if (read != 0) {
        ULONG length = 1;
        return VendorRequest(context, selector, reg, data, &length, 1, nullptr, nullptr);
    }
    const auto index = static_cast<USHORT>((*data << 8) | reg);
    return VendorRequest(context, selector, index, nullptr, nullptr, 0, nullptr, nullptr);
}

NTSTATUS WriteRegisterBlock(CameraContext* context, const UCHAR* pairs, ULONG count) {
    constexpr USHORT kBlockSelector = 1;
    const ULONG length = 2 * count;
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        ULONG sent = length;
        return VendorRequest(context, kBlockSelector, 0, const_cast<UCHAR*>(pairs), &sent, 0,
                             nullptr, nullptr);
    }
    // One allocation: the length (which serves as the request's length), then a copy of the pairs.
    auto* copy = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, sizeof(ULONG) + length));
    if (copy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* copiedLength = reinterpret_cast<ULONG*>(copy);
    *copiedLength = length;
    std::memcpy(copy + sizeof(ULONG), pairs, length);
    const NTSTATUS status = VendorRequest(context, kBlockSelector, 0, copy + sizeof(ULONG),
                                          copiedLength, 0, FreeBlockCopy, copy);
    if (!NT_SUCCESS(status)) {
        ExFreePool(copy);  // nothing was queued, so the completion will never run
    }
    return status;
}
