// The records of a running stream: the channel (one per open stream, in the stream extension), its
// isochronous transfers, and the read requests (in each request's extension) that receive frames.
//
// Like the device extension these are the zeroed plain blocks the stream class hands out. Fields
// that the bus's completion routines, the DPCs and the processing thread share with passive code
// without a lock are reached through the atomic accessors below.
#pragma once

#include <atomic>
#include <type_traits>

#include "driver/camera/camera_frame_context.h"
#include "driver/framework/driver_entry.h"
#include "driver/framework/framework_device.h"
#include "platform/kernel/kernel.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/streamclass/strmini.h"
#include "platform/usb/usb.h"

constexpr ULONG kChannelSignature = 0x4348414E;   // "NAHC"
constexpr ULONG kTransferSignature = 0x5452414E;  // "NART"
constexpr ULONG kReadSignature = 0x45425253;      // "SRBE"

// requestFlags bits.
constexpr ULONG kRequestStop = 0x01;
constexpr ULONG kRequestReset = 0x04;
constexpr ULONG kWatchdogArmed = 0x08;

// shutdownState values.
constexpr ULONG kShutDownNone = 0;
constexpr ULONG kShutDownRunning = 1;
constexpr ULONG kShutDownDone = 2;

// Channel modes.
constexpr UCHAR kModeIsochronous = 1;
constexpr UCHAR kModeBulk = 2;

constexpr ULONG kPacketsPerTransfer = 32;
constexpr ULONG kMaxTransfersPerStream = 2;
constexpr USHORT kIsoUrbSize = 536;  // room for 33 packet descriptors
constexpr ULONG kUrbBlockSize = 2 * kIsoUrbSize;
constexpr ULONG kRawBufferCount = 5;
constexpr ULONG kPreallocatedRawBufferBytes = 3686400;

struct StreamChannel;

struct IsoTransfer {
    ULONG signature;
    ULONG pending;  // IRPs at the bus; SharedLoad/SharedAdd
    ULONG packetFlags;
    ULONG dataOffset;
    BOOLEAN frameIsNew;
    ULONG bufferSize;
    UCHAR* dataBuffer;
    UCHAR* syncBuffer;  // start of the allocation
    URB* syncUrb;
    URB* dataUrb;
    IRP* syncIrp;  // NoSyncIrp() without a sync pipe
    IRP* dataIrp;
    PVOID urbBlock;
    KTIMER resubmitTimer;
    KDPC resubmitDpc;
    FrameworkDevice* device;
    StreamChannel* channel;
    ULONG index;
    // 1 from the queueing of the resubmit DPC to its end: the transfer is not back before that.
    ULONG resubmitQueued;
};

// A read request's framework part, in the request extension of every stream request. Control
// requests use only `link` and `srb` of it, to wait in the control queue.
struct ReadRequest {
    ULONG signature;
    LIST_ENTRY link;
    IRP* irp;
    HW_STREAM_REQUEST_BLOCK* srb;
    ULONG streamNumber;
    ULONG packetCount;
    UCHAR* rawBuffer;
    ULONG rawBufferSize;
    ULONG frameBytesAvailable;
    ULONG rawBytes;
    ULONG filled;
    UCHAR dropped;
    UCHAR isStill;
    ULONG64 frameNumber;
    StreamChannel* channel;
    ULONG frameNumber32;
    CameraFrameContext frameContext;
};
static_assert(sizeof(ReadRequest) <= kPerRequestExtensionSize,
              "the read request outgrew the request extension");
static_assert(std::is_trivially_default_constructible_v<ReadRequest>);

// The camera's entries a stream object carries when the framework opens it; the framework calls
// them before its own handling.
using CameraStreamHook = void (*)(HW_STREAM_REQUEST_BLOCK* srb, CameraContext* context,
                                  BOOLEAN* handled);

