// The framework's device record and the table through which it calls the camera layer.
//
// The stream class allocates one zeroed device extension per device: FrameworkDevice, and directly
// behind it the camera layer's CameraContext. Both are plain records, valid when zero-filled.
#pragma once

#include <atomic>
#include <type_traits>

#include "driver/camera/camera_context.h"
#include "platform/kernel/kernel.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/usb/usb.h"

struct StreamChannel;       // one open stream
struct CameraFrameContext;  // the camera's area in each read request

constexpr ULONG kFrameworkSignature = 0x45564544;  // "DEVE"
constexpr ULONG kCallbacksVersion = 0x200;

// Device states: no I/O reaches the bus while the state is kDeviceNotUsable.
constexpr ULONG kDeviceNotUsable = 0;
constexpr ULONG kDeviceInitialising = 1;
constexpr ULONG kDeviceStarted = 2;

// Framework options set by the camera layer.
constexpr ULONG kOptionDirectStream0 = 0x01;
constexpr ULONG kOptionDirectStream1 = 0x02;
constexpr ULONG kOptionStillNeedsVideoFormat = 0x04;
constexpr ULONG kOptionButtonEvents = 0x08;

// Pipe configuration bytes the camera layer returns from Configure, two per pipe.
constexpr UCHAR kPipeVideo = 0x01;  // association bits
constexpr UCHAR kPipeStill = 0x02;
constexpr UCHAR kPipeData = 0x01;  // flags
constexpr UCHAR kPipeShared = 0x02;
constexpr UCHAR kPipeSync = 0x04;
constexpr UCHAR kPipeUnused = 0x08;

struct PipeRecord {
    UCHAR type;         // pipe type & 3: 0 control, 1 isochronous, 2 bulk, 3 interrupt
    UCHAR isIn;         // endpoint address bit 7
    USHORT maxPacket;   // effective packet size, high-bandwidth multiplier applied
    UCHAR association;  // bit 0 video stream, bit 1 still stream
    UCHAR pipeFlags;
    PVOID reserved;
    LIST_ENTRY pendingBulk;
    LIST_ENTRY waitingBulk;
};

// Packet flags ProcessPacket reports for each packet.
constexpr ULONG kPacketDropFrame = 0x02;     // the frame being assembled is lost
constexpr ULONG kPacketNextIsStill = 0x04;   // the next frame goes to the still pin
constexpr ULONG kPacketFrameIsStill = 0x08;  // the frame being assembled is a still

// Camera layer entry points, in slot order (slot 0 is reserved).
using InitializeRoutine = NTSTATUS (*)(DEVICE_OBJECT* busDevice, CameraContext* context);
using UninitializeRoutine = NTSTATUS (*)(DEVICE_OBJECT* busDevice, CameraContext* context);
using ProcessPacketRoutine = ULONG (*)(DEVICE_OBJECT* busDevice, CameraContext* context,
                                       CameraFrameContext* frameContext,
                                       USBD_ISO_PACKET_DESCRIPTOR* syncPacket, PVOID syncByte,
                                       USBD_ISO_PACKET_DESCRIPTOR* dataPacket, PVOID dataPointer,
                                       BOOLEAN* frameIsNew, ULONG* packetFlags, ULONG* dataOffset);
using NewFrameRoutine = void (*)(CameraContext* context, CameraFrameContext* frameContext,
                                 ULONG streamNumber, ULONG* frameBytesAvailable);
using ProcessRawFrameRoutine = NTSTATUS (*)(DEVICE_OBJECT* busDevice, CameraContext* context,
                                            CameraFrameContext* frameContext, PVOID frameBuffer,
                                            ULONG frameBufferLength, PVOID rawBuffer,
                                            ULONG rawBufferSize, ULONG packetCount,
                                            ULONG* bytesReturned, ULONG rawBytes,
                                            ULONG streamNumber);
using StartCaptureRoutine = NTSTATUS (*)(DEVICE_OBJECT* busDevice, CameraContext* context,
                                         ULONG streamNumber);
using StopCaptureRoutine = NTSTATUS (*)(DEVICE_OBJECT* busDevice, CameraContext* context,
                                        ULONG streamNumber);
using ConfigureRoutine = NTSTATUS (*)(DEVICE_OBJECT* busDevice, CameraContext* context,
                                      USBD_INTERFACE_INFORMATION* interfaceInfo,
                                      USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor,
                                      ULONG pipeCount, UCHAR* pipeConfig,
                                      USB_DEVICE_DESCRIPTOR* deviceDescriptor);
using SaveStateRoutine = NTSTATUS (*)(DEVICE_OBJECT* busDevice, CameraContext* context);
using RestoreStateRoutine = NTSTATUS (*)(DEVICE_OBJECT* busDevice, CameraContext* context);
using AllocateBandwidthRoutine = NTSTATUS (*)(DEVICE_OBJECT* busDevice, CameraContext* context,
                                              ULONG* rawFrameBytes,
                                              KS_DATAFORMAT_VIDEOINFOHEADER* format,
                                              ULONG streamNumber);
using FreeBandwidthRoutine = NTSTATUS (*)(DEVICE_OBJECT* busDevice, CameraContext* context,
                                          ULONG streamNumber);

