// The estimator: sorts the measured blocks by brightness, keeps the middle band, places each kept
// block in one of the four illuminant classes (directly, or through the colour cells it gathers
// in), votes for the scene's illuminant and turns the winning blocks' mean colour into the red
// and blue gains that balance it.
#include <cstring>

#include "driver/pipeline/white_balance_internal.h"
#include "platform/kernel/pool.h"

namespace {

// The cells form a 32 × 32 grid. Coordinates are halved before indexing, so each cell spans two
// units per axis and coordinates from 0 to 63 fit.
constexpr ULONG kCellSide = 32;
constexpr ULONG kTopCells = 4;
// The lowest brightness level a band edge may take.
constexpr ULONG kMinimumBand = 20;

// The 64-bit sums cannot overflow. `weight` lets the bright boost count one block several times.
struct Totals {
    ULONG64 count = 0;
    ULONG64 red = 0;
    ULONG64 green = 0;
    ULONG64 blue = 0;

    void Add(ULONG r, ULONG g, ULONG b, ULONG weight = 1) {
        count += weight;
        red += ULONG64{r} * weight;
        green += ULONG64{g} * weight;
        blue += ULONG64{b} * weight;
    }
    void Add(const Totals& other) {
        count += other.count;
        red += other.red;
        green += other.green;
        blue += other.blue;
    }
};

// Returns the rounded mean, or 0 when the count is 0.
ULONG Mean(ULONG64 sum, ULONG64 count) {
    return count == 0 ? 0 : static_cast<ULONG>((sum + count / 2) / count);
}

// Values of zero or below become 1, so a bad tuning value never divides by zero.
LONG AtLeastOne(LONG value) {
    return value < 1 ? 1 : value;
}

// Walks the brightness histogram down from its cursor while fewer than `limit` blocks lie above.
ULONG WalkDown(const ULONG (&histogram)[256], LONG& cursor, ULONG64& sum, ULONG64 limit,
               ULONG& level) {
    while (cursor >= 0 && sum < limit) {
        sum += histogram[cursor];
        level = static_cast<ULONG>(cursor);
        --cursor;
    }
    return level > kMinimumBand ? level : kMinimumBand;
}

// Returns the number of blocks above the `percent` point. For example, 90 percent of 96 blocks
// gives 10 * 96 / 100 = 9.
ULONG64 Share(ULONG percent, ULONG blocks) {
    return percent >= 100 ? 0 : ULONG64{100 - percent} * blocks / 100;
}

// The balancing gains of a colour at scale K, as the colour cells index them.
void CellCoordinates(const BlockRecord& block, ULONG scale, ULONG& red, ULONG& blue) {
    const ULONG64 green = block.green != 0 ? static_cast<ULONG>(block.green) : 1;
    red = static_cast<ULONG>((green / 2 + ULONG64{scale} * block.red) / green);
    blue = static_cast<ULONG>((green / 2 + ULONG64{scale} * block.blue) / green);
}

// Holds up to four cell indexes, most populated first.
struct CellList {
    LONG cell[kTopCells] = {-1, -1, -1, -1};
    ULONG used = 0;

    // Keeps the four most populated cells in order after `cell` gained a block.
    void Count(const ColourCells& cells, LONG index) {
        // Looks up the cell among the ranked ones.
        ULONG position = used;
        for (ULONG i = 0; i < used; ++i) {
            if (cell[i] == index) {
                position = i;
            }
        }
        // An unranked cell is appended while there is room. Once the list is full, it replaces the
        // fourth cell only if it now has more blocks than that cell.
        if (position == used) {
            if (used < kTopCells) {
                ++used;
            } else if (cells.count[index] > cells.count[cell[kTopCells - 1]]) {
                position = kTopCells - 1;
            } else {
                return;
            }
            cell[position] = index;
        }
        // The cell moves up past cells with fewer blocks. Equal counts keep the earlier cell
        // ahead.
        while (position > 0 && cells.count[cell[position - 1]] < cells.count[index]) {
            cell[position] = cell[position - 1];
            cell[position - 1] = index;
            --position;
        }
    }
};

}  // namespace

