// The interface the framework offers its camera layer through a query on the class device object:
// the standard interface header followed by five entry points, 72 bytes, version 0x200.
#pragma once

#include "platform/kernel/io.h"
#include "platform/streamclass/strmini.h"

struct CameraContext;

// {2BCB75C0-B27F-11D1-BA41-00A0C90D2B05}
inline constexpr GUID kFrameworkInterfaceGuid = {
    0x2BCB75C0, 0xB27F, 0x11D1, {0xBA, 0x41, 0x00, 0xA0, 0xC9, 0x0D, 0x2B, 0x05}};
constexpr USHORT kFrameworkInterfaceSize = 72;
constexpr USHORT kFrameworkInterfaceVersion = 0x200;

// Completion of a bulk or interrupt transfer started through the interface.
using TransferCompletion = void (*)(CameraContext* context, PVOID completionContext,
                                    NTSTATUS status, ULONG bytesTransferred);

using InterruptReadEntry = NTSTATUS (*)(CameraContext* context, ULONG pipeIndex, PVOID buffer,
                                        ULONG length, TransferCompletion completion,
                                        PVOID completionContext);
using BulkTransferEntry = NTSTATUS (*)(CameraContext* context, ULONG pipeIndex, PVOID buffer,
                                       ULONG length, BOOLEAN read, TransferCompletion completion,
                                       PVOID completionContext);
using SetVideoFormatEntry = ULONG (*)(CameraContext* context, HW_STREAM_REQUEST_BLOCK* srb);
using StartStopIsoPipeEntry = NTSTATUS (*)(CameraContext* context, BOOLEAN stop);
using CancelTransfersEntry = NTSTATUS (*)(CameraContext* context, ULONG pipeIndex);

struct FrameworkInterface {
    INTERFACE header;
    InterruptReadEntry interruptRead;
    BulkTransferEntry bulkTransfer;
    SetVideoFormatEntry setVideoFormat;
    StartStopIsoPipeEntry startStopIsoPipe;
    CancelTransfersEntry cancelTransfers;
};
static_assert(sizeof(FrameworkInterface) == kFrameworkInterfaceSize);

// Answers an IRP_MN_QUERY_INTERFACE that reached the framework as SRB_UNKNOWN_DEVICE_COMMAND.
NTSTATUS AnswerInterfaceQuery(IRP* irp);
