// Gains and integrations are worked out in signed 64-bit numbers: a gain that falls below zero or
// an integration step below the table must clamp at the bound, never wrap to a huge value.
#include "driver/pipeline/auto_exposure.h"

#include <algorithm>
#include <cstdint>

#include "driver/framework/framework_device.h"
#include "driver/framework/register_access.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/shadow_registers.h"

namespace {

constexpr ULONG kRedWindows = 24;  // status packet offsets of the three 9-window arrays
constexpr ULONG kGreenWindows = 34;
constexpr ULONG kBlueWindows = 44;
constexpr ULONG kBridgeMeanNormal = 2;  // the bridge's own means, without and with backlight
constexpr ULONG kBridgeMeanBacklight = 3;
constexpr UCHAR kRegisterBacklight = 0x8E;
constexpr UCHAR kBacklightOn = 0x40;
// A window counts toward the backlight overshoot in FrameBrightness when its luma divided by four
// exceeds this value.
constexpr LONG kOvershootFloor = 181;
constexpr ULONG kTopOpMode = 3;  // the low-light operating mode
// The noise table has one row per format index × 9 + situation, where the situation (0 to 8) comes
// from NoiseSituation.
constexpr ULONG kNoiseFormats = 7;
constexpr ULONG kNoiseSituations = 9;
// These registers are written as register/value pairs in this order; index 0 is the sharpness
// register, and index 9 receives the brightness offset in WriteNoiseSetting.
constexpr UCHAR kNoiseRegisters[10] = {0xA6, 0xEA, 0xBE, 0xB1, 0xA1, 0xDA, 0xDB, 0xDF, 0xC2, 0xC3};
constexpr UCHAR kRegisterSharpness = 0xA6;

// Noise kinds the decision leaves for the noise step.
constexpr ULONG kNoiseAfterDecrease = 1;
constexpr ULONG kNoiseAfterIncrease = 2;
constexpr ULONG kNoiseForced = 3;

using Wide = std::int64_t;

// Sorts a ratio (8 × brightness over target, or the reverse) into bands from 0, farthest from
// target, to 4, closest; e.g. 17 or more gives 0, and 8 (on target) gives 4.
ULONG Band(Wide ratio) {
    if (ratio >= 17) {
        return 0;
    }
    if (ratio >= 15) {
        return 1;
    }
    if (ratio >= 13) {
        return 2;
    }
    if (ratio >= 11) {
        return 3;
    }
    return 4;
}

ULONG OpModeNow(CameraContext* context) {
    return Tuned(context->settings[kOpMode]);
}

// The upper gain bound at `index`: at the top index it is the operating mode's maximum.
Wide UpperGain(CameraContext* context, const SensorModuleState* state, ULONG index,
               const ExposureBounds& bounds) {
    // Only the top index uses an operating-mode maximum. Other operating modes, and every other
    // index, take the table's maxGain.
    if (index == bounds.high) {
        const ULONG opMode = OpModeNow(context);
        if (opMode == 0) {
            return state->normalMaximumGain;
        }
        if (opMode == kTopOpMode) {
            return Tuned(context->config.LowLightMaximumGain);
        }
    }
    return state->maxGain[index];
}

Wide LowerGain(CameraContext* context, const SensorModuleState* state, ULONG index,
               const ExposureBounds& bounds) {
    // At the lowest index the floor is the configured MinimumGain instead of the table's value.
    return index == bounds.low ? Wide{Tuned(context->config.MinimumGain)} : state->minGain[index];
}

Wide SmoothedBrightness(CameraContext* context, const SensorModuleState* state, Wide brightness) {
    SensorConfiguration& config = context->config;
    // Smoothing applies only when DataSumPar[0] is 1: it weights a quarter of the ring's sum by
    // DataSumPar[2] and the current value by DataSumPar[1], then divides by DataSumPar[3] (at
    // least 1). E.g. 3, 1, 4, ring sum 400 and brightness 120 give (300 + 120) / 4 = 105.
    if (Tuned(config.DataSumPar[0]) != 1) {
        return brightness;
    }
    Wide ringSum = 0;
    for (const ULONG value : state->brightness) {
        ringSum += value;
    }
    const Wide divisor = std::max<Wide>(config.DataSumPar[3], 1);
    return (config.DataSumPar[2] * (ringSum / 4) + config.DataSumPar[1] * brightness) / divisor;
}

// A working copy of the exposure state in signed 64-bit, so steps can pass the bounds before Clamp
// pulls them back.
struct Position {
    Wide index;
    Wide gain;
    Wide digital;
    bool digitalInUse;
};

// Too bright: a shorter exposure or a lower gain.
void StepDown(CameraContext* context, const SensorModuleState* state, const ExposureBounds& bounds,
              Wide brightness, Wide target, Position& at) {
    SensorConfiguration& config = context->config;
    // A bound of 0 would divide by zero; far too bright frames saturate the ratio rather than
    // wrap it round to a small one.
    const Wide ratio = std::min<Wide>((8 * brightness) / std::max<Wide>(target, 1), 127);
    // Example: brightness 150 against target 64 gives 1200 / 64 = 18, which selects band 0, the
    // farthest row of SStepReduce and SGainReduce.
    const ULONG band = Band(ratio);
    const Wide step = config.SStepReduce[band];
    const Wide gainSteps = config.SGainReduce[band];
    const Wide full = state->fullIndex;
    const Wide low = bounds.low;
    const Wide i = at.index;
    const bool digitalAllowed = Tuned(config.ODAEGFlag[0]) != 0;
    Wide j = i;
    // At either bound the index holds and only the gain moves. Above fullIndex the index drops by
    // step but not below fullIndex (i 10, full 7: step 2 gives 8, step 5 gives 7). At or below
    // fullIndex it drops by one, unless step is 0 or fullIndex is 7.
    if (i == low || i == Wide{bounds.high}) {
        j = i;
    } else if (i > full) {
        j = i - step >= full ? i - step : full;
    } else {
        j = step == 0 || full == 7 ? i : i - 1;
    }
    if (j != i) {
        j = std::clamp<Wide>(j, low, bounds.high);
        // A changed index starts at the top of the new entry's gain range, and gain and digital
        // are not stepped in the same frame.
        at.gain = state->maxGain[j];
        at.index = j;
        return;
    }
    const Wide shortest = state->table.entries[bounds.low].integration;
    // Digital reduction happens only when fullIndex is 7, the index is at the low bound and gain
    // is already at MinimumGain; it lowers digital by twice the gain steps and leaves gain alone.
    if (digitalAllowed && full == 7 && j == low && at.gain <= Wide{Tuned(config.MinimumGain)}) {
        at.digitalInUse = true;
        at.digital -= 2 * gainSteps;
        return;
    }
    // Any analog gain step returns digital to the low entry's integration value.
    if (digitalAllowed) {
        at.digitalInUse = false;
        at.digital = shortest;
    }
    // Example: gain 40, gainStep 4 and 3 gain steps give 28. If that falls under the entry's
    // minGain and the index is above the low bound, the index drops by one, at the lower entry's
    // maximum gain.
    at.gain -= Wide{state->gainStep[i]} * gainSteps;
    if (at.gain < Wide{state->minGain[i]} && i > low) {
        at.index = i - 1;
        at.gain = state->maxGain[i - 1];
    }
}

// Too dark: a longer exposure or a higher gain.
void StepUp(CameraContext* context, const SensorModuleState* state, const ExposureBounds& bounds,
            Wide brightness, Wide lowTarget, Position& at) {
    SensorConfiguration& config = context->config;
    // The +10 keeps a black frame from dividing by zero: low target 56 with brightness 0 gives 448
    // / 10 = 44, band 0; brightness 46 gives 448 / 56 = 8, band 4.
    const Wide ratio = std::min<Wide>((8 * lowTarget) / (brightness + 10), 127);
    const ULONG band = Band(ratio);
    const Wide step = config.SStepAdd[band];
    const Wide gainSteps = config.SGainAdd[band];
    const Wide full = state->fullIndex;
    const Wide low = bounds.low;
    const Wide high = bounds.high;
    const Wide i = at.index;
    const bool digitalAllowed = Tuned(config.ODAEGFlag[0]) != 0;
    Wide j = i;
    // Below fullIndex, a step that would pass it moves only one entry. Above fullIndex, or with
    // step 0, the full step applies, and step 0 holds the index. Otherwise the index holds when
    // fullIndex is 7 and moves one entry when it is not.
    if (i == low || i == high) {
        j = i;
    } else if (i < full && full < i + step) {
        j = i + 1;
    } else if (i > full || step == 0) {
        j = i + step;
    } else {
        j = full == 7 ? i : i + 1;
    }
    if (j != i) {
        j = std::clamp<Wide>(j, low, high);
        at.gain = state->minGain[j];
        at.index = j;
        return;
    }
    const Wide shortest = state->table.entries[bounds.low].integration;
    // Digital grows, multiplied by gainSteps + 1, only while it is under the low entry's
    // integration; Clamp then caps it there.
    if (digitalAllowed && full == 7 && j == low && at.gain <= Wide{Tuned(config.MinimumGain)} &&
        at.digital < shortest) {
        at.digitalInUse = true;
        at.digital *= gainSteps + 1;
        return;
    }
    if (digitalAllowed) {
        at.digitalInUse = false;
        at.digital = shortest;
    }
    at.gain += Wide{state->gainStep[i]} * gainSteps;
    // If gain passes the entry's maxGain and the index is below the high bound, the index rises by
    // one, at the next entry's minimum gain.
    if (at.gain > Wide{state->maxGain[i]} && i < high) {
        at.index = i + 1;
        at.gain = state->minGain[i + 1];
    }
}

// Pulls a Position into range: the index within the bounds, the gain between LowerGain and
// UpperGain of that index, and digital at least ODAEGFlag[1] but at most the low entry's
// integration, with the cap winning when the two conflict.
void Clamp(CameraContext* context, const SensorModuleState* state, const ExposureBounds& bounds,
           Position& at) {
    at.index = std::clamp<Wide>(at.index, bounds.low, bounds.high);
    const auto index = static_cast<ULONG>(at.index);
    at.gain = std::max(at.gain, LowerGain(context, state, index, bounds));
    at.gain = std::min(at.gain, UpperGain(context, state, index, bounds));
    const Wide shortest = state->table.entries[bounds.low].integration;
    const Wide atLeast = std::max<Wide>(at.digital, Tuned(context->config.ODAEGFlag[1]));
    at.digital = atLeast < shortest ? atLeast : shortest;
}

}  // namespace