// Divides the change of 2^24 − 1 over q3 and q2 by the change of 65535 over q1 and q0, then
// negates the result when q4 is negative. Example: q0 50, q1 100, q2 60, q3 120 give −139810 /
// −655 = 213.
LONG IlluminantSlope(const IlluminantClass& illuminant) {
    const LONG rise =
        16777215 / AtLeastOne(illuminant.q[3]) - 16777215 / AtLeastOne(illuminant.q[2]);
    LONG run = 65535 / AtLeastOne(illuminant.q[1]) - 65535 / AtLeastOne(illuminant.q[0]);
    if (run == 0) {
        run = 1;
    }
    const LONG slope = rise / run;
    return illuminant.q[4] < 0 ? -slope : slope;
}

// ClassifyColour uses the cached slope, so the slope is recomputed whenever the q values are
// loaded.
void LoadIlluminantClasses(WhiteBalanceState& state, const LONG (*q)[14]) {
    for (ULONG n = 0; n < kWbClasses; ++n) {
        for (ULONG i = 0; i < 14; ++i) {
            state.classes[n].q[i] = q[n][i];
        }
        state.classes[n].slope = IlluminantSlope(state.classes[n]);
    }
}

ULONG ClassifyColour(const WhiteBalanceState& state, ULONG red, ULONG green, ULONG blue,
                     ULONG scale) {
    // A zero channel cannot be balanced, so it gets no class.
    if (red == 0 || green == 0 || blue == 0) {
        return kWbNoClass;
    }
    // Classes are tried in this order, and the first one that matches wins.
    static constexpr ULONG kOrder[kWbClasses] = {2, 1, 3, 0};
    const LONG64 r = red;
    const LONG64 g = green;
    const LONG64 b = blue;
    const LONG64 k = scale;
    const LONG64 kg = k * g;
    for (ULONG n : kOrder) {
        const IlluminantClass& c = state.classes[n];
        const LONG64 q0 = c.q[0];
        const LONG64 q1 = c.q[1];
        const LONG64 q2 = c.q[2];
        const LONG64 q3 = c.q[3];
        const LONG64 q4 = c.q[4];
        // The colour must satisfy q0 ≤ K·G/R ≤ q1 and q2 ≤ K·G/B ≤ q3. These are cross-multiplied
        // so no division by R or B is needed.
        if (!(kg <= r * q1 && q0 * r <= kg) || !(kg <= q3 * b && q2 * b <= kg)) {
            continue;
        }
        // The locus term uses q2 or q3 depending on the sign of q4. The colour is accepted when it
        // lies within |q1·qx·q4 / 100|.
        const LONG64 qx = q4 >= 0 ? q2 : q3;
        const LONG64 locus =
            ((q1 * qx * r) / g - qx * k) * c.slope / 255 + (q1 * qx * b) / g - q1 * k;
        const LONG64 tolerance = q1 * qx * q4 / 100;
        if ((locus < 0 ? -locus : locus) <= (tolerance < 0 ? -tolerance : tolerance)) {
            return n;
        }
    }
    return kWbNoClass;
}

