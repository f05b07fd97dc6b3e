// The five operations of the installed sensor module. Installing a module replaces all five; a
// zeroed table (no module installed) behaves as the defaults, which do nothing and succeed, so
// callers go through the Call* helpers below.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

struct CameraContext;
struct CameraFrameContext;

// Module codes (CameraContext::moduleCode).
constexpr UCHAR kModuleMicron = 0;
constexpr UCHAR kModuleR74 = 1;
constexpr UCHAR kModuleP41K = 3;
constexpr UCHAR kModuleR31 = 6;
constexpr UCHAR kModuleR57B = 7;
constexpr UCHAR kModuleSN4417 = 8;
constexpr UCHAR kModuleOV7670 = 10;  // also the OV7635 variant
constexpr UCHAR kModuleR46 = 11;
constexpr UCHAR kModuleGC0305 = 12;
constexpr UCHAR kNoModule = 0xFF;

// eventFlags bits the modules use (the frame path's own bits are beside CameraContext).
constexpr UCHAR kEventExposureChanged = 0x01;  // the whole exposure set must be rewritten
constexpr UCHAR kEventIndexChanged = 0x02;
constexpr UCHAR kEventGainChanged = 0x04;
constexpr UCHAR kEventBridgeClockChanged = 0x08;  // SN4417: frames settle on a new 0x09 value
constexpr UCHAR kEventDigitalChanged = 0x10;

// One step of a module's exposure table, from the shortest exposure to the longest.
struct ExposureEntry {
    ULONG first;  // timing values for the sensor's blanking registers
    ULONG second;
    ULONG integration;  // rows
    ULONG bridge09;     // value of bridge register 0x09 (written by SN4417 and GC0305 only)
    ULONG minGain;      // the entry's own gain bounds and step; the loop takes the configured ones
    ULONG maxGain;
    ULONG gainStep;
};

struct ExposureTable {
    const ExposureEntry* entries;
    ULONG count;
};

constexpr ULONG kMaxExposureEntries = 26;

// What a running module keeps between frames; allocated at capture start, freed at stop.
struct SensorModuleState {
    ULONG index;    // current exposure-table entry
    ULONG gain;     // sensor gain
    ULONG digital;  // digital integration, below the table's shortest exposure
    UCHAR digitalInUse;
    ULONG skip;         // frames still to be marked damaged
    ULONG fullIndex;    // first entry at full integration: 7 in flicker mode 0, else 3
    ULONG flickerMode;  // 0 to 2
    ExposureTable table;
    UCHAR gainStep[kMaxExposureEntries];
    ULONG minGain[kMaxExposureEntries];
    ULONG maxGain[kMaxExposureEntries];
    ULONG normalMaximumGain;  // at the top index in operating mode 0
    ULONG brightness[4];      // one per frame phase
    ULONG pendingNoise;
    UCHAR mirrorFlipHigh;  // high byte of the sensor's mirror/flip register

    // What the frame step keeps for the modules' own per-frame actions.
    UCHAR startWritesDone;  // the bridge registers some modules write once after start
    UCHAR contentSeen;      // a frame has shown content: register 0x66 stops stepping
    UCHAR readoutPhase;     // bits 0-1 of bridge register 0x66 while they step
    UCHAR loadedEarly;      // a phase-0 load went out in this round of four frames
    UCHAR loadedLate;       // a phase-1 load went out in this round of four frames
    UCHAR dropNextPhase0;   // the next frame of phase 0 is dropped
    UCHAR dropNextPhase3;   // the next frame of phase 3 is dropped
    ULONG bridgeClock;      // the fourth number of the entry last seen in phase 3 (0: none yet)
    ULONG lastSequence;     // the last frame the step saw, to catch up on phases it missed
    UCHAR sequenceSeen;
};

// The exposure loop's part of the camera context: the manual values the tuning item sets and the
// processing thread reads, and the lock that keeps the module state whole while a property
// request (mirror, flip, flicker, tuning) changes it beside the frame step or capture stops.
struct ExposureControl {
    KSEMAPHORE stateLock;  // limit 1; never held while waiting for another lock than urbLock
    ULONG manualIndex;     // control switch 1: the exposure index and gain to run with
    ULONG manualGain;
    UCHAR forceNoise;  // the next noise write opens register 0xA6's high bits first
};

using SensorStartRoutine = NTSTATUS (*)(CameraContext* context);
using SensorStopRoutine = NTSTATUS (*)(CameraContext* context);
using SensorFrameStepRoutine = NTSTATUS (*)(CameraContext* context,
                                            CameraFrameContext* frameContext);
// `registerValue` is the value of bridge register 0x80 the caller is about to write; the module
// may rewrite its bits 6 and 7.
using SensorSetMirrorFlipRoutine = NTSTATUS (*)(CameraContext* context, BOOLEAN isMirror,
                                                BOOLEAN on, UCHAR* registerValue);
using SensorSetFlickerRoutine = NTSTATUS (*)(CameraContext* context, ULONG flicker);

struct SensorModuleSlots {
    SensorStartRoutine SensorStart;
    SensorStopRoutine SensorStop;
    SensorFrameStepRoutine SensorFrameStep;
    SensorSetMirrorFlipRoutine SensorSetMirrorFlip;
    SensorSetFlickerRoutine SensorSetFlicker;
};

inline NTSTATUS CallSensorStart(const SensorModuleSlots& slots, CameraContext* context) {
    return slots.SensorStart != nullptr ? slots.SensorStart(context) : STATUS_SUCCESS;
}
inline NTSTATUS CallSensorStop(const SensorModuleSlots& slots, CameraContext* context) {
    return slots.SensorStop != nullptr ? slots.SensorStop(context) : STATUS_SUCCESS;
}
inline NTSTATUS CallSensorFrameStep(const SensorModuleSlots& slots, CameraContext* context,
                                    CameraFrameContext* frameContext) {
    return slots.SensorFrameStep != nullptr ? slots.SensorFrameStep(context, frameContext)
                                            : STATUS_SUCCESS;
}
inline NTSTATUS CallSensorSetMirrorFlip(const SensorModuleSlots& slots, CameraContext* context,
                                        BOOLEAN isMirror, BOOLEAN on, UCHAR* registerValue) {
    return slots.SensorSetMirrorFlip != nullptr
               ? slots.SensorSetMirrorFlip(context, isMirror, on, registerValue)
               : STATUS_SUCCESS;
}
inline NTSTATUS CallSensorSetFlicker(const SensorModuleSlots& slots, CameraContext* context,
                                     ULONG flicker) {
    return slots.SensorSetFlicker != nullptr ? slots.SensorSetFlicker(context, flicker)
                                             : STATUS_SUCCESS;
}
