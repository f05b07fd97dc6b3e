// The isochronous transfers of a stream: their buffers, URBs and IRPs, submission from a chosen bus
// frame or as soon as possible, the completion routine, the resubmit DPC, and the pipe requests
// around them. Nothing here allocates once a stream runs.
#include <cstring>

#include "driver/framework/driver_globals.h"
#include "driver/framework/stream_channel.h"
#include "driver/framework/submit_urb.h"

namespace {

ULONG TransferCount() {
    return IsoTransfersPerStream >= 1 && IsoTransfersPerStream <= kMaxTransfersPerStream
               ? IsoTransfersPerStream
               : kMaxTransfersPerStream;
}

bool Prepared(const IsoTransfer& transfer) {
    return transfer.signature == kTransferSignature;
}

bool HasSyncPipe(const IsoTransfer* transfer) {
    return transfer->syncIrp != NoSyncIrp();
}

const USBD_PIPE_INFORMATION* Pipe(FrameworkDevice* device, LONG index) {
    const USBD_INTERFACE_INFORMATION* info = device->interfaceInfo;
    if (info == nullptr || index < 0 || static_cast<ULONG>(index) >= info->NumberOfPipes) {
        return nullptr;
    }
    return &info->Pipes[index];
}

// The packet size the buffers were sized for; a later, larger pipe packet size must not overrun
// them.
ULONG PreparedPacketSize(const IsoTransfer* transfer) {
    return transfer->bufferSize / kPacketsPerTransfer - 1;
}

void BuildIsoUrb(URB* urb, USBD_PIPE_HANDLE pipe, UCHAR* buffer, ULONG packetSize, BOOLEAN asap,
                 ULONG startFrame) {
    std::memset(urb, 0, kIsoUrbSize);
    _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
    iso.Hdr.Length = kIsoUrbSize;
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = pipe;
    iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | (asap != 0 ? USBD_START_ISO_TRANSFER_ASAP : 0);
    iso.TransferBufferLength = kPacketsPerTransfer * packetSize;
    iso.TransferBuffer = buffer;
    iso.StartFrame = asap != 0 ? 0 : startFrame;
    iso.NumberOfPackets = kPacketsPerTransfer;
    for (ULONG i = 0; i < kPacketsPerTransfer; ++i) {
        iso.IsoPacket[i].Offset = i * packetSize;
        iso.IsoPacket[i].Length = packetSize;
    }
}

NTSTATUS TransferComplete(DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);

void ArmIrp(IRP* irp, URB* urb, IsoTransfer* transfer) {
    IoInitializeIrp(irp, irp->Size, irp->StackCount);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, TransferComplete, transfer, TRUE, TRUE, TRUE);
}

// The one place where `pending` goes down: the completion of an IRP, or the IRP that was never
// handed to the bus. Returns the IRPs of the transfer still out.
ULONG IrpBack(IsoTransfer* transfer) {
    return SharedAdd(transfer->pending, ~ULONG{0});
}

NTSTATUS SendIrp(IsoTransfer* transfer, IRP* irp) {
    FrameworkDevice* device = transfer->device;
    if (DeviceState(device) == kDeviceNotUsable) {
        IrpBack(transfer);  // never sent: no completion will count it
        return STATUS_DEVICE_DATA_ERROR;
    }
    // When the bus ends the IRP at once (a failure after removal, say), the completion routine has
    // already counted it back.
    return IofCallDriver(device->busDevice, irp);
}

// Rebuilds the URBs for the current pipe handles (the bus rewrites their lengths) and sends the
// transfer.
NTSTATUS SubmitTransfer(IsoTransfer* transfer, BOOLEAN asap, ULONG startFrame) {
    StreamChannel* channel = transfer->channel;
    FrameworkDevice* device = transfer->device;
    const USBD_PIPE_INFORMATION* data = Pipe(device, channel->dataPipe);
    const USBD_PIPE_INFORMATION* sync = Pipe(device, channel->syncPipe);
    if (data == nullptr || (HasSyncPipe(transfer) && sync == nullptr)) {
        SharedStore(channel->transferError, ULONG{1});
        return STATUS_DEVICE_DATA_ERROR;
    }
    ULONG packetSize = data->MaximumPacketSize;
    if (packetSize > PreparedPacketSize(transfer)) {
        packetSize = PreparedPacketSize(transfer);
    }
    std::memset(transfer->syncBuffer, 0, kPacketsPerTransfer);
    BuildIsoUrb(transfer->dataUrb, data->PipeHandle, transfer->dataBuffer, packetSize, asap,
                startFrame);
    ArmIrp(transfer->dataIrp, transfer->dataUrb, transfer);
    if (HasSyncPipe(transfer)) {
        BuildIsoUrb(transfer->syncUrb, sync->PipeHandle, transfer->syncBuffer, 1, asap, startFrame);
        ArmIrp(transfer->syncIrp, transfer->syncUrb, transfer);
    }

    SharedStore(transfer->pending, HasSyncPipe(transfer) ? ULONG{2} : ULONG{1});
    NTSTATUS result = STATUS_SUCCESS;
    if (HasSyncPipe(transfer)) {
        const NTSTATUS status = SendIrp(transfer, transfer->syncIrp);
        if (status != STATUS_PENDING) {
            SharedStore(channel->transferError, ULONG{1});
            result = status;
        }
    }
    const NTSTATUS status = SendIrp(transfer, transfer->dataIrp);
    if (status != STATUS_PENDING) {
        SharedStore(channel->transferError, ULONG{1});
        result = status;
    }
    return result;
}

