// The auto-exposure loop's run state. The loop's per-frame step belongs to the sensor module; what
// it keeps between frames starts afresh with every capture.
#pragma once

struct CameraContext;

// Capture start: the exposure run state takes its start values (none are kept yet).
void StartExposureRun(CameraContext* context);
