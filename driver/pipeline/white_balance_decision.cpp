// What the loop does with a measurement: switch to the alternate mode while strong clipping lasts,
// pick the estimate from the blocks or the bridge's windows, move the targets (only for a change
// larger than the stable radius once the first estimates have been taken), and step the gains
// towards the targets at a pace that follows how much the scene moves.
#include "driver/camera/camera_context.h"
#include "driver/pipeline/white_balance_internal.h"

namespace {

// Number of target updates that skip the stable-radius test after a no-class result. The call that
// refills the count uses one take itself, so that update and the next nine go straight through.
constexpr ULONG kFreeTakes = 10;
// Offsets in the status packet where each channel's nine window values begin. For example, red
// windows sit at bytes 24 to 32.
constexpr ULONG kStatusWindowArrays[3] = {24, 34, 44};  // red, green, blue window values

// Subtracts the smaller value from the larger one, so unsigned values never wrap.
ULONG Distance(ULONG a, ULONG b) {
    return a > b ? a - b : b - a;
}

ULONG AtLeastOne(ULONG value) {
    return value != 0 ? value : 1;
}

// Saturating countdown that returns the value after the step. A counter already at 0 stays at 0
// and returns 0, so callers can test for expiry without a separate check.
ULONG DecrementToZero(Shared<ULONG>& counter) {
    const ULONG value = counter;
    counter = value != 0 ? value - 1 : 0;
    return counter;
}

// Red and blue take the new targets and green keeps its target. Each channel's step is its
// distance over `divisor`, rounded, and at least 1, so the gains arrive in about `divisor` steps.
// Example: current 100, target 140, divisor 8 gives (40 + 4) / 8 = 5, which is eight steps.
void TakeTargets(WhiteBalanceState& state, ULONG newRed, ULONG newBlue, ULONG divisor) {
    state.target[0] = newRed;
    state.target[2] = newBlue;
    for (ULONG c = 0; c < 3; ++c) {
        const ULONG distance = Distance(state.target[c], state.current[c]);
        const ULONG step = (distance + divisor / 2) / divisor;
        state.step[c] = step != 0 ? step : 1;
    }
}

// The estimator run on the nine window values of the frame's status packet.
WhiteBalanceEstimate EstimateFromWindows(WhiteBalanceState& state, const UCHAR* status,
                                         ULONG scale) {
    // The nine window values overwrite the first nine block records as one-sample blocks with
    // cleared flags, so every window enters the brightness histogram.
    for (ULONG k = 0; k < kWbWindows; ++k) {
        ULONG values[3];
        for (ULONG c = 0; c < 3; ++c) {
            // Scales by 250/231 and clamps to 255. For example, 231 becomes 250 and 240 becomes
            // 259, which is clamped to 255.
            const ULONG value = status[kStatusWindowArrays[c] + k] * 250U / 231U;
            values[c] = value < 255 ? value : 255;
        }
        state.blocks[k].red = values[0];
        state.blocks[k].green = values[1];
        state.blocks[k].blue = values[2];
        state.blocks[k].count = 1;
        state.grid.blockFlag[k] = 0;
    }
    // The estimator runs with a bonus of 1 and a minimum class size of 1, so a single window can
    // decide the class.
    return RunEstimator(state, kWbWindows, scale, 1, 1, state.estimatorOptions);
}

ULONG FlaggedBlocks(const WhiteBalanceState& state) {
    ULONG flagged = 0;
    // Caps the count at the size of the per-block tables.
    const ULONG blocks = state.measuredBlocks < kWbMaxBlocks ? state.measuredBlocks : kWbMaxBlocks;
    for (ULONG i = 0; i < blocks; ++i) {
        if ((state.grid.blockFlag[i] & (kWbFlagRedClip | kWbFlagBlueClip)) != 0) {
            ++flagged;
        }
    }
    return flagged;
}

// Runs before anything else in the decision, so the rest of the pass sees the new mode. Strong or
// changing clipping in mode 2 moves to the alternate mode. Clean flags in the alternate mode
// return to mode 2 once the settle countdown is spent. Every other case only decays clipPercentV.
void SwitchModes(CameraContext* context, ULONG flags) {
    WhiteBalanceState& state = context->whiteBalance;
    const ULONG mode = state.mode;
    const ULONG minimum = state.clipPercentVMinimum;
    const auto decay = [&] {
        if (state.settleCountdown == 0) {
            const ULONG v = state.clipPercentV;
            // Lowers clipPercentV by one per pass towards its minimum. With minimum 5 the value
            // goes 8, 7, 6, 5 and then stays at 5.
            state.clipPercentV = v > minimum + 1 ? v - 1 : minimum;
        }
    };
    if (state.modeSwitching == 0) {
        decay();
    } else if (mode == 2 && (flags & (kWbClipStrong | kWbClipChanging)) != 0) {
        const ULONG alternate = state.alternateMode;
        SetWhiteBalanceMode(context, alternate);
        state.settleCountdown = static_cast<ULONG>(state.countdownReload);
        if (alternate == 7) {
            const ULONG blocks = AtLeastOne(state.measuredBlocks);
            // Table gains are built as 100 plus the recorded clip amount per block, in percent.
            // For example, recordedRed 48 over 96 blocks gives 48 * 100 / 96 + 100 = 150 against
            // green 100.
            BuildPixelTables(state, state.recordedRed * 100 / blocks + 100, 100,
                             state.recordedBlue * 100 / blocks + 100, true);
            state.gainsActive = 0;
        }
    } else if (mode == state.alternateMode && flags == 0) {
        if (state.settleCountdown == 0) {
            SetWhiteBalanceMode(context, 2);
            state.gainsActive = 0;
            state.settleCountdown = static_cast<ULONG>(state.countdownReload);
            // After returning to mode 2, clipPercentV restarts at twice its minimum and decays
            // back from there.
            state.clipPercentV = 2 * minimum;
        }
    } else {
        decay();
    }
}

}  // namespace

