// The white-balance loop's frame of reference: its start values, the modes and what they switch
// on in the camera, the permission bit it shares with the WhiteBalance setting, and the calls
// frame processing makes into it.
#include "driver/pipeline/white_balance.h"

#include "driver/camera/camera_context.h"
#include "driver/camera/camera_frame_context.h"
#include "driver/framework/register_access.h"
#include "driver/pipeline/white_balance_internal.h"
#include "driver/sensor/shadow_registers.h"

namespace {

constexpr UCHAR kRegisterControl = 0x80;  // bit 2: the bridge balances; its copy: permission
constexpr UCHAR kBridgeBalance = 0x04;
constexpr UCHAR kRegisterRedGain = 0x87;
constexpr UCHAR kRegisterGreenGain = 0x88;
constexpr UCHAR kRegisterBlueGain = 0x89;
constexpr UCHAR kRegisterGainSelect = 0xA4;  // write 2 or 3, then read red or blue back
constexpr UCHAR kRegisterBalanceOptions = 0xC5;
// Fallback gain: used when no configured base gain is available, when a gain register reads back
// as zero, and as the identity value for the pixel tables.
constexpr ULONG kDefaultGain = 32;

// Uses the configured base gain only when the configuration block was loaded and its value is
// nonzero. For example, an unloaded block or an nBaseGain of 0 both give 32.
ULONG BaseGain(CameraContext* context, bool blockLoaded) {
    const ULONG base = blockLoaded ? context->config.nBaseGain : 0;
    return base != 0 ? base : kDefaultGain;
}

// Every read and change of the permission bit goes through this atomic view of the shadow copy of
// register 0x80. The fetch_or and fetch_and updates keep the other bits of that byte when other
// code writes them at the same time.
std::atomic_ref<UCHAR> ControlShadow(CameraContext* context) {
    return SharedField(*ShadowRegister(context, kRegisterControl));
}

UCHAR WithBit(UCHAR value, UCHAR bit, bool set) {
    return set ? static_cast<UCHAR>(value | bit) : static_cast<UCHAR>(value & ~bit);
}

// Six tuning values come from the configuration only when the block was loaded, and otherwise
// default to 4, 10, 8, 8, 0 and 0. The remaining fields and counters are reset to fixed values on
// every call.
void LoadParameters(WhiteBalanceState& state, const SensorConfiguration& config, bool blockLoaded) {
    state.convergeRatio = blockLoaded ? config.nAWBConvergeRatio : 4;
    state.stableRadius = blockLoaded ? config.nAWBStableRadius : 10;
    state.holeCount = blockLoaded ? config.nAWBStableHoleNu : 8;
    state.setGainPeriod = blockLoaded ? config.nAWBSetGainPerNFrames : 8;
    state.stateCountSlot = blockLoaded ? config.nAWBStateNu : 0;
    state.changeClipSlot = blockLoaded ? config.nAWBChangeClip : 0;
    state.holeCounter = 0;
    state.freeTake = 10;
    state.rate = 1;
    state.settleCountdown = 1;
    state.noResultCountdown = 4;
    state.noResultReload = 4;
    state.changeRadius = 8;
    state.changeLimit = 36;
    state.bonusBase = 5;
    state.countdownReload = 5;
    state.stepClip = 12;
    state.clipPercentA = 10;
    state.clipPercentV = 12;
    state.clipPercentVMinimum = 12;
    state.clipPercentW = 3;
    state.blockClipPercent = 80;
    state.thresholdOffset = 5;
    state.sourceFlipLimit = 8;
    state.modeSwitching = 1;
    state.alternateMode = 8;
    state.estimatorOptions = kWbColourCells | kWbBrightBoost;
    state.lastClass = kWbNoClass;
    state.flipCount = 0;
    state.sourceIsWindows = 0;
    state.gainsActive = 0;
}

// The grid starts with zero width and height and fixed thresholds, block sizes and class weights.
void LoadGrid(BlockGrid& grid) {
    grid.width = 0;
    grid.height = 0;
    grid.lowLevel = 20;
    grid.highLevel = 250;
    grid.blockWidth = 51;
    grid.blockHeight = 57;
    grid.columns = 12;
    grid.rows = 8;
    grid.left = 10;
    grid.top = 10;
    grid.stepX = 8;
    grid.stepY = 8;
    grid.ceiling = 240;
    grid.topPercent = 96;
    grid.bottomPercent = 53;
    grid.spare15 = 15;
    grid.minimumClassSize = 6;
    grid.spare100 = 100;
    grid.spare5 = 5;
    grid.currentClass = kWbNoClass;
    grid.resultClass = kWbNoClass;
    grid.classRadius = 3;
    grid.boostPercent = 84;
    grid.boostWeight = 1;
    grid.classWeight[0] = 30;
    grid.classWeight[1] = 30;
    grid.classWeight[2] = 100;
    grid.classWeight[3] = 30;
    grid.spare0 = 0;
    grid.finalRedWeight = 100;
    grid.finalBlueWeight = 100;
}

}  // namespace