void LockModuleState(CameraContext* context) {
    AcquireLock(&context->exposure.stateLock);
}

void UnlockModuleState(CameraContext* context) {
    ReleaseLock(&context->exposure.stateLock);
}

void InitializeExposureControl(CameraContext* context) {
    // Count and limit 1 make this semaphore a mutex for LockModuleState and UnlockModuleState, so
    // it must be initialized before either is used.
    KeInitializeSemaphore(&context->exposure.stateLock, 1, 1);
}

void StartExposureRun(CameraContext* context) {
    // Switch 0 selects automatic exposure in DecideExposure, and any forced noise setting left
    // from an earlier run is dropped.
    SetControlSwitch(context, 0);
    SetTuned(context->exposure.forceNoise, 0);
}

ULONG FrameBrightness(CameraContext* context, const UCHAR* status) {
    SensorConfiguration& config = context->config;
    UCHAR* backlight = ShadowRegister(context, kRegisterBacklight);
    const bool compensate = (Tuned(*backlight) & kBacklightOn) != 0;
    const UCHAR* weights = compensate ? config.BackLightWeight : config.NormalWeight;
    ULONG weightSum = 0;
    for (ULONG k = 0; k < 9; ++k) {
        weightSum += weights[k];
    }
    // The weight sum is taken modulo 256, and a result of 0 falls back to the bridge's own mean
    // byte from the status packet.
    weightSum &= 0xFF;
    if (weightSum == 0) {
        return status[compensate ? kBridgeMeanBacklight : kBridgeMeanNormal];
    }
    const LONG divisor = std::max<LONG>(config.BLValue[1], 1);
    ULONG sum = 0;
    LONG over = 0;
    for (ULONG k = 0; k < 9; ++k) {
        // Each window's luma is (R + 2G + B) × ComDct / 64; e.g. all channels at 100 with ComDct
        // 64 give 400, and with any nonzero weights the brightness below comes to 400 / 4 = 100.
        const ULONG y =
            ((status[kRedWindows + k] + 2U * status[kGreenWindows + k] + status[kBlueWindows + k]) *
             config.ComDct[k]) >>
            6;
        sum += y * weights[k];
        // A window whose quarter luma exceeds the floor adds its excess divided by BLValue[1] (at
        // least 1); the total is added only with BLFlag set, and at most BLValue[0] of it.
        if (static_cast<LONG>(y / 4) > kOvershootFloor) {
            over += (static_cast<LONG>(y / 4) - kOvershootFloor) / divisor;
        }
    }
    ULONG brightness = sum / (weightSum * 4);
    if (Tuned(config.BLFlag) != 0) {
        brightness += static_cast<ULONG>(std::min<LONG>(over, Tuned(config.BLValue[0])));
    }
    return brightness;
}