ULONG DecideWhiteBalance(CameraContext* context, const UCHAR* status, ULONG flags) {
    WhiteBalanceState& state = context->whiteBalance;
    SwitchModes(context, flags);
    const WhiteBalanceHistory& history = state.history;
    // A pass counts as too dark when the raw frame averages sum below 150. For example, 40 + 50 +
    // 45 = 135 sets kWbTooDark.
    if (history.frameAverage[0] + history.frameAverage[1] + history.frameAverage[2] < 150) {
        flags |= kWbTooDark;
    }
    const ULONG mode = state.mode;
    if ((flags & (kWbTooDark | kWbStop)) != 0 || !WhiteBalancePermission(context) ||
        !(mode == 2 || mode == 4 || mode == 6 || mode == 7 || mode == 8)) {
        return flags;
    }
    LONG changes[3];
    ChannelChanges(state, changes);
    LONG largest = changes[0];
    LONG smallest = changes[0];
    for (LONG change : changes) {
        largest = change > largest ? change : largest;
        smallest = change < smallest ? change : smallest;
    }
    // The disturbance is the magnitude of the largest change plus that of the smallest. Changes
    // {+6, −2, +1} give 6 + 2 = 8, and {3, 5, 4} give 5 + 3 = 8.
    const ULONG disturbance = static_cast<ULONG>((largest < 0 ? -largest : largest) +
                                                 (smallest < 0 ? -smallest : smallest));

    // The green target serves as the estimator's scale K.
    const ULONG scale = state.target[1];
    WhiteBalanceEstimate estimate{false, kWbNoClass, 0, 0};
    if (mode != 6) {
        const ULONG base = state.bonusBase;
        // Scene motion shrinks the bonus the current class gets in the vote. For example, base 20
        // with disturbance 10 gives a bonus of 15, and the bonus never goes below 0.
        const ULONG bonus = base > disturbance / 2 ? base - disturbance / 2 : 0;
        estimate = RunEstimator(state, state.measuredBlocks, scale, bonus,
                                state.grid.minimumClassSize, state.estimatorOptions);
        if (state.grid.currentClass != kWbNoClass) {
            // flipCount counts consecutive passes whose estimate source alternated between blocks
            // and windows. It resets when the same source repeats.
            state.flipCount = state.sourceIsWindows != 0 ? state.flipCount + 1 : 0;
            state.sourceIsWindows = 0;
        }
    }
    const ULONG blocks = state.measuredBlocks;
    // The windows estimate is used in mode 6. It is also used when the blocks gave no class, some
    // flag is set, and at least a quarter of the measured blocks are clip-flagged, for example 24
    // of 96.
    if (mode == 6 || (state.grid.currentClass == kWbNoClass && flags != 0 &&
                      FlaggedBlocks(state) * 4 >= blocks)) {
        estimate = EstimateFromWindows(state, status, scale);
        if (state.grid.currentClass != kWbNoClass) {
            state.flipCount = state.sourceIsWindows == 0 ? state.flipCount + 1 : 0;
            state.sourceIsWindows = 1;
            // A source that keeps alternating up to sourceFlipLimit loses its estimate for this
            // pass.
            if (state.flipCount >= state.sourceFlipLimit) {
                estimate.exists = false;
            }
        }
    }

    if (!estimate.exists) {
        // When no result arrives for noResultReload passes while clipped blocks exist, the held
        // class is forgotten. This removes the vote bonus, and the gain step then runs every
        // frame.
        if (DecrementToZero(state.noResultCountdown) == 0 &&
            state.grid.currentClass != kWbNoClass && state.flaggedRed + state.flaggedBlue != 0) {
            state.grid.currentClass = kWbNoClass;
            state.lastClass = kWbNoClass;
        }
        return flags;
    }

    const ULONG period = AtLeastOne(state.setGainPeriod);
    ULONG rate = 1;
    if ((flags & (kWbClipStrong | kWbClipChanging)) == 0 && state.settleCountdown == 0 &&
        disturbance < state.changeLimit) {
        // The pace, read by StepWhiteBalanceGains as interval = N / rate. With N = 16: a quiet
        // scene keeps rate 1 and steps every 16 frames. A disturbance of at least twice
        // changeRadius gives rate 8 and a step every 2 frames. A moderate one with a class change
        // gives rate 4. Clipping, settling, or a change beyond changeLimit gives rate 16 and a
        // step every frame.
        if (disturbance >= 2 * state.changeRadius) {
            rate = period / 2;
        } else if (disturbance >= state.changeRadius &&
                   state.grid.currentClass != state.lastClass) {
            rate = period / 4;
        }
    } else {
        rate = period;
    }
    const ULONG previous = state.rate;
    // The rate only rises here. StepWhiteBalanceGains drops it back to 1 once the gains reach
    // their targets.
    rate = rate > previous ? rate : previous;
    state.rate = AtLeastOne(rate);
    // While clipping is changing, the target update receives no class, which refills its free
    // takes.
    const ULONG passedClass = (flags & kWbClipChanging) != 0 ? kWbNoClass : estimate.resultClass;
    UpdateWhiteBalanceTargets(state, estimate.newRed, estimate.newBlue, passedClass, 0);
    // The settle countdown advances only on passes that reach the target update.
    DecrementToZero(state.settleCountdown);
    state.gainsActive = 1;
    state.noResultCountdown = static_cast<ULONG>(state.noResultReload);
    return flags;
}