// Modes 0, 1 and 5 are the only ones in range 0..8 where the driver does not run its own gain
// loop.
bool DriverBalancesIn(ULONG mode) {
    return mode == 2 || mode == 3 || mode == 4 || mode == 6 || mode == 7 || mode == 8;
}

bool WhiteBalancePermission(CameraContext* context) {
    return (ControlShadow(context).load(std::memory_order_relaxed) & kBridgeBalance) != 0;
}

void SetWhiteBalancePermission(CameraContext* context, bool permitted) {
    if (permitted) {
        ControlShadow(context).fetch_or(kBridgeBalance, std::memory_order_relaxed);
    } else {
        ControlShadow(context).fetch_and(static_cast<UCHAR>(~kBridgeBalance),
                                         std::memory_order_relaxed);
    }
}

// The masks, parameters and grid are set before the illuminant classes are loaded. Without a
// loaded block, the classes are all zero.
void InitializeWhiteBalance(CameraContext* context, bool blockLoaded) {
    WhiteBalanceState& state = context->whiteBalance;
    SetGainWriteMask(context, kGainWriteMaskStart);
    SetStatisticsMask(context, kStatisticsMaskStart);
    LoadParameters(state, context->config, blockLoaded);
    LoadGrid(state.grid);
    LONG classes[kWbClasses][14] = {};
    if (blockLoaded) {
        for (ULONG n = 0; n < kWbClasses; ++n) {
            for (ULONG i = 0; i < 14; ++i) {
                classes[n][i] = static_cast<LONG>(context->config.KVNTTemp[n][i]);
            }
        }
    }
    LoadIlluminantClasses(state, classes);
    const LONG q0 = classes[2][0];
    const LONG q1 = classes[2][1];
    // Class 2 counts as configured when its first two values are strictly increasing within
    // 1..254. For example, 40 and 90 give state 2 and mode 2, while zeros give state 0 and mode 1.
    const bool configured = 0 < q0 && q0 < q1 && q1 < 255;
    state.state = configured ? 2 : 0;
    state.mode = configured ? 2 : 1;
    const ULONG base = BaseGain(context, blockLoaded);
    for (ULONG c = 0; c < 3; ++c) {
        state.target[c] = base;
        state.step[c] = 1;
        // Each channel's pending camera gain starts at the base gain, truncated to a byte.
        SharedField(context->pendingGains[c])
            .store(static_cast<UCHAR>(base), std::memory_order_relaxed);
    }
    // The tables start as the identity, so a table mode never sees an empty one.
    BuildPixelTables(state, kDefaultGain, kDefaultGain, kDefaultGain, true);
}

// The run starts from the gains the camera has now, so the targets and tables begin where the
// picture already is. The read status is ignored, so a failed read leaves the previous current
// gains in use. The tunables that later passes may change are reset to their load-time values.
void StartWhiteBalanceRun(CameraContext* context) {
    WhiteBalanceState& state = context->whiteBalance;
    state.lastClass = kWbNoClass;
    state.freeTake = 10;
    ReadCurrentGains(context);
    for (ULONG c = 0; c < 3; ++c) {
        state.target[c] = static_cast<ULONG>(state.current[c]);
    }
    BuildPixelTables(state, state.current[0], state.current[1], state.current[2], true);
    state.clipPercentA = 10;
    state.blockClipPercent = 80;
    state.modeSwitching = 1;
    state.alternateMode = 8;
    state.estimatorOptions = kWbColourCells | kWbBrightBoost;
}

