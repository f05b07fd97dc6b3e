// Tuning commands 49 to 108: the white-balance loop's parameters at run time. The buffer and its
// length come from the client: nothing is read or written past the length it gave.
#include <cstring>

#include "driver/camera/camera_context.h"
#include "driver/pipeline/white_balance.h"
#include "driver/pipeline/white_balance_internal.h"
#include "driver/sensor/tuning.h"

namespace {

// The block records include the gains record after the last block. The static_assert pins both
// byte sizes that are returned to the client.
constexpr ULONG kBlockRecordsBytes = (kWbMaxBlocks + 1) * sizeof(BlockRecord);
constexpr ULONG kClassRecordsBytes = kWbClasses * sizeof(IlluminantClass);
static_assert(kBlockRecordsBytes == 1552 && kClassRecordsBytes == 240);

// A null buffer fails whatever length it claims.
bool Fits(const TuningRequest& request, ULONG bytes) {
    return request.buffer != nullptr && request.length >= bytes;
}

// Copies the record as bytes / 4 words, each read through Shared<ULONG> and then copied with
// memcpy, so the client buffer needs no alignment. Bytes beyond a multiple of 4 are not written.
NTSTATUS ReturnBytes(const TuningRequest& request, ULONG bytes, const void* record) {
    if (!Fits(request, bytes)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const auto* values = static_cast<const Shared<ULONG>*>(record);
    for (ULONG i = 0; i < bytes / 4; ++i) {
        const ULONG value = values[i];
        std::memcpy(request.buffer + 4 * i, &value, 4);
    }
    return STATUS_SUCCESS;
}

// The grid record mixes 32-bit values and the per-block bytes.
NTSTATUS ReturnGrid(const TuningRequest& request, const BlockGrid& grid) {
    // The fields before blockClass go out as words. Then come two runs of kWbMaxBlocks bytes,
    // classes first and flags second, and finally spareTail at its own offset.
    if (!Fits(request, sizeof(BlockGrid))) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const auto* base = reinterpret_cast<const UCHAR*>(&grid);
    const auto* bytes = reinterpret_cast<const UCHAR*>(&grid.blockClass[0]);
    const ULONG head = static_cast<ULONG>(bytes - base);
    const ULONG tail = static_cast<ULONG>(reinterpret_cast<const UCHAR*>(&grid.spareTail) - base);
    // head lies within sizeof(BlockGrid), which has already been checked, so this copy passes its
    // own Fits test.
    ReturnBytes(request, head, &grid);
    for (ULONG i = 0; i < kWbMaxBlocks; ++i) {
        request.buffer[head + i] = grid.blockClass[i];
        request.buffer[head + kWbMaxBlocks + i] = grid.blockFlag[i];
    }
    const ULONG spare = grid.spareTail;
    std::memcpy(request.buffer + tail, &spare, 4);
    return STATUS_SUCCESS;
}

// Reads kWbClasses records of 14 32-bit values each, record n starting at n *
// sizeof(IlluminantClass) bytes. LoadIlluminantClasses then replaces the classes from them.
NTSTATUS ReplaceClasses(CameraContext* context, const TuningRequest& request) {
    if (!Fits(request, kClassRecordsBytes)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    LONG q[kWbClasses][14];
    for (ULONG n = 0; n < kWbClasses; ++n) {
        for (ULONG i = 0; i < 14; ++i) {
            std::memcpy(&q[n][i], request.buffer + sizeof(IlluminantClass) * n + 4 * i, 4);
        }
    }
    LoadIlluminantClasses(context->whiteBalance, q);
    return STATUS_SUCCESS;
}

// The tail of a mode change: the loop starts over from no class.
void Restart(WhiteBalanceState& state) {
    // Restart is called only after a command has succeeded, so a failed mode, permission or class
    // change leaves the loop's progress as it was.
    state.lastClass = kWbNoClass;
    state.settleCountdown = static_cast<ULONG>(state.countdownReload);
}

// Expects low <= high: 150 clamped to 70..130 gives 130 and 50 gives 70.
ULONG Clamp(ULONG value, ULONG low, ULONG high) {
    return value < low ? low : (value > high ? high : value);
}

}  // namespace

NTSTATUS TuneWhiteBalance(DEVICE_OBJECT* /*busDevice*/, CameraContext* context,
                          const TuningRequest& request) {
    // Each command takes request.argument as its value. Most store it into a field the loop reads,
    // and a few fill the client buffer. Commands not listed, such as 52 and 55, return
    // STATUS_NOT_SUPPORTED.
    WhiteBalanceState& state = context->whiteBalance;
    BlockGrid& grid = state.grid;
    const ULONG v = request.argument;
    switch (request.command) {
        case 49:
            // Stored without checks. State 2 is the one in which the statistics treat the picture
            // as already carrying the gains.
            state.state = v;
            return STATUS_SUCCESS;
        case 50:
            return ReturnBytes(request, kBlockRecordsBytes, &state.blocks[0]);
        case 51: {
            const NTSTATUS status = SetWhiteBalanceMode(context, v);
            if (NT_SUCCESS(status)) {
                Restart(state);
            }
            return status;
        }
        case 53: {
            // The buffer is checked first, so a short buffer fails before the gains are read from
            // the device.
            if (!Fits(request, 4)) {
                return STATUS_BUFFER_TOO_SMALL;
            }
            const NTSTATUS status = ReadCurrentGains(context);
            if (!NT_SUCCESS(status)) {
                return status;
            }
            // Red goes in the low byte, green in the next and blue in the third: gains 40, 32 and
            // 50 pack to 0x322028.
            const ULONG packed =
                state.current[0] + 256 * state.current[1] + 65536 * state.current[2];
            std::memcpy(request.buffer, &packed, 4);
            return STATUS_SUCCESS;
        }
        case 54:
            // The argument's low byte and bits 16 to 23 go to UpdateWhiteBalanceTargets, with the
            // current class and a ratio never below 1.
            UpdateWhiteBalanceTargets(
                state, v & 0xFF, (v >> 16) & 0xFF, state.grid.currentClass,
                state.convergeRatio != 0 ? static_cast<ULONG>(state.convergeRatio) : 1);
            return STATUS_SUCCESS;
        case 56: {
            // The permission is set first, so the bridge balance written for the present mode
            // already reflects it.
            SetWhiteBalancePermission(context, v != 0);
            const NTSTATUS status = WriteBridgeBalance(context, state.mode);
            if (NT_SUCCESS(status)) {
                Restart(state);
            }
            return status;
        }
        case 57:
            // Zero is stored as 1. Command 70 does the same for rateBase.
            state.convergeRatio = v != 0 ? v : 1;
            return STATUS_SUCCESS;
        case 58:
            state.stableRadius = v;
            return STATUS_SUCCESS;
        case 59:
            state.holeCount = v;
            return STATUS_SUCCESS;
        case 60:
            state.stateCountSlot = v;
            return STATUS_SUCCESS;
        case 61:
            state.setGainPeriod = v;
            return STATUS_SUCCESS;
        case 62:
            grid.topPercent = v;
            return STATUS_SUCCESS;
        case 63:
            grid.bottomPercent = v;
            return STATUS_SUCCESS;
        case 64:
            grid.highLevel = v;
            return STATUS_SUCCESS;
        case 65:
            grid.lowLevel = v;
            return STATUS_SUCCESS;
        case 66:
            state.changeClipSlot = v;
            return STATUS_SUCCESS;
        case 67:
            grid.spare15 = v;
            return STATUS_SUCCESS;
        case 68:
            grid.minimumClassSize = v;
            return STATUS_SUCCESS;
        case 69: {
            const NTSTATUS status = ReplaceClasses(context, request);
            if (NT_SUCCESS(status)) {
                Restart(state);
            }
            return status;
        }
        case 70:
            state.rateBase = v != 0 ? v : 1;
            return STATUS_SUCCESS;
        case 71:
            state.inertValues[0] = v;
            return STATUS_SUCCESS;
        case 72:
            state.changeLimit = v;
            return STATUS_SUCCESS;
        case 73:
            state.changeRadius = v;
            return STATUS_SUCCESS;
        case 74:
            return ReturnGrid(request, grid);
        case 75:
            return ReturnBytes(request, kClassRecordsBytes, &state.classes[0]);
        case 76:
            // A nonzero mask makes CollectBlockStatistics paint the sampled pixels of the picture
            // in class colours.
            state.overlayMask = v;
            return STATUS_SUCCESS;
        case 77:
            state.clipPercentA = v;
            return STATUS_SUCCESS;
        case 78:
            // The per-block share of clipped samples above which CollectBlockStatistics flags a
            // block.
            state.blockClipPercent = v;
            return STATUS_SUCCESS;
        case 79:
            state.inertValues[1] = v;
            return STATUS_SUCCESS;
        case 80:
            state.inertValues[2] = v;
            return STATUS_SUCCESS;
        case 81:
            state.thresholdOffset = v;
            return STATUS_SUCCESS;
        case 82:
            state.inertValues[3] = v;
            return STATUS_SUCCESS;
        case 83:
            state.inertValues[4] = v;
            return STATUS_SUCCESS;
        case 84:
            state.bonusBase = v;
            return STATUS_SUCCESS;
        case 85:
            state.stepClip = v;
            return STATUS_SUCCESS;
        case 86:
            state.countdownReload = v;
            return STATUS_SUCCESS;
        case 87:
            state.noResultReload = v;
            return STATUS_SUCCESS;
        case 88:
            state.inertValues[5] = v;
            return STATUS_SUCCESS;
        case 89:
            state.clipPercentW = v;
            return STATUS_SUCCESS;
        case 90:
            // Both the V share and its minimum take the same value.
            state.clipPercentV = v;
            state.clipPercentVMinimum = v;
            return STATUS_SUCCESS;
        case 91:
            state.modeSwitching = v != 0 ? 1 : 0;
            return STATUS_SUCCESS;
        case 92:
            // Values above 8 are rejected and alternateMode keeps its old value.
            if (v > 8) {
                return STATUS_INVALID_PARAMETER;
            }
            state.alternateMode = v;
            return STATUS_SUCCESS;
        case 93:
            grid.ceiling = v;
            return STATUS_SUCCESS;
        case 94:
            state.estimatorOptions = v;
            return STATUS_SUCCESS;
        case 95:
            grid.classRadius = v;
            return STATUS_SUCCESS;
        case 96:
            state.overlayCells = v != 0 ? 1 : 0;
            return STATUS_SUCCESS;
        case 97:
            grid.boostPercent = v;
            return STATUS_SUCCESS;
        case 98:
            grid.boostWeight = v;
            return STATUS_SUCCESS;
        case 99:
        case 100:
        case 101:
        case 102:
            // Commands 99 to 102 set classWeight[0] to classWeight[3].
            grid.classWeight[request.command - 99] = v;
            return STATUS_SUCCESS;
        case 103:
            SetStatisticsMask(context, v);
            return STATUS_SUCCESS;
        case 104:
            SetGainWriteMask(context, v);
            return STATUS_SUCCESS;
        case 105:
            // The green target is set and the gains are stepped at once, without waiting for the
            // next frame.
            state.target[1] = v;
            StepWhiteBalanceGains(context, true, 0);
            return STATUS_SUCCESS;
        case 106:
            SetGainsHeld(context, v != 0 ? 1 : 0);
            return STATUS_SUCCESS;
        case 107:
            // Both final weights are held within 70..130.
            grid.finalRedWeight = Clamp(v, 70, 130);
            return STATUS_SUCCESS;
        case 108:
            grid.finalBlueWeight = Clamp(v, 70, 130);
            return STATUS_SUCCESS;
        default:
            return STATUS_NOT_SUPPORTED;
    }
}