void ResubmitDpc(KDPC* /*dpc*/, PVOID context, PVOID /*argument1*/, PVOID /*argument2*/) {
    auto* transfer = static_cast<IsoTransfer*>(context);
    StreamChannel* channel = transfer->channel;
    // A stop or reset asked for meanwhile ends the transfer here; the watchdog sees it back.
    if (SharedLoad(channel->streaming) != 0 && !StopOrResetRequested(channel) &&
        SharedLoad(channel->transferError) == 0) {
        SubmitTransfer(transfer, TRUE, 0);
    }
    SharedAdd(transfer->resubmitQueued, ~ULONG{0});
}

bool UrbFailed(URB* urb) {
    return !USBD_SUCCESS(urb->UrbHeader.Status);
}

NTSTATUS TransferComplete(DEVICE_OBJECT* /*deviceObject*/, IRP* /*irp*/, PVOID context) {
    auto* transfer = static_cast<IsoTransfer*>(context);
    StreamChannel* channel = transfer->channel;
    if (SharedLoad(channel->streaming) == 0) {
        SharedStore(channel->transferError, ULONG{1});
    }
    // Held from before the IRP counts as back until the resubmit DPC has ended, so that the
    // watchdog never sees the transfer drained while its packets are still being walked.
    SharedAdd(transfer->resubmitQueued, ULONG{1});
    const ULONG stillOut = IrpBack(transfer);
    if (stillOut != 0 || StopOrResetRequested(channel) || SharedLoad(channel->transferError) != 0) {
        SharedAdd(transfer->resubmitQueued, ~ULONG{0});
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    if (UrbFailed(transfer->dataUrb) || (HasSyncPipe(transfer) && UrbFailed(transfer->syncUrb))) {
        SharedStore(channel->transferError, ULONG{1});
        ScheduleReset(transfer->device, channel);
        SharedAdd(transfer->resubmitQueued, ~ULONG{0});
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    WalkPackets(transfer);
    if (KeInsertQueueDpc(&transfer->resubmitDpc, nullptr, nullptr) == FALSE) {
        SharedAdd(transfer->resubmitQueued, ~ULONG{0});
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void FreeTransfer(IsoTransfer* transfer) {
    if (transfer->dataIrp != nullptr) {
        IoFreeIrp(transfer->dataIrp);
    }
    if (transfer->syncIrp != nullptr && HasSyncPipe(transfer)) {
        IoFreeIrp(transfer->syncIrp);
    }
    if (transfer->syncBuffer != nullptr) {
        ExFreePool(transfer->syncBuffer);
    }
    if (transfer->urbBlock != nullptr) {
        ExFreePool(transfer->urbBlock);
    }
    std::memset(static_cast<void*>(transfer), 0, sizeof(*transfer));
}

NTSTATUS PrepareTransfer(FrameworkDevice* device, StreamChannel* channel, ULONG index) {
    IsoTransfer* transfer = &channel->transfers[index];
    std::memset(static_cast<void*>(transfer), 0, sizeof(*transfer));
    transfer->index = index;
    transfer->device = device;
    transfer->channel = channel;
    const USBD_PIPE_INFORMATION* data = Pipe(device, channel->dataPipe);
    if (data == nullptr || data->MaximumPacketSize == 0) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    transfer->bufferSize = kPacketsPerTransfer * (data->MaximumPacketSize + 1U);
    transfer->syncBuffer = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, transfer->bufferSize));
    transfer->urbBlock = ExAllocatePool(NonPagedPool, kUrbBlockSize);
    const bool sync = channel->syncPipe >= 0;
    const CCHAR stackSize = device->busDevice->StackSize;
    transfer->syncIrp = sync ? IoAllocateIrp(stackSize, FALSE) : NoSyncIrp();
    transfer->dataIrp = IoAllocateIrp(stackSize, FALSE);
    if (transfer->syncBuffer == nullptr || transfer->urbBlock == nullptr ||
        transfer->syncIrp == nullptr || transfer->dataIrp == nullptr) {
        FreeTransfer(transfer);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    transfer->dataBuffer = transfer->syncBuffer + kPacketsPerTransfer;
    transfer->syncUrb = static_cast<URB*>(transfer->urbBlock);
    transfer->dataUrb =
        reinterpret_cast<URB*>(static_cast<UCHAR*>(transfer->urbBlock) + kIsoUrbSize);
    KeInitializeTimerEx(&transfer->resubmitTimer, NotificationTimer);
    KeInitializeDpc(&transfer->resubmitDpc, ResubmitDpc, transfer);
    transfer->signature = kTransferSignature;
    return STATUS_SUCCESS;
}

// ABORT_PIPE or RESET_PIPE on one pipe.
NTSTATUS PipeRequest(FrameworkDevice* device, LONG pipeIndex, USHORT function) {
    const USBD_PIPE_INFORMATION* pipe = Pipe(device, pipeIndex);
    if (pipe == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* urb = static_cast<URB*>(ExAllocatePool(NonPagedPool, sizeof(_URB_PIPE_REQUEST)));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(urb, 0, sizeof(_URB_PIPE_REQUEST));
    urb->UrbPipeRequest.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
    urb->UrbPipeRequest.Hdr.Function = function;
    urb->UrbPipeRequest.PipeHandle = pipe->PipeHandle;
    NTSTATUS status = SubmitUrb(device, urb);
    if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status)) {
        status = STATUS_UNSUCCESSFUL;
    }
    ExFreePool(urb);
    return status;
}

NTSTATUS PipesRequest(FrameworkDevice* device, StreamChannel* channel, USHORT function) {
    NTSTATUS status = PipeRequest(device, channel->dataPipe, function);
    if (NT_SUCCESS(status) && channel->syncPipe >= 0) {
        status = PipeRequest(device, channel->syncPipe, function);
    }
    return status;
}

ULONG CurrentFrameNumber(FrameworkDevice* device) {
    auto* urb =
        static_cast<URB*>(ExAllocatePool(NonPagedPool, sizeof(_URB_GET_CURRENT_FRAME_NUMBER)));
    if (urb == nullptr) {
        return 0;
    }
    std::memset(urb, 0, sizeof(_URB_GET_CURRENT_FRAME_NUMBER));
    urb->UrbGetCurrentFrameNumber.Hdr.Length = sizeof(_URB_GET_CURRENT_FRAME_NUMBER);
    urb->UrbGetCurrentFrameNumber.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    ULONG frame = 0;
    if (NT_SUCCESS(SubmitUrb(device, urb)) && USBD_SUCCESS(urb->UrbHeader.Status)) {
        frame = urb->UrbGetCurrentFrameNumber.FrameNumber;
    }
    ExFreePool(urb);
    return frame;
}

}  // namespace

NTSTATUS PrepareTransfers(FrameworkDevice* device, StreamChannel* channel) {
    // A still stream without a pipe of its own takes its frames from the video stream's
    // transfers; it has none to prepare.
    if (channel->virtualStill != 0) {
        return STATUS_SUCCESS;
    }
    for (ULONG i = 0; i < TransferCount(); ++i) {
        const NTSTATUS status = PrepareTransfer(device, channel, i);
        if (!NT_SUCCESS(status)) {
            FreeTransfers(channel);
            return status;
        }
    }
    return STATUS_SUCCESS;
}

void FreeTransfers(StreamChannel* channel) {
    for (IsoTransfer& transfer : channel->transfers) {
        if (Prepared(transfer)) {
            FreeTransfer(&transfer);
        }
    }
}

bool TransfersDrained(StreamChannel* channel) {
    for (IsoTransfer& transfer : channel->transfers) {
        if (Prepared(transfer) &&
            (SharedLoad(transfer.pending) != 0 || SharedLoad(transfer.resubmitQueued) != 0)) {
            return false;
        }
    }
    return true;
}

void DrainTransfers(StreamChannel* channel) {
    LARGE_INTEGER step;
    step.QuadPart = -20000;  // 2 ms
    while (!TransfersDrained(channel)) {
        for (IsoTransfer& transfer : channel->transfers) {
            if (Prepared(transfer) && SharedLoad(transfer.pending) != 0) {
                IoCancelIrp(transfer.dataIrp);
                if (HasSyncPipe(&transfer)) {
                    IoCancelIrp(transfer.syncIrp);
                }
            }
        }
        KeDelayExecutionThread(KernelMode, FALSE, &step);
    }
    KeFlushQueuedDpcs();
}

NTSTATUS StartIsoStream(FrameworkDevice* device, StreamChannel* channel, BOOLEAN /*rebuild*/) {
    // Every submission rebuilds the URBs and re-arms the IRPs (the bus rewrites the lengths of a
    // completed URB), so `rebuild` asks for nothing more.
    channel->nextStartFrame = CurrentFrameNumber(device) + 10;
    // Streaming before the first submission: a transfer that completes at once must find the
    // stream running, or it would count as a failure.
    SharedStore(channel->streaming, ULONG{1});
    NTSTATUS status = STATUS_SUCCESS;
    for (IsoTransfer& transfer : channel->transfers) {
        if (!Prepared(transfer)) {
            continue;
        }
        status = SubmitTransfer(&transfer, FALSE, channel->nextStartFrame);
        channel->nextStartFrame += kPacketsPerTransfer;
    }
    if (!NT_SUCCESS(status)) {
        SharedStore(channel->streaming, ULONG{0});
    }
    return status;
}

NTSTATUS AbortPipes(FrameworkDevice* device, StreamChannel* channel) {
    return PipesRequest(device, channel, URB_FUNCTION_ABORT_PIPE);
}

NTSTATUS ResetPipes(FrameworkDevice* device, StreamChannel* channel) {
    return PipesRequest(device, channel, URB_FUNCTION_RESET_PIPE);
}