void UpdateWhiteBalanceTargets(WhiteBalanceState& state, ULONG newRed, ULONG newBlue,
                               ULONG resultClass, ULONG force) {
    // A zero estimate never moves the targets.
    if (newRed == 0 || newBlue == 0) {
        return;
    }
    // Example for mode 7: table gains 150/100/120 and newRed 180 give 100 * 180 / 150 = 120 for
    // the bridge. The 64-bit product avoids overflow.
    if (state.mode == 7) {
        // The tables already carry part of the balance: the bridge gains make up the rest.
        const ULONG tableGreen = state.tableGains[1];
        newRed = static_cast<ULONG>(ULONG64{tableGreen} * newRed / AtLeastOne(state.tableGains[0]));
        newBlue =
            static_cast<ULONG>(ULONG64{tableGreen} * newBlue / AtLeastOne(state.tableGains[2]));
    }
    if (force != 0) {
        // A non-zero force skips the free takes and the radius test, and is used as the step
        // divisor.
        TakeTargets(state, newRed, newBlue, force);
        return;
    }
    const ULONG ratio = AtLeastOne(state.convergeRatio);
    if (resultClass == kWbNoClass) {
        state.freeTake = kFreeTakes;
    }
    if (state.freeTake > 0) {
        TakeTargets(state, newRed, newBlue, ratio);
        state.freeTake = state.freeTake - 1;
        return;
    }
    const LONG64 dr = static_cast<LONG64>(static_cast<ULONG>(state.target[0])) - newRed;
    const LONG64 db = static_cast<LONG64>(static_cast<ULONG>(state.target[2])) - newBlue;
    // The squared distance between the held targets and the new estimate in the red–blue plane.
    // The signed 64-bit differences keep both the subtraction and the squares in range.
    const ULONG64 distance = static_cast<ULONG64>(dr * dr + db * db);
    const ULONG64 radius = state.stableRadius;
    const ULONG64 radiusSquared = radius * radius;
    if (distance > radiusSquared || state.target[0] == 0) {
        // Outside the stable radius, holeCounter falls by up to 4 per pass, in proportion to how
        // far out the estimate lies. For example, radius 4, dr 10 and db 6 give 136 / 32 = 4. The
        // targets move only when the counter reaches 0. A zero radius divides by 1.
        const ULONG64 patience = distance / (radiusSquared != 0 ? 2 * radiusSquared : 1);
        const ULONG drop = static_cast<ULONG>(patience < 4 ? patience : 4);
        const ULONG counter = state.holeCounter;
        state.holeCounter = counter > drop ? counter - drop : 0;
        if (state.holeCounter == 0) {
            TakeTargets(state, newRed, newBlue, ratio);
            if (state.lastClass != kWbNoClass) {
                // With no class established the counter stays at 0, so the next change outside the
                // radius is taken at once.
                state.holeCounter = static_cast<ULONG>(state.holeCount);
            }
        }
    } else {
        const ULONG counter = state.holeCounter;
        // Estimates inside the radius rebuild holeCounter up to holeCount, making later changes
        // wait longer.
        state.holeCounter = counter < state.holeCount ? counter + 1 : counter;
    }
}

