// The pieces of the white-balance loop, one file each: the pixel tables, the block statistics with
// the clip detector, the estimator with its classification, and the decision with the target
// update and the gain step. white_balance.cpp ties them to frame processing.
#pragma once

#include "driver/pipeline/white_balance_state.h"
#include "platform/kernel/ntstatus.h"

struct CameraContext;

// pixel_gain_tables.cpp
// Rebuilds the red table when red or green changed and the blue table when blue or green
// changed, or both when forced; remembers the gains as the table gains.
void BuildPixelTables(WhiteBalanceState& state, ULONG red, ULONG green, ULONG blue, bool force);
void ApplyPixelTables(WhiteBalanceState& state, UCHAR* picture, ULONG pixels);

// white_balance_statistics.cpp
// Fits the grid to the picture; false when the grid cannot be measured on it.
bool AdaptBlockGrid(WhiteBalanceState& state, ULONG width, ULONG height);
// Samples every block of the picture (bottom-up BGR), flags clipped blocks, moves the history on.
void CollectBlockStatistics(WhiteBalanceState& state, UCHAR* picture, ULONG width, ULONG height);
// The changes of the gain-normalised channel averages since the previous pass.
void ChannelChanges(const WhiteBalanceState& state, LONG changes[3]);
ULONG DetectColourClipping(WhiteBalanceState& state);

// white_balance_estimator.cpp
LONG IlluminantSlope(const IlluminantClass& illuminant);
void LoadIlluminantClasses(WhiteBalanceState& state, const LONG (*q)[14]);
// The class (0 to 3) whose balancing range and locus hold mean values R, G, B at scale K;
// kWbNoClass when none does.
ULONG ClassifyColour(const WhiteBalanceState& state, ULONG red, ULONG green, ULONG blue,
                     ULONG scale);
struct WhiteBalanceEstimate {
    bool exists;
    ULONG resultClass;
    ULONG newRed;
    ULONG newBlue;
};
WhiteBalanceEstimate RunEstimator(WhiteBalanceState& state, ULONG blocks, ULONG scale, ULONG bonus,
                                  ULONG minimumClassSize, ULONG options);

// white_balance_decision.cpp
ULONG DecideWhiteBalance(CameraContext* context, const UCHAR* status, ULONG flags);
void UpdateWhiteBalanceTargets(WhiteBalanceState& state, ULONG newRed, ULONG newBlue,
                               ULONG resultClass, ULONG force);
void StepWhiteBalanceGains(CameraContext* context, bool forced, ULONG frameCounter);

// white_balance.cpp
bool WhiteBalancePermission(CameraContext* context);
void SetWhiteBalancePermission(CameraContext* context, bool permitted);
NTSTATUS ReadCurrentGains(CameraContext* context);
NTSTATUS SetWhiteBalanceMode(CameraContext* context, ULONG mode);
// Register 0x80 bit 2: set while the bridge balances, which the permission and `mode` decide.
NTSTATUS WriteBridgeBalance(CameraContext* context, ULONG mode);
bool DriverBalancesIn(ULONG mode);
