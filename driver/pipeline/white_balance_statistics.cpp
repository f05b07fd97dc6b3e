// The white-balance measurement: a grid of blocks sampled sparsely, each block's averages over
// the samples that are neither dark nor in a clipped stretch of their row, and the clip detector
// that tells the decision when strong colour clipping makes those averages unreliable.
#include "driver/pipeline/white_balance_internal.h"

namespace {

// Rounds to nearest with halves going up: sum 7 over count 2 gives (7 + 1) / 2 = 4. A zero count
// yields 0 instead of dividing by zero.
ULONG Rounded(ULONG64 sum, ULONG64 count) {
    return count == 0 ? 0 : static_cast<ULONG>((sum + count / 2) / count);
}

// Per-block accumulators filled by SampleBlock. They hold totals over every sample, totals over
// valid samples only, and counts of samples where red or blue exceeds the high level while green
// stays below it.
struct Sums {
    ULONG64 all[3] = {};  // red, green, blue
    ULONG64 valid[3] = {};
    ULONG samples = 0;
    ULONG validCount = 0;
    ULONG redClips = 0;
    ULONG blueClips = 0;
};

// Bits at 32 and above count as absent, so the shift never reaches the width of the mask.
bool InMask(ULONG mask, ULONG bit) {
    return bit < 32 && ((mask >> bit) & 1) != 0;
}

// The class whose colour paints the block in the debug overlay, or -1 for none.
LONG OverlayClass(const WhiteBalanceState& state, ULONG block) {
    // With no mask bits set, no block is painted and the class lookups below are skipped.
    const ULONG mask = state.overlayMask;
    if (mask == 0) {
        return -1;
    }
    const UCHAR code = state.grid.blockClass[block];
    // Stripping the boosted marker leaves the class index. Indexes of 12 and above never paint.
    const ULONG cls = code & ~kWbBoosted;
    if (cls < 12 && InMask(mask, cls)) {
        return static_cast<LONG>(cls);
    }
    // A cell class maps through cellClass, offset by kWbClassCellFirst, to the class that cell
    // resolved to. This is consulted only when overlayCells is set (tuning command 96).
    if (state.overlayCells != 0 && cls >= kWbClassCellFirst && cls < 12) {
        const ULONG cellClass = state.grid.cellClass[cls - kWbClassCellFirst];
        if (cellClass < 12 && InMask(mask, cellClass)) {
            return static_cast<LONG>(cellClass);
        }
    }
    // Mask bit 7 paints boosted blocks in their own class colour even when that class's bit is
    // clear.
    if ((code & kWbBoosted) != 0 && InMask(mask, 7) && cls < 12) {
        return static_cast<LONG>(cls);
    }
    return -1;
}

// Visits every stepX-th column and stepY-th row of the block at (x0, y0), clipped to the picture
// edges. Pixels are three bytes in blue, green, red order, width * 3 bytes per row. Sums is only
// added to, so the caller must pass a fresh one per block.
void SampleBlock(WhiteBalanceState& state, UCHAR* picture, ULONG width, ULONG height, ULONG x0,
                 ULONG y0, LONG overlay, Sums& sums) {
    const BlockGrid& grid = state.grid;
    const ULONG high = grid.highLevel;
    const ULONG low = grid.lowLevel;
    const ULONG x1 = x0 + grid.blockWidth;
    const ULONG y1 = y0 + grid.blockHeight;
    const ULONG stepX = grid.stepX;
    const ULONG stepY = grid.stepY;
    // The overlay colour is half the class's average in each channel, stored in pixel byte order
    // with blue first.
    UCHAR paint[3] = {};
    if (overlay >= 0) {
        const ClassSummary& colour = grid.classes[overlay];
        paint[0] = static_cast<UCHAR>(static_cast<ULONG>(colour.blue) / 2);
        paint[1] = static_cast<UCHAR>(static_cast<ULONG>(colour.green) / 2);
        paint[2] = static_cast<UCHAR>(static_cast<ULONG>(colour.red) / 2);
    }
    for (ULONG y = y0; y < y1 && y < height; y += stepY) {
        UCHAR* row = picture + static_cast<SIZE_T>(y) * width * 3;
        // Once a clipped sample appears, the rest of that row in this block is left out of the
        // valid sums. Earlier samples of the row stay counted.
        bool rowClipped = false;
        for (ULONG x = x0; x < x1 && x < width; x += stepX) {
            UCHAR* pixel = row + static_cast<SIZE_T>(x) * 3;
            const ULONG blue = pixel[0];
            const ULONG green = pixel[1];
            const ULONG red = pixel[2];
            sums.all[0] += red;
            sums.all[1] += green;
            sums.all[2] += blue;
            ++sums.samples;
            // Clipping needs the channel above the high level while green is below it, so a pixel
            // saturated in all channels does not count. With high at 240, red 250, green 200, blue
            // 100 counts as a red clip.
            if (red > high && green < high) {
                ++sums.redClips;
                rowClipped = true;
            }
            if (blue > high && green < high) {
                ++sums.blueClips;
                rowClipped = true;
            }
            // Every channel must reach the low level, so dark samples never pull the valid
            // averages down.
            if (!rowClipped && red >= low && green >= low && blue >= low) {
                sums.valid[0] += red;
                sums.valid[1] += green;
                sums.valid[2] += blue;
                ++sums.validCount;
            }
            // Painting happens after the sample is read, so the statistics come from the pixel as
            // it was.
            if (overlay >= 0) {
                pixel[0] = paint[0];
                pixel[1] = paint[1];
                pixel[2] = paint[2];
            }
        }
    }
}

// Shifts the current history into the previous slots, then stores this frame's averages in two
// forms. In state 2 the gains are already in the picture, so normalised divides each average by
// its own gain and multiplies by green's gain. Otherwise the raw average is taken as normalised,
// and average is scaled by the table gain over the table green gain. A zero gain is read as 32,
// which keeps every divisor nonzero.
void MoveHistoryOn(WhiteBalanceState& state, const ULONG average[3]) {
    WhiteBalanceHistory& history = state.history;
    const bool normalised = state.state == 2;
    const ULONG currentGreen = state.current[1] != 0 ? static_cast<ULONG>(state.current[1]) : 32;
    const ULONG tableGreen =
        state.tableGains[1] != 0 ? static_cast<ULONG>(state.tableGains[1]) : 32;
    for (ULONG c = 0; c < 3; ++c) {
        history.previousAverage[c] = static_cast<ULONG>(history.average[c]);
        history.previousNormalised[c] = static_cast<ULONG>(history.normalised[c]);
        const ULONG current = state.current[c] != 0 ? static_cast<ULONG>(state.current[c]) : 32;
        history.gains[c] = current;
        history.frameAverage[c] = average[c];
        if (normalised) {
            history.average[c] = average[c];
            // Example: average 100 with current gain 64 and green gain 32 gives (32 + 3200) / 64 =
            // 50.
            history.normalised[c] =
                static_cast<ULONG>((current / 2 + ULONG64{average[c]} * currentGreen) / current);
        } else {
            history.normalised[c] = average[c];
            history.average[c] = static_cast<ULONG>(
                (tableGreen / 2 + ULONG64{state.tableGains[c]} * average[c]) / tableGreen);
        }
    }
    // The clip counts move on the same way, so a later step can compare this frame's counts with
    // the last frame's.
    history.previousClippedRed = static_cast<ULONG>(history.clippedRed);
    history.previousClippedBlue = static_cast<ULONG>(history.clippedBlue);
    history.clippedRed = static_cast<ULONG>(state.flaggedRed);
    history.clippedBlue = static_cast<ULONG>(state.flaggedBlue);
}

}  // namespace

