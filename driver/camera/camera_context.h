// The camera layer's record, directly behind the framework's in the device extension. Fields are
// grouped by the part of the driver that owns them.
#pragma once

#include <atomic>

#include "driver/camera/loop_report.h"
#include "driver/framework/framework_interface.h"
#include "driver/pipeline/white_balance_state.h"
#include "driver/sensor/configuration.h"
#include "driver/sensor/property_state.h"
#include "driver/sensor/sensor_module.h"
#include "platform/kernel/kernel.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/usb/usb.h"

constexpr ULONG kCameraSignatureSize = 20;
constexpr ULONG kMaxFormatsPerPin = 16;

// Output kinds of an opened format, as the picture path produces them.
constexpr ULONG kOutputRgb565 = 1;
constexpr ULONG kOutputMjpg = 4;
constexpr ULONG kOutputRgb24 = 6;
constexpr ULONG kOutputUyvy = 7;

struct CameraContext {
    CHAR signature[4];  // "KVNT" once configured
    ULONG signatureSize;
    USBD_INTERFACE_INFORMATION*
        savedInterface;  // its alternate-setting byte holds the index to try next
    KS_DATAFORMAT_VIDEOINFOHEADER openFormat;
    ULONG streamCount;

    // Frame assembly.
    UCHAR buttonState;
    UCHAR frameToggle;
    ULONG frameBytes;  // bytes of the frame that its read's raw buffer holds
    ULONG frameRoom;   // size of that raw buffer (NewFrame's bytes available)
    ULONG frameSequence;
    ULONG expectedFrameBytes;
    UCHAR statusBlock[53];
    UCHAR statistics[29];
    UCHAR quality;
    UCHAR eventFlags;

    // Identity.
    UCHAR chipId;    // camera register 0x06
    UCHAR sensorId;  // low nibble of camera register 0x07
    USHORT productId;
    DEVICE_OBJECT* classDeviceCopy;
    DEVICE_OBJECT* physicalDeviceCopy;

    // Streaming.
    UCHAR addHeader;
    UCHAR running;
    ULONG rawFrameBytes;
    ULONG formatIndex;
    ULONG outputKind;

    // The still-image device interface.
    UNICODE_STRING deviceInterfaceName;
    UCHAR deviceInterfaceOn;

    FrameworkInterface frameworkInterface;
    UCHAR* scratchPicture;
    KTIMER buttonTimer;

    // The button counter in the registry.
    UCHAR notificationKeyOpen;
    HANDLE notificationKey;
    UNICODE_STRING notificationName;
    ULONG notificationCounter;

    // Formats each pin offers, built at every device start from this device's registers.
    const KSDATAFORMAT* formatList[2][kMaxFormatsPerPin];
    ULONG formatCount[2];

    // Configuration.
    ULONG configState;       // kBlockLoaded, kSettingsLoaded
    UCHAR skipFirstMonitor;  // the one-shot flag that skips the first monitor preset
    UCHAR streamOpenMark;    // the video stream has been opened since start-up
    SensorConfiguration config;
    ULONG settings[18];         // the user settings, Mirror .. Bulb
    UCHAR shadowRegisters[13];  // copies of the mirrored bridge registers (shadow_registers.h)
    UCHAR sensorBusCommand;     // I2c[2]: the bridge's serial-bus command byte
    UCHAR effectActive;         // an image effect other than Normal is on
    UCHAR topIndex;             // the exposure loop's top index for the current OpMode
    const WCHAR* sensorName;    // "DefaultConfig\" subkey of the detected sensor (variant aware)

    // The white-balance loop (white_balance_state.h), shared with property requests.
    WhiteBalanceState whiteBalance;

    // The installed sensor module (all zero: none, the defaults run).
    SensorModuleSlots sensorModule;
    UCHAR moduleCode;

    // Shared by the packet walk, the processing thread and property requests without a lock:
    // reach these (and eventFlags, quality, statusBlock, statistics above) only through the
    // accessors below.
    UCHAR snapshotRequested;  // a client asked for the next frame as a still
    ULONG controlSwitch;      // 2 and above: the sensor module's frame step is skipped
    // White-balance gains waiting to be written (registers 0x87, 0x88, 0x89) and the frame phases
    // (sequence modulo 4, one bit each) in which gains are written and statistics are taken.
    UCHAR pendingGains[3];
    UCHAR gainsPending;
    UCHAR gainsHeld;
    ULONG gainWriteMask;             // kGainWriteMaskStart after start-up
    ULONG statisticsMask;            // kStatisticsMaskStart after start-up
    SensorModuleState* moduleState;  // present while capture runs

    // Auto exposure: manual values, force-noise flag and the module state's lock (accessors in
    // driver/pipeline/auto_exposure.h).
    ExposureControl exposure;