ExposureBounds ExposureIndexBounds(CameraContext* context, const SensorModuleState* state) {
    const bool longTable = state->fullIndex == 7;
    // When fullIndex is 7, the high bound moves four entries further, and the low bound moves too
    // when digital gain is allowed.
    ULONG low = Tuned(context->config.SHighBound);
    if (longTable && Tuned(context->config.ODAEGFlag[0]) != 0) {
        low += 4;
    }
    ULONG high = Tuned(context->topIndex) + (longTable ? 4U : 0U);
    // The configured bounds may reach past the end of a module's shorter table.
    const ULONG last = state->table.count != 0 ? state->table.count - 1 : 0;
    // Example: 10 entries and topIndex 8 with fullIndex 7 give 12, which is cut to 9; low is then
    // cut to no more than high.
    high = std::min(high, last);
    low = std::min(low, high);
    return ExposureBounds{low, high};
}

ExposureDecision DecideExposure(CameraContext* context, SensorModuleState* state,
                                ULONG brightness) {
    SensorConfiguration& config = context->config;
    const ExposureBounds bounds = ExposureIndexBounds(context, state);
    ExposureDecision decision{state->index, false, false, false};
    Position at{state->index, state->gain, state->digital, state->digitalInUse != 0};

    // In manual mode only the index is kept inside the table. The manual gain skips Clamp, and
    // pendingNoise and the digital state are left unchanged.
    if (ControlSwitch(context) != 0) {
        // Manual exposure: the values are taken as they are, but only an entry of the table.
        const ULONG last = state->table.count != 0 ? state->table.count - 1 : 0;
        at.index = std::min(ManualExposureIndex(context), last);
        at.gain = ManualExposureGain(context);
    } else {
        const Wide y = SmoothedBrightness(context, state, brightness);
        const Wide high = Tuned(config.HopeAverage[0]);
        const Wide low = Tuned(config.HopeAverage[1]);
        const bool effect = Tuned(context->effectActive) != 0;
        const bool noiseFlag = Tuned(config.NoiseFlag) != 0;
        ULONG noise = state->pendingNoise;
        // Above HopeAverage[0] the exposure darkens and below HopeAverage[1] it brightens. Inside
        // that band, a pending noise kind is replaced only when no effect is active.
        if (y > high) {
            StepDown(context, state, bounds, y, high, at);
            // After a step, an active effect forces the noise setting; otherwise NoiseFlag picks
            // the kind for a decrease or an increase, and 0 means nothing is written.
            noise = effect ? kNoiseForced : noiseFlag ? kNoiseAfterDecrease : 0;
        } else if (y < low) {
            StepUp(context, state, bounds, y, low, at);
            noise = effect ? kNoiseForced : noiseFlag ? kNoiseAfterIncrease : 0;
        } else if (!effect) {
            noise = noiseFlag ? kNoiseForced : 0;
        }
        Clamp(context, state, bounds, at);
        state->pendingNoise = noise;
        // The force flag makes WriteNoiseSetting set 0xA6's high bits before masking, and the flag
        // is cleared once a write succeeds.
        if (noise == kNoiseForced) {
            SetTuned(context->exposure.forceNoise, 1);
        }
        state->digitalInUse = at.digitalInUse ? 1 : 0;
    }

    const UCHAR flags = EventFlags(context);
    // The hold-frames event is dropped once a frame brings no exposure, index or gain change.
    if ((flags & (kEventExposureChanged | kEventIndexChanged | kEventGainChanged)) == 0 &&
        (flags & kEventHoldFrames) != 0) {
        ClearEventFlags(context, kEventHoldFrames);
    }
    // Each value written back to the state sets its event flag and the matching changed flag of
    // the returned decision.
    if (static_cast<ULONG>(at.index) != state->index) {
        state->index = static_cast<ULONG>(at.index);
        decision.indexChanged = true;
        SetEventFlags(context, kEventIndexChanged);
    }
    if (static_cast<ULONG>(at.gain) != state->gain) {
        state->gain = static_cast<ULONG>(at.gain);
        decision.gainChanged = true;
        SetEventFlags(context, kEventGainChanged);
    }
    if (static_cast<ULONG>(at.digital) != state->digital) {
        state->digital = static_cast<ULONG>(at.digital);
        decision.digitalChanged = true;
        SetEventFlags(context, kEventDigitalChanged);
    }
    return decision;
}