WhiteBalanceEstimate RunEstimator(WhiteBalanceState& state, ULONG blocks, ULONG scale, ULONG bonus,
                                  ULONG minimumClassSize, ULONG options) {
    BlockGrid& grid = state.grid;
    // Caps the block count at the size of the per-block tables.
    if (blocks > kWbMaxBlocks) {
        blocks = kWbMaxBlocks;
    }
    ULONG histogram[256] = {};
    ULONG brightness[kWbMaxBlocks];
    for (ULONG i = 0; i < blocks; ++i) {
        const BlockRecord& block = state.blocks[i];
        grid.blockClass[i] = kWbClassUnsorted;
        // Brightness is (R + 2G + B) / 4. For example, 100, 120, 80 give 105. Values above 255 are
        // capped to fit the histogram.
        const ULONG y = (block.red + 2 * block.green + block.blue) / 4;
        brightness[i] = y < 256 ? y : 255;
        // Blocks flagged by the statistics stay out of the histogram. Blocks above the ceiling are
        // flagged bright and also stay out.
        if (grid.blockFlag[i] != 0) {
            continue;
        }
        if (y > grid.ceiling) {
            grid.blockFlag[i] = static_cast<UCHAR>(grid.blockFlag[i] | kWbFlagBright);
        } else {
            ++histogram[brightness[i]];
        }
    }

    // The band of brightness the estimate trusts: the top and bottom shares are left out.
    const ULONG topPercent = grid.topPercent;
    const ULONG bottomPercent = grid.bottomPercent;
    const ULONG boostPercent = grid.boostPercent;
    const ULONG boostWeight = grid.boostWeight;
    // The boost needs bottom < boost < top percentages and a non-zero weight. Otherwise it is
    // switched off for this call.
    if (!(bottomPercent < boostPercent && boostPercent < topPercent && boostWeight != 0)) {
        options &= ~kWbBrightBoost;
    }
    // All three walks share one cursor, so lower ≤ boostLower ≤ upper.
    LONG cursor = 255;
    ULONG64 sum = 0;
    ULONG level = 255;
    const ULONG upper = WalkDown(histogram, cursor, sum, Share(topPercent, blocks), level);
    ULONG boostLower = upper;
    if ((options & kWbBrightBoost) != 0) {
        boostLower = WalkDown(histogram, cursor, sum, Share(boostPercent, blocks), level);
    }
    const ULONG lower = WalkDown(histogram, cursor, sum, Share(bottomPercent, blocks), level);

    // The totals are indexed by class code: 0 to 3 for illuminants, 4 for none, 6 for bright, and
    // 8 to 11 for cells. Blocks outside the band are counted nowhere.
    Totals classes[12];
    for (ULONG i = 0; i < blocks; ++i) {
        const BlockRecord& block = state.blocks[i];
        if (grid.blockFlag[i] != 0) {
            grid.blockClass[i] = kWbClassBright;
            classes[kWbClassBright].Add(block.red, block.green, block.blue);
        } else if (brightness[i] < lower || brightness[i] > upper) {
            grid.blockClass[i] = kWbClassOutsideBand;
        }
    }

    // The cell classes are cleared each call, so stale classes never reach the boost pass.
    for (ULONG k = 0; k < kTopCells; ++k) {
        grid.cellClass[k] = kWbNoClass;
    }
    auto* cellTable =
        (options & kWbColourCells) != 0
            ? static_cast<ColourCells*>(ExAllocatePool(NonPagedPool, sizeof(ColourCells)))
            : nullptr;
    // Without cells (or without memory for them) every kept block is classified alone below.
    if (cellTable != nullptr) {
        ColourCells& cells = *cellTable;
        std::memset(&cells, 0, sizeof(cells));
        CellList list;
        for (ULONG i = 0; i < blocks; ++i) {
            if (grid.blockClass[i] != kWbClassUnsorted) {
                continue;
            }
            ULONG red = 0;
            ULONG blue = 0;
            CellCoordinates(state.blocks[i], scale, red, blue);
            // Only coordinates below 64 get a cell, and the others are classified alone. For
            // example, red 51 and blue 32 give cell 16 × 32 + 25 = 537. At most 96 blocks keep the
            // byte counts and the USHORT sums in range.
            if (red / 2 < kCellSide && blue / 2 < kCellSide) {
                const LONG cell = static_cast<LONG>((blue / 2) * kCellSide + red / 2);
                ++cells.count[cell];
                cells.sumRed[cell] = static_cast<USHORT>(cells.sumRed[cell] + red);
                cells.sumBlue[cell] = static_cast<USHORT>(cells.sumBlue[cell] + blue);
                list.Count(cells, cell);
            }
        }
        LONG centreRed[kTopCells] = {};
        LONG centreBlue[kTopCells] = {};
        for (ULONG k = 0; k < list.used; ++k) {
            const ULONG count = cells.count[list.cell[k]] != 0 ? cells.count[list.cell[k]] : 1;
            centreRed[k] = static_cast<LONG>(cells.sumRed[list.cell[k]] / count);
            centreBlue[k] = static_cast<LONG>(cells.sumBlue[list.cell[k]] / count);
        }
        // Each unsorted block joins the first ranked cell whose centre lies within classRadius.
        // Blocks near no centre stay unsorted.
        const LONG64 radius = grid.classRadius;
        Totals members[kTopCells];
        for (ULONG i = 0; i < blocks; ++i) {
            if (grid.blockClass[i] != kWbClassUnsorted) {
                continue;
            }
            const BlockRecord& block = state.blocks[i];
            ULONG red = 0;
            ULONG blue = 0;
            CellCoordinates(block, scale, red, blue);
            for (ULONG k = 0; k < list.used; ++k) {
                const LONG64 dr = static_cast<LONG64>(red) - centreRed[k];
                const LONG64 db = static_cast<LONG64>(blue) - centreBlue[k];
                if (dr * dr + db * db <= radius * radius) {
                    grid.blockClass[i] = static_cast<UCHAR>(kWbClassCellFirst + k);
                    members[k].Add(block.red, block.green, block.blue);
                    break;
                }
            }
        }
        for (ULONG k = 0; k < list.used; ++k) {
            if (members[k].count == 0) {
                continue;
            }
            // Each cell is classified by its members' mean colour. Its members are added to that
            // class, or to class 4 when none matches, and are also kept under the cell's own code
            // for the summary.
            const ULONG n = ClassifyColour(state, Mean(members[k].red, members[k].count),
                                           Mean(members[k].green, members[k].count),
                                           Mean(members[k].blue, members[k].count), scale);
            grid.cellClass[k] = n;
            classes[n].Add(members[k]);
            classes[kWbClassCellFirst + k] = members[k];
        }
        // The cell table is freed before leaving the branch.
        ExFreePool(cellTable);
    }
    // The blocks no cell took.
    for (ULONG i = 0; i < blocks; ++i) {
        if (grid.blockClass[i] != kWbClassUnsorted) {
            continue;
        }
        const BlockRecord& block = state.blocks[i];
        const ULONG n = ClassifyColour(state, block.red, block.green, block.blue, scale);
        grid.blockClass[i] = static_cast<UCHAR>(n);
        classes[n].Add(block.red, block.green, block.blue);
    }

    // Class summaries use truncated means, and an empty class reports zeros.
    for (ULONG n = 0; n < 12; ++n) {
        ClassSummary& summary = grid.classes[n];
        const ULONG64 count = classes[n].count;
        summary.count = static_cast<ULONG>(count);
        const ULONG64 divisor = count != 0 ? count : 1;
        summary.red = static_cast<ULONG>(classes[n].red / divisor);
        summary.green = static_cast<ULONG>(classes[n].green / divisor);
        summary.blue = static_cast<ULONG>(classes[n].blue / divisor);
    }

    // The vote: the current illuminant keeps a bonus so that the choice does not flicker.
    const ULONG current = grid.currentClass;
    ULONG winner = 0;
    LONG64 best = -1;
    for (ULONG n = 0; n < kWbClasses; ++n) {
        const ULONG64 count = classes[n].count;
        const ULONG64 extra = (n == current && current != kWbNoClass && count != 0) ? bonus : 0;
        // Example: class 1 has 30 blocks and the current class 2 has 25 blocks plus a bonus of 8,
        // both with weight 1, so class 2 wins 33 to 30. A strict comparison gives ties to the
        // lower class, and with all scores at 0, class 0 wins.
        const LONG64 score = static_cast<LONG64>((count + extra) * grid.classWeight[n]);
        if (score > best) {
            best = score;
            winner = n;
        }
    }
    bool used[kWbClasses] = {};
    // When the winner is too small and no class is held, all four classes are pooled. When a class
    // is held, nothing is pooled, and only boosted blocks can still yield an estimate.
    if (classes[winner].count < minimumClassSize) {
        if (current == kWbNoClass) {
            used[0] = used[1] = used[2] = used[3] = true;
        }
    } else {
        used[winner] = true;
    }
    Totals total;
    for (ULONG n = 0; n < kWbClasses; ++n) {
        if (used[n]) {
            total.Add(classes[n]);
        }
    }
    // Bright blocks of any illuminant class count again, the winner's or not: the brightest
    // surfaces are the likeliest to be white.
    if ((options & kWbBrightBoost) != 0) {
        for (ULONG i = 0; i < blocks; ++i) {
            const ULONG code = grid.blockClass[i];
            const ULONG n = code >= kWbClassCellFirst && code < kWbClassCellFirst + kTopCells
                                ? static_cast<ULONG>(grid.cellClass[code - kWbClassCellFirst])
                                : code;
            // A cell member takes its cell's class. Bright, outside-band and unclassified blocks
            // never reach class 0 to 3 and are skipped.
            if (n >= kWbClasses || brightness[i] < boostLower || brightness[i] > upper) {
                continue;
            }
            const BlockRecord& block = state.blocks[i];
            total.Add(block.red, block.green, block.blue, boostWeight);
            grid.blockClass[i] = static_cast<UCHAR>(code | kWbBoosted);
        }
    }

    WhiteBalanceEstimate estimate{false, kWbNoClass, 0, 0};
    // The result class is cleared on every failed return, while currentClass keeps the last
    // success.
    grid.resultClass = kWbNoClass;
    if (total.count == 0) {
        return estimate;
    }
    const ULONG red = Mean(total.red, total.count);
    const ULONG green = Mean(total.green, total.count);
    const ULONG blue = Mean(total.blue, total.count);
    grid.average[0] = red;
    grid.average[1] = green;
    grid.average[2] = green;
    grid.average[3] = blue;
    // The pooled mean must itself fall in a class, or there is no estimate.
    const ULONG n = ClassifyColour(state, red, green, blue, scale);
    if (red == 0 || blue == 0 || n == kWbNoClass) {
        return estimate;
    }
    // The gains are rounded K·G/R and K·G/B. For example, K 64, R 80, G 100 gives 6440 / 80 = 80,
    // and B 50 gives 128.
    LONG64 newRed = (red / 2 + ULONG64{green} * scale) / red;
    LONG64 newBlue = (blue / 2 + ULONG64{green} * scale) / blue;
    const IlluminantClass& bounds = state.classes[n];
    // The clamps to [q6, q7] and [q8, q9] apply only when q7 and q9 are non-zero.
    if (bounds.q[7] != 0 && bounds.q[9] != 0) {
        newRed = newRed < bounds.q[6] ? bounds.q[6] : (newRed > bounds.q[7] ? bounds.q[7] : newRed);
        newBlue =
            newBlue < bounds.q[8] ? bounds.q[8] : (newBlue > bounds.q[9] ? bounds.q[9] : newBlue);
    }
    // This class becomes the one that gets the vote bonus on the next call.
    grid.currentClass = n;
    // The final weights are percentages of at least 50. For example, a red weight of 90 turns 80
    // into 72.
    const ULONG redWeight = grid.finalRedWeight > 50 ? static_cast<ULONG>(grid.finalRedWeight) : 50;
    const ULONG blueWeight =
        grid.finalBlueWeight > 50 ? static_cast<ULONG>(grid.finalBlueWeight) : 50;
    newRed = newRed * redWeight / 100;
    newBlue = newBlue * blueWeight / 100;
    estimate.exists = true;
    estimate.resultClass = n;
    // A negative gain, possible only through negative bounds, becomes 0, and
    // UpdateWhiteBalanceTargets ignores zero.
    estimate.newRed = newRed > 0 ? static_cast<ULONG>(newRed) : 0;
    estimate.newBlue = newBlue > 0 ? static_cast<ULONG>(newBlue) : 0;
    grid.newRed = estimate.newRed;
    grid.newBlue = estimate.newBlue;
    grid.resultClass = n;
    return estimate;
}
