// The five operations of the installed sensor module. Installing a module replaces all five; a
// zeroed table (no module installed) behaves as the defaults, which do nothing and succeed, so
// callers go through the Call* helpers below.
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

struct CameraContext;
struct CameraFrameContext;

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
