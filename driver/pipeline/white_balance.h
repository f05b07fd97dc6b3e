// The driver-side white-balance loop as frame processing calls it. Only the start values of the
// frame phases exist so far; the loop itself (modes, block statistics, the estimator, the pixel
// tables and the gain step) is still to come, and until it does every predicate answers as a
// camera that balances colour by itself would: no statistics, no driver balance, no tables.
#pragma once

#include "platform/kernel/types.h"

struct CameraContext;
struct CameraFrameContext;

// Device start-up: the loop's start values, with or without the loaded configuration. Until the
// balance loop is in place the bridge balances on its own (mode 1) from the base gain.
void InitializeWhiteBalance(CameraContext* context, bool blockLoaded);
// Capture start: the run state starts afresh.
void StartWhiteBalanceRun(CameraContext* context);

bool WhiteBalanceStatisticsAllowed(CameraContext* context);
bool DriverWhiteBalanceActive(CameraContext* context);
bool PixelGainsBeforeStatistics(CameraContext* context);
bool PixelGainsAfterStatistics(CameraContext* context);

// A frame was lost in decoding: the loop keeps converging on the gains it has.
void WhiteBalanceAfterLostFrame(CameraContext* context);
// Passes every pixel of a bottom-up BGR picture through the red and blue gain tables.
void ApplyPixelGains(CameraContext* context, UCHAR* picture, ULONG width, ULONG height);
// Measures the picture and decides on new target gains; returns the decision's result flags.
ULONG RunWhiteBalancePass(CameraContext* context, CameraFrameContext* frameContext, UCHAR* picture,
                          ULONG width, ULONG height);
// Moves the gains one step towards their targets; `passResult` is what this frame's pass
// returned (0 when none ran).
void RunWhiteBalanceGainStep(CameraContext* context, ULONG passResult);
