// The driver-side white-balance loop as frame processing, capture start, the WhiteBalance setting
// and the tuning item reach it. The loop's record is CameraContext::whiteBalance
// (white_balance_state.h); its pieces are declared in white_balance_internal.h.
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

struct CameraContext;
struct CameraFrameContext;

// Device start-up: the loop's start values, from the configuration's white-balance values when
// the block was loaded. The driver balances (mode 2) only when class 2 is configured.
void InitializeWhiteBalance(CameraContext* context, bool blockLoaded);
// Capture start: the run state starts afresh from the gains the camera has now.
void StartWhiteBalanceRun(CameraContext* context);

bool WhiteBalanceStatisticsAllowed(CameraContext* context);
bool DriverWhiteBalanceActive(CameraContext* context);
bool PixelGainsBeforeStatistics(CameraContext* context);
bool PixelGainsAfterStatistics(CameraContext* context);

// A frame was lost in decoding: the loop keeps converging on the gains it has.
void WhiteBalanceAfterLostFrame(CameraContext* context, ULONG sequence);
// Passes every pixel of a bottom-up BGR picture through the red and blue gain tables.
void ApplyPixelGains(CameraContext* context, UCHAR* picture, ULONG width, ULONG height);
// Measures the picture and decides on new target gains; returns the decision's result flags.
ULONG RunWhiteBalancePass(CameraContext* context, CameraFrameContext* frameContext, UCHAR* picture,
                          ULONG width, ULONG height);
// Moves the gains one step towards their targets; `passResult` is what this frame's pass
// returned (0 when none ran).
void RunWhiteBalanceGainStep(CameraContext* context, ULONG passResult, ULONG sequence);

// The bridge's gain registers were written with these values.
void NoteWhiteBalanceGainsWritten(CameraContext* context, ULONG red, ULONG green, ULONG blue);
// The gains the picture gets now: the table gains in the table modes, otherwise the gains last
// written to the bridge.
void AppliedWhiteBalanceGains(CameraContext* context, ULONG gains[3]);
ULONG WhiteBalanceMode(CameraContext* context);

// The WhiteBalance user setting: manual gains, the bridge's own balance or the driver's.
NTSTATUS ApplyWhiteBalanceSetting(CameraContext* context, ULONG value, ULONG red, ULONG green,
                                  ULONG blue);