// Returns false for an empty grid, more than kWbMaxBlocks blocks, or a frame not larger than 20
// pixels each way. It also returns false if any derived size is zero. Block sizes are recomputed
// only when the frame size changes.
bool AdaptBlockGrid(WhiteBalanceState& state, ULONG width, ULONG height) {
    BlockGrid& grid = state.grid;
    const ULONG columns = grid.columns;
    const ULONG rows = grid.rows;
    if (columns == 0 || rows == 0 || columns * rows > kWbMaxBlocks || width <= 20 || height <= 20) {
        return false;
    }
    if (grid.width != width || grid.height != height) {
        grid.width = width;
        grid.height = height;
        // A 20-pixel margin stays outside the blocks. A width of 640 with 8 columns gives (640 -
        // 20) / 8 = 77-pixel blocks, a step of 77 / 6 = 12, and 7 samples across.
        const ULONG blockWidth = (width - 20) / columns;
        const ULONG blockHeight = (height - 20) / rows;
        grid.blockWidth = blockWidth;
        grid.blockHeight = blockHeight;
        grid.stepX = blockWidth / 6 > 2 ? blockWidth / 6 : 2;
        grid.stepY = blockHeight / 7 > 2 ? blockHeight / 7 : 2;
    }
    return grid.blockWidth != 0 && grid.blockHeight != 0 && grid.stepX != 0 && grid.stepY != 0;
}