    ULONG loopReport[kLoopReportValues];  // a LoopReport, published per frame (loop_report.h)

    // Property sets: what the private set keeps between requests.
    PropertyState properties;
};

// eventFlags bits.
constexpr UCHAR kEventButtonPressed = 0x40;  // a press waits to be counted
constexpr UCHAR kEventHoldFrames = 0x80;     // frames are dropped while the sensor settles

constexpr ULONG kGainWriteMaskStart = 0x9;   // phases 0 and 3
constexpr ULONG kStatisticsMaskStart = 0x8;  // phase 3

// The record is a plain zeroed block, so its shared fields cannot be std::atomic members: every
// access goes through an atomic_ref. Relaxed order unless a value publishes others.
template <typename T>
std::atomic_ref<T> SharedField(T& field) {
    return std::atomic_ref<T>(field);
}

inline UCHAR EventFlags(CameraContext* context) {
    return SharedField(context->eventFlags).load(std::memory_order_relaxed);
}
inline void SetEventFlags(CameraContext* context, UCHAR bits) {
    SharedField(context->eventFlags).fetch_or(bits, std::memory_order_relaxed);
}
// Returns the flags as they were before the clear.
inline UCHAR ClearEventFlags(CameraContext* context, UCHAR bits) {
    return SharedField(context->eventFlags)
        .fetch_and(static_cast<UCHAR>(~bits), std::memory_order_relaxed);
}

inline UCHAR FrameQuality(CameraContext* context) {
    return SharedField(context->quality).load(std::memory_order_relaxed);
}

inline void RequestSnapshot(CameraContext* context) {
    SharedField(context->snapshotRequested).store(1, std::memory_order_relaxed);
}
// Takes the request: nonzero when one was waiting.
inline UCHAR TakeSnapshotRequest(CameraContext* context) {
    return SharedField(context->snapshotRequested).exchange(0, std::memory_order_relaxed);
}

inline ULONG ControlSwitch(CameraContext* context) {
    return SharedField(context->controlSwitch).load(std::memory_order_relaxed);
}
inline void SetControlSwitch(CameraContext* context, ULONG value) {
    SharedField(context->controlSwitch).store(value, std::memory_order_relaxed);
}

// The gains are published by the pending flag: a reader that sees it set sees these gains.
inline void SetPendingGains(CameraContext* context, UCHAR red, UCHAR green, UCHAR blue) {
    SharedField(context->pendingGains[0]).store(red, std::memory_order_relaxed);
    SharedField(context->pendingGains[1]).store(green, std::memory_order_relaxed);
    SharedField(context->pendingGains[2]).store(blue, std::memory_order_relaxed);
    SharedField(context->gainsPending).store(1, std::memory_order_release);
}
inline UCHAR GainsPending(CameraContext* context) {
    return SharedField(context->gainsPending).load(std::memory_order_acquire);
}
inline void ClearGainsPending(CameraContext* context) {
    SharedField(context->gainsPending).store(0, std::memory_order_relaxed);
}
inline UCHAR PendingGain(CameraContext* context, ULONG channel) {
    return SharedField(context->pendingGains[channel]).load(std::memory_order_relaxed);
}
inline UCHAR GainsHeld(CameraContext* context) {
    return SharedField(context->gainsHeld).load(std::memory_order_relaxed);
}
inline void SetGainsHeld(CameraContext* context, UCHAR held) {
    SharedField(context->gainsHeld).store(held, std::memory_order_relaxed);
}
inline ULONG GainWriteMask(CameraContext* context) {
    return SharedField(context->gainWriteMask).load(std::memory_order_relaxed);
}
inline void SetGainWriteMask(CameraContext* context, ULONG mask) {
    SharedField(context->gainWriteMask).store(mask, std::memory_order_relaxed);
}
inline ULONG StatisticsMask(CameraContext* context) {
    return SharedField(context->statisticsMask).load(std::memory_order_relaxed);
}
inline void SetStatisticsMask(CameraContext* context, ULONG mask) {
    SharedField(context->statisticsMask).store(mask, std::memory_order_relaxed);
}

// Byte arrays written by the packet walk and read by the processing thread (the status block and
// the statistics): each byte is its own atomic, so a reader may see a mix of two packets, which
// the control loops tolerate, but never a torn byte.
inline void StoreSharedBytes(UCHAR* destination, const UCHAR* source, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        SharedField(destination[i]).store(source[i], std::memory_order_relaxed);
    }
}
inline void LoadSharedBytes(UCHAR* destination, UCHAR* source, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        destination[i] = SharedField(source[i]).load(std::memory_order_relaxed);
    }
}