struct StreamChannel {
    ULONG signature;
    FrameworkDevice* device;
    ULONG requestFlags;   // SharedLoad/SharedOr/SharedAnd
    ULONG transferError;  // shared
    ULONG streaming;      // shared
    ULONG started;        // shared
    ULONG virtualStill;
    ULONG stillFramePending;  // under the device's packetLock
    KEVENT resetDone;
    KEVENT stopDone;
    KTIMER watchdogTimer;
    ReadRequest* currentRead;  // under the device's packetLock
    KSPIN_LOCK channelLock;    // guards frameInfo and lastTimestamp
    UCHAR* rawBuffers[kRawBufferCount];
    ULONG rawBufferNext;
    ULONG rawBuffersBusy;  // bit i: rawBuffers[i] belongs to a read not yet completed; shared
    IsoTransfer transfers[kMaxTransfersPerStream];
    KDPC watchdogDpc;
    LIST_ENTRY readQueue;
    KSPIN_LOCK readQueueLock;
    ULONG rawFrameSize;
    UCHAR streamNumber;
    UCHAR mode;
    LONG syncPipe;
    LONG dataPipe;
    HANDLE masterClock;
    KS_FRAME_INFO frameInfo;
    WORK_QUEUE_ITEM* resetWorkItem;
    KS_VIDEOINFOHEADER* formatCopy;
    KSSTATE state;
    CameraStreamHook cameraControlHook;
    CameraStreamHook cameraDataHook;
    KS_DATAFORMAT_VIDEOINFOHEADER* openFormat;
    ULONG nextStartFrame;
    ULONG64 frameCounter;  // under the device's packetLock
    UCHAR skipFirstCount;  // under the device's packetLock
    UCHAR direct;
    UCHAR pipeStopped;
    LONGLONG lastTimestamp;
    ULONG bulkToggle;
    // kShutDownNone until a close or a surprise removal claims the channel's shut-down (under the
    // device's callLock); the other one then leaves the channel alone. Shared.
    ULONG shutdownState;
};
static_assert(sizeof(StreamChannel) <= kPerStreamExtensionSize,
              "the channel outgrew the stream extension");
static_assert(std::is_trivially_default_constructible_v<StreamChannel>);

// ---- shared fields ------------------------------------------------------------------------------