// Needs AdaptBlockGrid to have succeeded for this frame size. Blocks are taken in row-major order.
// Each block's rounded valid averages go to state.blocks, its clip flags to blockFlag, and its
// mean over all samples to the frame sums. The record after the last block receives the gains in
// use, and the frame average then moves the history on.
void CollectBlockStatistics(WhiteBalanceState& state, UCHAR* picture, ULONG width, ULONG height) {
    BlockGrid& grid = state.grid;
    const ULONG columns = grid.columns;
    const ULONG blocks = columns * grid.rows;
    const bool removeGains = state.state == 2;
    const ULONG currentRed = state.current[0] != 0 ? static_cast<ULONG>(state.current[0]) : 32;
    const ULONG currentGreen = state.current[1] != 0 ? static_cast<ULONG>(state.current[1]) : 32;
    const ULONG currentBlue = state.current[2] != 0 ? static_cast<ULONG>(state.current[2]) : 32;
    const ULONG clipPercent = state.blockClipPercent;
    ULONG64 frameSums[3] = {};
    ULONG flaggedRed = 0;
    ULONG flaggedBlue = 0;
    for (ULONG block = 0; block < blocks; ++block) {
        const ULONG x0 = grid.left + (block % columns) * grid.blockWidth;
        const ULONG y0 = grid.top + (block / columns) * grid.blockHeight;
        Sums sums;
        SampleBlock(state, picture, width, height, x0, y0, OverlayClass(state, block), sums);
        // In state 2, red and blue are rescaled by green's gain over their own, taking the applied
        // gains back out before averaging.
        if (removeGains) {
            sums.valid[0] = (currentRed / 2 + currentGreen * sums.valid[0]) / currentRed;
            sums.valid[2] = (currentBlue / 2 + currentGreen * sums.valid[2]) / currentBlue;
        }
        BlockRecord& record = state.blocks[block];
        record.red = Rounded(sums.valid[0], sums.validCount);
        record.green = Rounded(sums.valid[1], sums.validCount);
        record.blue = Rounded(sums.valid[2], sums.validCount);
        // A block with no valid sample gets all-zero averages and a count of 1, so later divisions
        // by the count stay defined.
        record.count = sums.validCount != 0 ? sums.validCount : 1;
        UCHAR flag = 0;
        // A block is flagged when its clipped samples exceed blockClipPercent of all its samples.
        // For example, 4 red clips in 30 samples at 10 percent gives 400 > 300, so the block is
        // flagged.
        if (ULONG64{sums.redClips} * 100 > ULONG64{clipPercent} * sums.samples) {
            flag |= kWbFlagRedClip;
            ++flaggedRed;
        }
        if (ULONG64{sums.blueClips} * 100 > ULONG64{clipPercent} * sums.samples) {
            flag |= kWbFlagBlueClip;
            ++flaggedBlue;
        }
        grid.blockFlag[block] = flag;
        for (ULONG c = 0; c < 3; ++c) {
            // Each block adds its rounded mean equally whatever its sample count, so the frame
            // average is a mean of block means.
            frameSums[c] += Rounded(sums.all[c], sums.samples);
        }
    }
    // state.blocks holds one record past the last block; that record carries the gains rather than
    // a measurement.
    BlockRecord& gains = state.blocks[blocks];
    gains.red = currentRed;
    gains.green = currentGreen;
    gains.blue = currentBlue;
    gains.count = 0;
    state.measuredBlocks = blocks;
    state.flaggedRed = flaggedRed;
    state.flaggedBlue = flaggedBlue;
    ULONG average[3];
    for (ULONG c = 0; c < 3; ++c) {
        average[c] = Rounded(frameSums[c], blocks);
    }
    MoveHistoryOn(state, average);
}

