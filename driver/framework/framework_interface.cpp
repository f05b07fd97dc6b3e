#include "driver/framework/framework_interface.h"

namespace {

// The transfer services behind these entries belong to the streaming engine; until it is in place
// they refuse every request, and a camera layer that looks for the start/stop entry finds it.
NTSTATUS InterruptRead(CameraContext*, ULONG, PVOID, ULONG, TransferCompletion, PVOID) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS BulkTransfer(CameraContext*, ULONG, PVOID, ULONG, BOOLEAN, TransferCompletion, PVOID) {
    return STATUS_NOT_IMPLEMENTED;
}

ULONG SetVideoFormat(CameraContext*, HW_STREAM_REQUEST_BLOCK* srb) {
    srb->Status = STATUS_NOT_IMPLEMENTED;
    return 0;
}

NTSTATUS StartStopIsoPipe(CameraContext*, BOOLEAN) {
    return STATUS_NOT_IMPLEMENTED;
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
    answer->startStopIsoPipe = StartStopIsoPipe;
    answer->cancelTransfers = CancelTransfers;
    return STATUS_SUCCESS;
}