// Picks the row, 0 to 8, within the format's nine noise rows, from where index and gain sit
// relative to the top bound.
ULONG NoiseSituation(CameraContext* context, const SensorModuleState* state, ULONG kind) {
    if (kind == kNoiseForced) {
        return 8;  // the increase rule taken three entries below the top
    }
    const ExposureBounds bounds = ExposureIndexBounds(context, state);
    const Wide top = bounds.high;
    const Wide i = state->index;
    const Wide g = state->gain;
    const Wide most = UpperGain(context, state, bounds.high, bounds);
    const Wide least = state->minGain[bounds.high];
    // Example: least 16 and most 64 give middle 40. At the top index, a decrease with gain 50 is
    // situation 1; an increase with gain 50 is 5, with 62 is 7 and with 64 is 6.
    const Wide middle = least + (most - least) / 2;
    if (kind == kNoiseAfterDecrease) {
        if (i == top - 1) {
            return 0;
        }
        if (i == top) {
            return middle < g && g <= most - 1 ? 1 : 2;
        }
        return 3;
    }
    if (i == top - 1) {
        return 4;
    }
    if (i == top) {
        if (middle + 2 < g && g <= most - 3) {
            return 5;
        }
        return g < most ? 7 : 6;
    }
    return 8;
}

NTSTATUS WriteNoiseSetting(CameraContext* context, SensorModuleState* state) {
    const ULONG kind = state->pendingNoise;
    if (kind == 0) {
        return STATUS_SUCCESS;
    }
    const ULONG format = context->formatIndex;
    // Rows exist only for format indices 0 to 6 and kinds 1 to 3.
    if (format >= kNoiseFormats || kind > kNoiseForced) {
        state->pendingNoise = 0;  // no table for it
        return STATUS_SUCCESS;
    }
    // Example: format 2 after an increase at situation 5 reads row 2 × 9 + 5 = 23.
    const UCHAR* table =
        context->config.Noise[format * kNoiseSituations + NoiseSituation(context, state, kind)];
    const bool force = Tuned(context->exposure.forceNoise) != 0;
    UCHAR pairs[2 * 10];
    for (ULONG k = 0; k < 10; ++k) {
        pairs[2 * k] = kNoiseRegisters[k];
        pairs[2 * k + 1] = table[k];
    }
    // The sharpness lives in 0xA6's high bits: the noise value may only take bits away from it.
    const UCHAR sharpness = Tuned(*ShadowRegister(context, kRegisterSharpness));
    pairs[1] = static_cast<UCHAR>((force ? table[0] | 0xF0 : table[0]) & sharpness);
    // The last register takes the table value plus BrightnessMagnitude of the brightness setting,
    // truncated to 8 bits.
    pairs[19] =
        static_cast<UCHAR>(table[9] + BrightnessMagnitude(Tuned(context->settings[kBrightness])));
    const NTSTATUS status = WriteRegisterBlock(context, pairs, 10);
    // On failure pendingNoise and the force flag stay set, so the next call tries the noise write
    // again.
    if (NT_SUCCESS(status)) {
        state->pendingNoise = 0;
        if (force) {
            SetTuned(context->exposure.forceNoise, 0);
        }
    }
    return status;
}
