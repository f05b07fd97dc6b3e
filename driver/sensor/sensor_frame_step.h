// The sensor modules' per-frame step: the exposure decision of frame phase 0 carried to each
// sensor through the bridge's exposure-load registers, split over the frame phases as the sensor
// needs, the noise settings, and the modules' own per-frame actions.
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

struct CameraContext;
struct CameraFrameContext;

// Slot 3 of every module with an exposure loop. Does nothing without module state or without a
// status packet in the frame.
NTSTATUS SensorFrameStep(CameraContext* context, CameraFrameContext* frameContext);

// Whether `moduleCode` runs the exposure loop (and so has a frame step).
bool ModuleHasFrameStep(UCHAR moduleCode);