NTSTATUS ReadCurrentGains(CameraContext* context) {
    WhiteBalanceState& state = context->whiteBalance;
    // In mode 4 the camera's gains are all held at the green target, so the real per-channel gains
    // are the table gains.
    if (state.mode == 4) {
        for (ULONG c = 0; c < 3; ++c) {
            state.current[c] = static_cast<ULONG>(state.tableGains[c]);
        }
        return STATUS_SUCCESS;
    }
    UCHAR values[3] = {};
    // Green is read directly. Red and blue share the select register: writing 2 and then reading
    // gives red, and writing 3 and then reading gives blue, which is why c steps 0, 2.
    NTSTATUS status = RegisterAccess(context, 0, kRegisterGreenGain, &values[1], 1);
    for (ULONG c = 0; c < 3 && NT_SUCCESS(status); c += 2) {
        UCHAR select = c == 0 ? 2 : 3;
        status = RegisterAccess(context, 0, kRegisterGainSelect, &select, 0);
        if (NT_SUCCESS(status)) {
            status = RegisterAccess(context, 0, kRegisterGainSelect, &values[c], 1);
        }
    }
    if (!NT_SUCCESS(status)) {
        return status;  // the gains read last time stay
    }
    for (ULONG c = 0; c < 3; ++c) {
        // A gain that reads back as zero is replaced by 32.
        state.current[c] = values[c] != 0 ? values[c] : kDefaultGain;
    }
    return STATUS_SUCCESS;
}

// This read-modify-write of the hardware register keeps its other bits. It sets the bridge bit
// only with permission and mode 1 or 5. For example, with permission and mode 2 the bit is
// cleared, so the bridge stops balancing while the driver does.
NTSTATUS WriteBridgeBalance(CameraContext* context, ULONG mode) {
    UCHAR control = 0;
    NTSTATUS status = RegisterAccess(context, 0, kRegisterControl, &control, 1);
    if (NT_SUCCESS(status)) {
        control = WithBit(control, kBridgeBalance,
                          WhiteBalancePermission(context) && (mode == 1 || mode == 5));
        status = RegisterAccess(context, 0, kRegisterControl, &control, 0);
    }
    return status;
}

NTSTATUS SetWhiteBalanceMode(CameraContext* context, ULONG mode) {
    WhiteBalanceState& state = context->whiteBalance;
    // Modes above 8 are rejected before the camera is touched.
    if (mode > 8) {
        return STATUS_INVALID_PARAMETER;
    }
    // The hardware is written first, so a failed write leaves state.mode unchanged.
    NTSTATUS status = WriteBridgeBalance(context, mode);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG previous = state.mode;
    state.mode = mode;
    // Leaving table mode 4 for mode 2 forces one gain step and restarts the loop in state 2.
    if (mode == 2 && previous == 4) {
        StepWhiteBalanceGains(context, true, 0);
        state.state = 2;
    } else if (mode == 4) {
        // Entering mode 4 moves the correction into the pixel tables. The camera gains are all set
        // to the green target, and the loop goes to state 3.
        BuildPixelTables(state, state.current[0], state.current[1], state.current[2], true);
        const auto green = static_cast<UCHAR>(static_cast<ULONG>(state.target[1]));
        SetPendingGains(context, green, green, green);
        state.state = 3;
    } else if (mode == 5) {
        UCHAR options = 0;
        status = RegisterAccess(context, 0, kRegisterBalanceOptions, &options, 1);
        if (NT_SUCCESS(status)) {
            options = static_cast<UCHAR>(options & ~0xC0);
            status = RegisterAccess(context, 0, kRegisterBalanceOptions, &options, 0);
        }
    }
    return status;
}

bool WhiteBalanceStatisticsAllowed(CameraContext* context) {
    const WhiteBalanceState& state = context->whiteBalance;
    const ULONG mode = state.mode;
    const ULONG runState = state.state;
    // Statistics never run in mode 1 or outside states 2 and 3. Modes 0 and 3 are allowed without
    // permission, while the other modes need it.
    if (mode == 1 || (runState != 2 && runState != 3)) {
        return false;
    }
    return mode == 0 || mode == 3 || (mode <= 8 && WhiteBalancePermission(context));
}

bool DriverWhiteBalanceActive(CameraContext* context) {
    return WhiteBalancePermission(context) && DriverBalancesIn(context->whiteBalance.mode);
}

// In mode 7 the tables are applied before the statistics, so the pass sees the corrected picture.
// In mode 4 they are applied after it.
bool PixelGainsBeforeStatistics(CameraContext* context) {
    return context->whiteBalance.mode == 7 && WhiteBalancePermission(context);
}

bool PixelGainsAfterStatistics(CameraContext* context) {
    return context->whiteBalance.mode == 4 && WhiteBalancePermission(context);
}

void WhiteBalanceAfterLostFrame(CameraContext* context, ULONG sequence) {
    // After a lost frame, a step is forced only while the settle countdown is running.
    StepWhiteBalanceGains(context, context->whiteBalance.settleCountdown != 0, sequence);
}