// Gives this frame's normalised average minus the previous frame's for each channel, positive when
// the channel rose.
void ChannelChanges(const WhiteBalanceState& state, LONG changes[3]) {
    for (ULONG c = 0; c < 3; ++c) {
        changes[c] = static_cast<LONG>(static_cast<ULONG>(state.history.normalised[c])) -
                     static_cast<LONG>(static_cast<ULONG>(state.history.previousNormalised[c]));
    }
}

// Clears the recorded counts, then returns no flags unless some block was flagged and the red or
// blue gain reaches its threshold. Each threshold is thresholdOffset plus the midpoint of two q
// values: class 3 for red, class 1 for blue. For each colour the first tier that matches wins: the
// A share with a large change, then the V share, then the W share. Recording any colour reloads
// the settle countdown.
ULONG DetectColourClipping(WhiteBalanceState& state) {
    state.recordedRed = 0;
    state.recordedBlue = 0;
    const ULONG flagged[2] = {state.flaggedRed, state.flaggedBlue};
    if (flagged[0] == 0 && flagged[1] == 0) {
        return 0;
    }
    LONG changes[3];
    ChannelChanges(state, changes);
    const LONG offset = static_cast<LONG>(static_cast<ULONG>(state.thresholdOffset));
    const LONG thresholds[2] = {offset + (state.classes[3].q[0] + state.classes[3].q[1]) / 2,
                                offset + (state.classes[1].q[2] + state.classes[1].q[3]) / 2};
    const LONG gains[2] = {static_cast<LONG>(static_cast<ULONG>(state.current[0])),
                           static_cast<LONG>(static_cast<ULONG>(state.current[2]))};
    if (gains[0] < thresholds[0] && gains[1] < thresholds[1]) {
        return 0;
    }
    const ULONG64 blocks = state.measuredBlocks;
    const LONG radius = static_cast<LONG>(static_cast<ULONG>(state.changeRadius));
    ULONG flags = 0;
    bool recorded = false;
    for (ULONG colour = 0; colour < 2; ++colour) {
        const ULONG64 n = flagged[colour];
        const LONG change = changes[colour == 0 ? 0 : 2];
        bool record = false;
        // A colour without a single clipped block is not clipping, however small the grid.
        if (n == 0) {
            continue;
        }
        // Shares are integer percentages of measuredBlocks, so 48 blocks at 10 percent needs n >=
        // 4. The changing tier also fires when green fell by the radius, and it ignores the gain
        // threshold, which the other tiers require.
        if (n >= state.clipPercentA * blocks / 100 && (change >= radius || changes[1] <= -radius)) {
            flags |= kWbClipChanging | kWbForceStep;
            record = true;
        } else if (n >= state.clipPercentV * blocks / 100 && gains[colour] >= thresholds[colour]) {
            flags |= kWbClipStrong | kWbForceStep;
            record = true;
        } else if (n >= state.clipPercentW * blocks / 100 && gains[colour] >= thresholds[colour]) {
            flags |= kWbClipWeak;
            record = true;
        }
        if (record) {
            (colour == 0 ? state.recordedRed : state.recordedBlue) = static_cast<ULONG>(n);
            recorded = true;
        }
    }
    if (recorded) {
        state.settleCountdown = static_cast<ULONG>(state.countdownReload);
    }
    return flags;
}