struct CameraCallbacks {
    PVOID reserved;
    InitializeRoutine Initialize;
    UninitializeRoutine Uninitialize;
    ProcessPacketRoutine ProcessPacket;
    NewFrameRoutine NewFrame;
    ProcessRawFrameRoutine ProcessRawFrame;
    StartCaptureRoutine StartCapture;
    StopCaptureRoutine StopCapture;
    ConfigureRoutine Configure;
    SaveStateRoutine SaveState;
    RestoreStateRoutine RestoreState;
    AllocateBandwidthRoutine AllocateBandwidth;
    FreeBandwidthRoutine FreeBandwidth;
};
static_assert(sizeof(CameraCallbacks) == 13 * sizeof(PVOID));

struct FrameworkDevice {
    ULONG signature;
    StreamChannel* channels[2];
    LIST_ENTRY controlQueue[2];
    ULONG controlBusy[2];
    KSPIN_LOCK controlLock;
    LIST_ENTRY frameQueue;
    KSPIN_LOCK frameQueueLock;
    KSEMAPHORE frameSemaphore;
    UCHAR stopThread;
    PVOID threadObject;
    LONG resetPending[2];
    KSEMAPHORE callLock;
    KSEMAPHORE urbLock;
    // Held by the processing thread while the camera turns a frame into a picture, and around each
    // capture start and stop: what the camera sets up for capture never changes under a frame.
    // Taken after callLock and before urbLock.
    KSEMAPHORE frameLock;
    ULONG streamCount;
    ULONG deviceState;  // read with DeviceState(): the frame path reads it beside passive code
    ULONG openCount[2];
    DEVICE_OBJECT* busDevice;
    DEVICE_OBJECT* classDevice;
    DEVICE_OBJECT* realPhysicalDevice;
    USBD_CONFIGURATION_HANDLE configurationHandle;
    USB_DEVICE_DESCRIPTOR* deviceDescriptor;
    USBD_INTERFACE_INFORMATION* interfaceInfo;
    LONG syncPipe;
    LONG videoPipe;
    UCHAR videoStream;
    LONG stillPipe;
    UCHAR stillStream;
    UCHAR multiplexed;
    UCHAR removed;
    ULONG powerState;
    ULONG options;
    CameraCallbacks callbacks;
    ULONG callbacksVersion;
    PipeRecord* pipes;
    ULONG buttonEventsEnabled;
    ULONG idProduct;
    // Guards the packet walk, the currentRead of both streams and the channel slots as the frame
    // path sees them: the video stream's walk fills the still stream's reads too.
    KSPIN_LOCK packetLock;
    LONG deferredRequests;  // through DeferredRequests(): raised and lowered on other threads
    KEVENT deferredDrained;
    // Pipe recoveries that restarted a stream after a failed transfer; read by tools beside the
    // reset workers, through PipeRecoveries().
    ULONG pipeRecoveries;
    LONG tornDown;  // set by the one tear-down of the device
};

// The device extension as the stream class allocates it.
struct DeviceExtension {
    FrameworkDevice framework;
    CameraContext camera;
};

constexpr ULONG kDeviceExtensionSize = 8152;
static_assert(sizeof(DeviceExtension) <= kDeviceExtensionSize,
              "the device extension outgrew its registration");
static_assert(std::is_trivially_default_constructible_v<DeviceExtension> &&
                  std::is_trivially_copyable_v<DeviceExtension>,
              "the device extension must be valid as the zeroed block the stream class hands out");

inline FrameworkDevice* FrameworkOf(CameraContext* context) {
    return &CONTAINING_RECORD(context, DeviceExtension, camera)->framework;
}

inline CameraContext* CameraOf(FrameworkDevice* device) {
    return &reinterpret_cast<DeviceExtension*>(device)->camera;
}

inline ULONG DeviceState(FrameworkDevice* device) {
    return std::atomic_ref<ULONG>(device->deviceState).load(std::memory_order_acquire);
}

inline void SetDeviceState(FrameworkDevice* device, ULONG state) {
    std::atomic_ref<ULONG>(device->deviceState).store(state, std::memory_order_release);
}

// powerState changes on the port's adapter thread and is read by stream requests beside it.
inline ULONG PowerState(FrameworkDevice* device) {
    return std::atomic_ref<ULONG>(device->powerState).load(std::memory_order_acquire);
}

inline ULONG PipeRecoveries(FrameworkDevice* device) {
    return std::atomic_ref<ULONG>(device->pipeRecoveries).load(std::memory_order_acquire);
}

// Register writes handed to a worker and not finished yet. While a tear-down waits for them
// kDeferredDraining is added, which refuses new ones.
constexpr LONG kDeferredDraining = 0x40000000;

inline std::atomic_ref<LONG> DeferredRequests(FrameworkDevice* device) {
    return std::atomic_ref<LONG>(device->deferredRequests);
}

// callLock, urbLock and frameLock: semaphores used as locks, released with priority increment 16.
inline void AcquireLock(KSEMAPHORE* lock) {
    KeWaitForSingleObject(lock, Executive, KernelMode, FALSE, nullptr);
}
inline void ReleaseLock(KSEMAPHORE* lock) {
    KeReleaseSemaphore(lock, 16, 1, FALSE);
}