void ApplyPixelGains(CameraContext* context, UCHAR* picture, ULONG width, ULONG height) {
    // The tables are applied to width times height pixels, for example 352 x 288 = 101376.
    ApplyPixelTables(context->whiteBalance, picture, width * height);
}

ULONG RunWhiteBalancePass(CameraContext* context, CameraFrameContext* frameContext, UCHAR* picture,
                          ULONG width, ULONG height) {
    WhiteBalanceState& state = context->whiteBalance;
    // The read status is ignored here. When the grid cannot be adapted to this size, no statistics
    // are taken and 0 is returned.
    ReadCurrentGains(context);
    if (!AdaptBlockGrid(state, width, height)) {
        return 0;
    }
    CollectBlockStatistics(state, picture, width, height);
    const ULONG flags = DetectColourClipping(state);
    return DecideWhiteBalance(context, frameContext->status, flags);
}

void RunWhiteBalanceGainStep(CameraContext* context, ULONG passResult, ULONG sequence) {
    WhiteBalanceState& state = context->whiteBalance;
    if (state.gainsActive == 0) {
        return;
    }
    // A step is forced when the pass asked for one or the settle countdown is still running.
    StepWhiteBalanceGains(context, (passResult & kWbForceStep) != 0 || state.settleCountdown != 0,
                          sequence);
}

// In this code it is called only after a gain block write has succeeded, so it records the gains
// the camera actually holds.
void NoteWhiteBalanceGainsWritten(CameraContext* context, ULONG red, ULONG green, ULONG blue) {
    WhiteBalanceState& state = context->whiteBalance;
    state.appliedGains[0] = red;
    state.appliedGains[1] = green;
    state.appliedGains[2] = blue;
}

void AppliedWhiteBalanceGains(CameraContext* context, ULONG gains[3]) {
    WhiteBalanceState& state = context->whiteBalance;
    const ULONG mode = state.mode;
    // In table modes 4 and 7 with permission, the camera registers do not carry the correction, so
    // the table gains are reported instead.
    const bool tables = (mode == 4 || mode == 7) && WhiteBalancePermission(context);
    for (ULONG c = 0; c < 3; ++c) {
        gains[c] = tables ? state.tableGains[c] : state.appliedGains[c];
    }
}

ULONG WhiteBalanceMode(CameraContext* context) {
    return context->whiteBalance.mode;
}

// The control byte comes from the shadow copy rather than a hardware read. The three gains and the
// control register go out in one four-pair block. Permission and the noted gains change only if
// that block write succeeds.
NTSTATUS ApplyWhiteBalanceSetting(CameraContext* context, ULONG value, ULONG red, ULONG green,
                                  ULONG blue) {
    WhiteBalanceState& state = context->whiteBalance;
    const UCHAR control = ControlShadow(context).load(std::memory_order_relaxed);
    ULONG gains[3] = {red, green, blue};
    bool bridgeBalances = false;
    // In mode 1, turning the setting on sends neutral gains of 32 and lets the bridge balance.
    // With value 0, the given gains are written with the bridge bit cleared, and permission is
    // cleared.
    if (value != 0 && state.mode == 1) {
        gains[0] = gains[1] = gains[2] = kDefaultGain;
        bridgeBalances = true;
    } else if (value != 0) {
        // Any zero target resets all three targets to the base gain before they are written and
        // copied to the current gains.
        if (state.target[0] == 0 || state.target[1] == 0 || state.target[2] == 0) {
            const ULONG base = BaseGain(context, true);
            for (ULONG c = 0; c < 3; ++c) {
                state.target[c] = base;
            }
        }
        state.lastClass = kWbNoClass;
        for (ULONG c = 0; c < 3; ++c) {
            gains[c] = state.target[c];
            state.current[c] = gains[c];
        }
    }
    const UCHAR pairs[] = {kRegisterRedGain,   static_cast<UCHAR>(gains[0]),
                           kRegisterGreenGain, static_cast<UCHAR>(gains[1]),
                           kRegisterBlueGain,  static_cast<UCHAR>(gains[2]),
                           kRegisterControl,   WithBit(control, kBridgeBalance, bridgeBalances)};
    const NTSTATUS status = WriteRegisterBlock(context, pairs, 4);
    if (NT_SUCCESS(status)) {
        SetWhiteBalancePermission(context, value != 0);
        NoteWhiteBalanceGainsWritten(context, static_cast<UCHAR>(gains[0]),
                                     static_cast<UCHAR>(gains[1]), static_cast<UCHAR>(gains[2]));
    }
    return status;
}