void StepWhiteBalanceGains(CameraContext* context, bool forced, ULONG frameCounter) {
    WhiteBalanceState& state = context->whiteBalance;
    ULONG current[3];
    ULONG target[3];
    for (ULONG c = 0; c < 3; ++c) {
        current[c] = state.current[c];
        target[c] = state.target[c];
    }
    if (current[0] == target[0] && current[1] == target[1] && current[2] == target[2]) {
        // At the targets the pace relaxes, and lastClass catches up with the current class.
        state.rate = 1;
        state.lastClass = static_cast<ULONG>(state.grid.currentClass);
        return;
    }
    const ULONG clip = state.stepClip;
    forced =
        forced || Distance(target[0], current[0]) > clip || Distance(target[2], current[2]) > clip;
    const ULONG lastClass = state.lastClass;
    const ULONG interval = AtLeastOne(state.setGainPeriod) / AtLeastOne(state.rate);
    if (!(forced || lastClass != state.grid.currentClass || lastClass == kWbNoClass ||
          frameCounter % AtLeastOne(interval) == 0)) {
        return;
    }
    if (current[0] == 0 || current[1] == 0 || current[2] == 0) {
        // A zero current gain means the gains are unknown, so they are read back from the camera
        // first.
        ReadCurrentGains(context);
        for (ULONG c = 0; c < 3; ++c) {
            current[c] = state.current[c];
        }
    }
    ULONG next[3];
    // Targets with any zero are replaced by the current gains. The write below then only reasserts
    // those gains.
    if (target[0] == 0 || target[1] == 0 || target[2] == 0) {
        for (ULONG c = 0; c < 3; ++c) {
            state.target[c] = current[c];
            next[c] = current[c];
        }
    } else {
        for (ULONG c = 0; c < 3; ++c) {
            const ULONG step = AtLeastOne(state.step[c]);
            ULONG value = current[c];
            if (value < target[c]) {
                // Each channel moves by its step without passing the target, and the result is
                // capped at 255 so the UCHAR casts below keep the value.
                value = target[c] - value > step ? value + step : target[c];
            } else if (value > target[c]) {
                value = value - target[c] > step ? value - step : target[c];
            }
            next[c] = value < 255 ? value : 255;
        }
    }
    // If any gain would be zero, nothing is written.
    if (next[0] == 0 || next[1] == 0 || next[2] == 0) {
        return;
    }
    // In mode 4 the gains go into the pixel tables instead of the bridge.
    if (state.mode == 4) {
        BuildPixelTables(state, next[0], next[1], next[2], false);
    } else {
        SetPendingGains(context, static_cast<UCHAR>(next[0]), static_cast<UCHAR>(next[1]),
                        static_cast<UCHAR>(next[2]));
    }
}
