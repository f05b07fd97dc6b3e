/*
 * Implements the interface the framework hands to its camera layer on request.
 * AnswerInterfaceQuery checks that a PnP query interface asks for exactly this interface's GUID,
 * size and version. It then writes the header size and version and the five entries into the
 * caller's buffer. Of those entries, only the format change and the isochronous pipe start and
 * stop do work; the transfer and cancel entries report STATUS_NOT_IMPLEMENTED.
 */
#include "driver/framework/framework_interface.h"

#include "driver/framework/stream_channel.h"

namespace {

// This camera uses no bulk or interrupt pipe: those entries refuse every request.
NTSTATUS InterruptRead(CameraContext*, ULONG, PVOID, ULONG, TransferCompletion, PVOID) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS BulkTransfer(CameraContext*, ULONG, PVOID, ULONG, BOOLEAN, TransferCompletion, PVOID) {
    return STATUS_NOT_IMPLEMENTED;
}

// Takes a new format for an open stream: its video-info header replaces the stream's copy.
ULONG SetVideoFormat(CameraContext*, HW_STREAM_REQUEST_BLOCK* srb) {
    // The format is checked before anything is allocated. It must be a video-info format at least
    // as large as KS_DATAFORMAT_VIDEOINFOHEADER whose bitmap header has the standard size.
    const KSDATAFORMAT* format = srb->CommandData.OpenFormat;
    if (format == nullptr || format->Specifier != KSDATAFORMAT_SPECIFIER_VIDEOINFO ||
        format->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) ||
        reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format)
                ->VideoInfoHeader.bmiHeader.biSize != sizeof(KS_BITMAPINFOHEADER)) {
        // On failure this returns 0 with the reason in srb->Status. On success it returns 1 and
        // leaves the status untouched.
        srb->Status = STATUS_INVALID_PARAMETER;
        return 0;
    }
    KS_VIDEOINFOHEADER* copy = CopyVideoInfo(format);
    if (copy == nullptr) {
        srb->Status = STATUS_INSUFFICIENT_RESOURCES;
        return 0;
    }
    StreamChannel* channel = ChannelOf(srb);
    KIRQL irql;
    // The pointer is swapped under channelLock, and the old copy is freed only after the lock is
    // released, which keeps the pool call out of the spinlock.
    KeAcquireSpinLock(&channel->channelLock, &irql);
    KS_VIDEOINFOHEADER* previous = channel->formatCopy;
    channel->formatCopy = copy;
    KeReleaseSpinLock(&channel->channelLock, irql);
    if (previous != nullptr) {
        ExFreePool(previous);
    }
    return 1;
}

NTSTATUS StartStopVideoPipe(CameraContext* context, BOOLEAN stop) {
    // The camera context lies behind the framework record in the same extension, so FrameworkOf
    // recovers the device.
    return RequestPipeStartStop(FrameworkOf(context), stop);
}

NTSTATUS CancelTransfers(CameraContext*, ULONG) {
    return STATUS_NOT_IMPLEMENTED;
}

}  // namespace

NTSTATUS AnswerInterfaceQuery(IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_PNP || stack->MinorFunction != IRP_MN_QUERY_INTERFACE) {
        return STATUS_NOT_IMPLEMENTED;
    }
    const auto& query = stack->Parameters.QueryInterface;
    // Only an exact match is answered. Any other GUID, size or version, or a missing buffer, gets
    // STATUS_NOT_SUPPORTED.
    if (query.InterfaceType == nullptr || *query.InterfaceType != kFrameworkInterfaceGuid ||
        query.Size != kFrameworkInterfaceSize || query.Version != kFrameworkInterfaceVersion ||
        query.Interface == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    // Context and the reference entries stay as the caller passed them.
    auto* answer = reinterpret_cast<FrameworkInterface*>(query.Interface);
    answer->header.Size = kFrameworkInterfaceSize;
    answer->header.Version = kFrameworkInterfaceVersion;
    answer->interruptRead = InterruptRead;
    answer->bulkTransfer = BulkTransfer;
    answer->setVideoFormat = SetVideoFormat;
    answer->startStopIsoPipe = StartStopVideoPipe;
    answer->cancelTransfers = CancelTransfers;
    return STATUS_SUCCESS;
}