template <typename T>
inline T SharedLoad(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <typename T>
inline void SharedStore(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}
template <typename T>
inline T SharedAdd(T& field, T delta) {  // returns the new value
    return std::atomic_ref<T>(field).fetch_add(delta, std::memory_order_acq_rel) + delta;
}
inline void SharedOr(ULONG& field, ULONG bits) {
    std::atomic_ref<ULONG>(field).fetch_or(bits, std::memory_order_acq_rel);
}
inline void SharedAnd(ULONG& field, ULONG bits) {
    std::atomic_ref<ULONG>(field).fetch_and(bits, std::memory_order_acq_rel);
}

inline IRP* NoSyncIrp() {
    return reinterpret_cast<IRP*>(~ULONG_PTR{0});
}

inline StreamChannel* ChannelOf(HW_STREAM_REQUEST_BLOCK* srb) {
    return static_cast<StreamChannel*>(srb->StreamObject->HwStreamExtension);
}
inline ReadRequest* ReadOf(HW_STREAM_REQUEST_BLOCK* srb) {
    return static_cast<ReadRequest*>(srb->SRBExtension);
}
inline ReadRequest* ReadOfLink(LIST_ENTRY* link) {
    return CONTAINING_RECORD(link, ReadRequest, link);
}
inline bool StopOrResetRequested(StreamChannel* channel) {
    return (SharedLoad(channel->requestFlags) & (kRequestStop | kRequestReset)) != 0;
}
// The channel of stream `n` as the frame path sees it; nullptr while closed. Read under the
// device's packetLock, or from code that holds callLock (opens and closes happen under it).
inline StreamChannel* ChannelSlot(FrameworkDevice* device, ULONG n) {
    return SharedLoad(device->channels[n]);
}
inline bool DeviceRemoved(FrameworkDevice* device) {
    return SharedLoad(device->removed) != 0;
}

// ---- the isochronous engine (iso_transfer.cpp)
// ---------------------------------------------------

// Allocates the buffers, URBs and IRPs of the channel's transfers; a virtual still copies the
// video stream's.
NTSTATUS PrepareTransfers(FrameworkDevice* device, StreamChannel* channel);
// Frees what PrepareTransfers took; the transfers must be back from the bus.
void FreeTransfers(StreamChannel* channel);
// Cancels transfers still at the bus and waits until they and their resubmit DPCs are back.
void DrainTransfers(StreamChannel* channel);
// Submits every transfer from a fresh bus frame number.
NTSTATUS StartIsoStream(FrameworkDevice* device, StreamChannel* channel, BOOLEAN rebuild);
// URB_FUNCTION_ABORT_PIPE / URB_FUNCTION_RESET_PIPE on the data pipe and the sync pipe.
NTSTATUS AbortPipes(FrameworkDevice* device, StreamChannel* channel);
NTSTATUS ResetPipes(FrameworkDevice* device, StreamChannel* channel);
// All of the channel's transfers are back (a virtual still has none of its own).
bool TransfersDrained(StreamChannel* channel);

// ---- frames (packet_walk.cpp, processing_thread.cpp, complete_read.cpp) -------------------------

void WalkPackets(IsoTransfer* transfer);
void QueueFrame(StreamChannel* channel, ReadRequest* read, UCHAR isStill);
NTSTATUS StartProcessingThread(FrameworkDevice* device);
void StopProcessingThread(FrameworkDevice* device);
// The camera's StartCapture or StopCapture for stream `n` (success when it has none), never while
// the processing thread is inside a frame.
NTSTATUS CallCapture(FrameworkDevice* device, StartCaptureRoutine routine, ULONG n);
void CompleteRead(StreamChannel* channel, ReadRequest* read, NTSTATUS status, ULONG bytes);
// Gives back the raw buffer of a read that ends: frees it, or on the oldest systems hands the
// pre-allocated one back to the turn; the client's own buffer stays as it is.
void ReleaseRawBuffer(StreamChannel* channel, ReadRequest* read);
// Completes every read of the channel's readQueue with STATUS_CANCELLED.
void CancelQueuedReads(StreamChannel* channel);

// ---- watchdog and recovery (watchdog.cpp, stream_recovery.cpp)
// -----------------------------------

void InitializeWatchdog(StreamChannel* channel);
void ArmWatchdog(StreamChannel* channel);
// Disarms and cancels the timer and waits for a watchdog DPC that is already running.
void DisarmWatchdog(StreamChannel* channel);
// Queues one pipe reset for the channel's stream; FALSE when one is already pending.
BOOLEAN ScheduleReset(FrameworkDevice* device, StreamChannel* channel);
void WaitForPendingReset(FrameworkDevice* device, ULONG streamNumber);

// ---- power (power.cpp) --------------------------------------------------------------------------

// Pauses (stop) or restarts the video stream's isochronous pipe. A pause keeps the stream's reads:
// the read in progress goes back to the head of the queue. The restart enables the port when the
// hub reports it disabled, resets the pipes, restarts capture and submits rebuilt transfers.
// Nothing happens when `channel` is no longer the open video stream.
void StartStopIsoPipe(FrameworkDevice* device, StreamChannel* channel, BOOLEAN stop);
// The framework interface's start/stop entry: success without action when no video stream is
// open, STATUS_INVALID_PARAMETER for the state the pipe is already in; below DISPATCH_LEVEL the
// change is made at once, at DISPATCH_LEVEL it is queued to a worker and STATUS_PENDING returned.
NTSTATUS RequestPipeStartStop(FrameworkDevice* device, BOOLEAN stop);

// ---- stream requests (stream_open.cpp, stream_close.cpp, stream_control.cpp, stream_data.cpp) ---

NTSTATUS OpenStream(HW_STREAM_REQUEST_BLOCK* srb);
// A pool copy of a format's video-info header; nullptr when the format is malformed or there is
// no memory.
KS_VIDEOINFOHEADER* CopyVideoInfo(const KSDATAFORMAT* format);
void ReleaseChannelBuffers(StreamChannel* channel);
// Under callLock.
NTSTATUS StartStreamingLocked(FrameworkDevice* device, StreamChannel* channel);
NTSTATUS CloseStream(HW_STREAM_REQUEST_BLOCK* srb);
// Claims the shut-down of stream `n`: returns its channel when it is open (and is `expected`, when
// one is given) and nobody shuts it down yet; nullptr otherwise.
StreamChannel* ClaimShutDown(FrameworkDevice* device, ULONG n, StreamChannel* expected);
// Stop, release and tear-down of one open stream whose shut-down the caller claimed, as a close or
// a surprise removal needs them.
NTSTATUS ShutDownStream(FrameworkDevice* device, StreamChannel* channel);
// Cancels the reads a stream holds (queued and in progress).
void CancelStreamReads(FrameworkDevice* device, StreamChannel* channel);
NTSTATUS StopStreaming(FrameworkDevice* device, StreamChannel* channel);
// The same with callLock already held by the caller.
NTSTATUS StopStreamingLocked(FrameworkDevice* device, StreamChannel* channel);
NTSTATUS ReleaseStreamResources(FrameworkDevice* device, StreamChannel* channel);
void HandleStreamData(HW_STREAM_REQUEST_BLOCK* srb);
void HandleStreamControl(HW_STREAM_REQUEST_BLOCK* srb);
void CompleteStreamRequest(HW_STREAM_REQUEST_BLOCK* srb, NTSTATUS status);
