// The auto-exposure loop: one brightness value per frame from the bridge's 3 x 3 window
// statistics, and in frame phase 0 the decision that keeps it inside the target window by moving
// along the exposure table and changing the sensor gain. The sensor module's frame step calls it
// and carries the result to its sensor (driver/sensor/sensor_frame_step.cpp).
#pragma once

#include "driver/camera/camera_context.h"

// Configuration values the tuning item changes while frames are processed: every access by
// either side is atomic.
template <typename T>
T Tuned(T& field) {
    return SharedField(field).load(std::memory_order_relaxed);
}
template <typename T, typename V>
void SetTuned(T& field, V value) {
    SharedField(field).store(static_cast<T>(value), std::memory_order_relaxed);
}

inline ULONG ManualExposureIndex(CameraContext* context) {
    return Tuned(context->exposure.manualIndex);
}
inline ULONG ManualExposureGain(CameraContext* context) {
    return Tuned(context->exposure.manualGain);
}

// Serialises the module state between the frame step, the module's slots and capture stop.
void LockModuleState(CameraContext* context);
void UnlockModuleState(CameraContext* context);

// Device start-up (before any stream): the lock becomes usable.
void InitializeExposureControl(CameraContext* context);

// Capture start: the exposure run state takes its start values (the loop runs automatically).
void StartExposureRun(CameraContext* context);

// The frame brightness from a status packet (53 bytes, first byte 0x5A).
ULONG FrameBrightness(CameraContext* context, const UCHAR* status);

// The exposure indexes the loop may use: I_lo and I_hi, bounded to the current table.
struct ExposureBounds {
    ULONG low;
    ULONG high;
};
ExposureBounds ExposureIndexBounds(CameraContext* context, const SensorModuleState* state);

// What the phase-0 decision changed.
struct ExposureDecision {
    ULONG previousIndex;
    bool indexChanged;
    bool gainChanged;
    bool digitalChanged;
};

// The phase-0 decision on the state, with `brightness` the frame's own measure (already in the
// ring). Sets eventFlags bits 1, 2, 4 for what changed and releases the frame hold once no
// exposure write is pending. Writes nothing to the camera.
ExposureDecision DecideExposure(CameraContext* context, SensorModuleState* state, ULONG brightness);

// The units digit of the noise table for a pending kind (1 to 3) at the current position.
ULONG NoiseSituation(CameraContext* context, const SensorModuleState* state, ULONG kind);

// Writes the pending noise setting, if any, and clears it once the camera took it.
NTSTATUS WriteNoiseSetting(CameraContext* context, SensorModuleState* state);
