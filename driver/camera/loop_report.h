// What the exposure and white-balance loops did with the last frame, for diagnostics: published by
// the processing thread after each frame, read from any thread (the command-line tool prints it
// per delivered frame).
#pragma once

#include "platform/kernel/types.h"

struct CameraContext;

struct LoopReport {
    ULONG sequence;       // the frame's sequence number
    ULONG exposureIndex;  // exposure-table entry the sensor runs with
    ULONG gain;           // sensor gain
    ULONG brightness;     // the frame brightness the exposure step measured
    ULONG whiteBalanceMode;
    ULONG gains[3];  // red, green, blue gains the white balance applies (32 = 1.0)
};
constexpr ULONG kLoopReportValues = sizeof(LoopReport) / sizeof(ULONG);

// Processing thread, once per frame after the loops have run.
void PublishLoopReport(CameraContext* context, ULONG sequence);
LoopReport ReadLoopReport(CameraContext* context);
