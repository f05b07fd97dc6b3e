// The white-balance loop on a camera context without a camera: start values, pixel tables,
// classification, block statistics, the estimator, the decision, the target update and the gain
// step. Expected values are worked out by hand from the classes in white_balance_fixture.h.
#include <gtest/gtest.h>

#include "driver/camera/camera_frame_context.h"
#include "tests/driver/white_balance_fixture.h"

namespace {

using driver_testing::kTestClasses;
using driver_testing::WhiteBalanceUnitTest;

// Each case sets class 2's q0 and q1 in KVNTTemp[2] and a base gain of 40, then initialises with
// the block. Only the pairs {26, 40} and {1, 254} give mode 2 and state 2. An all-zero pair, a
// reversed pair and a pair ending at 255 give mode 1 and state 0.
TEST_F(WhiteBalanceUnitTest, StartValuesChooseTheBridgeUnlessClassTwoIsConfigured) {
    const struct {
        ULONG q0, q1;
        ULONG mode, state;
    } cases[] = {{0, 0, 1, 0}, {26, 40, 2, 2}, {40, 26, 1, 0}, {26, 255, 1, 0}, {1, 254, 2, 2}};
    for (const auto& c : cases) {
        Context()->config.KVNTTemp[2][0] = c.q0;
        Context()->config.KVNTTemp[2][1] = c.q1;
        Context()->config.nBaseGain = 40;
        InitializeWhiteBalance(Context(), true);
        EXPECT_EQ(State().mode, c.mode) << c.q0 << ".." << c.q1;
        EXPECT_EQ(State().state, c.state) << c.q0 << ".." << c.q1;
        // Whatever mode is chosen, all three targets and staged gains equal the configured base
        // gain.
        for (ULONG channel = 0; channel < 3; ++channel) {
            EXPECT_EQ(State().target[channel], 40U);
            EXPECT_EQ(PendingGain(Context(), channel), 40);
        }
    }
    // Initialisation stages the start gains but leaves the pending flag clear, so nothing is
    // written until a step asks for it.
    EXPECT_EQ(GainsPending(Context()), 0) << "the start gains are not written by themselves";
    // Passing false ignores the configured 40: the base gain becomes 32, mode 1, and the
    // gain-write and statistics masks take 9 and 8.
    InitializeWhiteBalance(Context(), false);
    EXPECT_EQ(State().target[0], 32U) << "without the block the base gain is 32";
    EXPECT_EQ(State().mode, 1U);
    EXPECT_EQ(GainWriteMask(Context()), 9U);
    EXPECT_EQ(StatisticsMask(Context()), 8U);
}

// Red gain 64 against green 32 doubles red. So 100 maps to 200, and 200 maps to 400, which is held
// at 255. Blue gain 32 equals green, so its table is the identity.
TEST_F(WhiteBalanceUnitTest, PixelTablesScaleRedAndBlueAgainstGreen) {
    BuildPixelTables(State(), 64, 32, 32, true);
    EXPECT_EQ(State().redTable[100], 200);
    EXPECT_EQ(State().redTable[200], 255);
    for (ULONG x : {0U, 1U, 100U, 255U}) {
        EXPECT_EQ(State().blueTable[x], x) << "equal gains give the identity";
    }
    // Bytes run blue, green, red per pixel. The red bytes 100 and 10 double to 200 and 20, and the
    // blue and green bytes keep their values.
    std::vector<UCHAR> picture = {7, 100, 100, 200, 50, 10};  // two BGR pixels
    ApplyPixelTables(State(), picture.data(), 2);
    EXPECT_EQ(picture, (std::vector<UCHAR>{7, 100, 200, 200, 50, 20}));

    // A table is rebuilt only when its gains changed, or when forced.
    State().redTable[5] = 0;
    // redTable[5] was overwritten with 0. An unforced build with unchanged gains leaves it alone,
    // and the forced build restores it to 5 x 2 = 10.
    BuildPixelTables(State(), 64, 32, 32, false);
    EXPECT_EQ(State().redTable[5], 0);
    BuildPixelTables(State(), 64, 32, 32, true);
    EXPECT_EQ(State().redTable[5], 10);
    // Changed gains rebuild without forcing. Red 32 against green 32 becomes the identity, blue 16
    // halves 100 to 50, and tableGains records the new blue gain.
    BuildPixelTables(State(), 32, 32, 16, false);
    EXPECT_EQ(State().redTable[100], 100);
    EXPECT_EQ(State().blueTable[100], 50);
    EXPECT_EQ(State().tableGains[2], 16U);
}

// Every colour is classified at green gain 32, and 4 is what these expectations give for a colour
// that matches none of classes 0 to 3. A zero red or green channel, or blue at 20 against 100,
// matches nothing.
TEST_F(WhiteBalanceUnitTest, ClassificationByGainRangesAndLocus) {
    const struct {
        ULONG red, green, blue;
        ULONG expected;
    } cases[] = {
        {100, 100, 100, 2}, {80, 100, 100, 2},  // K G = R q1 still inside
        {79, 100, 100, 4},                      // just outside class 2, short of class 3
        {160, 100, 60, 1},  {60, 100, 160, 3}, {160, 100, 160, 0},
        {0, 100, 100, 4},   {100, 0, 100, 4},  {100, 100, 20, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyColour(State(), c.red, c.green, c.blue, 32), c.expected)
            << c.red << "," << c.green << "," << c.blue;
    }
    // The locus of grey in class 2 is E = -32 against a tolerance of 1040 x q4 / 100; a negative
    // q4 takes q3 and turns the slope around (E = -1, tolerance 64).
    const struct {
        LONG q4;
        ULONG expected;
        LONG slope;
    } locus[] = {{4, 2, 256}, {3, 4, 256}, {-4, 2, -256}};
    // Each locus case copies kTestClasses, overrides only class 2's q4 and loads the set, so no
    // case inherits another's change. With q4 = 4 the tolerance is 1040 x 4 / 100 = 41, which
    // covers |E| = 32. With q4 = 3 it is 31, so grey falls to 4. With q4 = -4 the slope turns to
    // -256 and the q3 path applies.
    for (const auto& c : locus) {
        LONG classes[4][14];
        for (ULONG n = 0; n < 4; ++n) {
            for (ULONG i = 0; i < 14; ++i) {
                classes[n][i] = kTestClasses[n][i];
            }
        }
        classes[2][4] = c.q4;
        UseClasses(classes);
        EXPECT_EQ(State().classes[2].slope, c.slope) << c.q4;
        EXPECT_EQ(ClassifyColour(State(), 100, 100, 100, 32), c.expected) << c.q4;
    }
}

// The 12 x 8 and 8 x 12 grids both have 96 blocks and are measured. The 12 x 9 (108) and 20 x 20
// (400) grids are not, and neither is a grid with zero columns or a 20-pixel-wide picture.
TEST_F(WhiteBalanceUnitTest, GridsBeyondTheBlockTablesAreNotMeasured) {
    const struct {
        ULONG columns, rows, width, height;
        bool measured;
    } cases[] = {{12, 8, 140, 100, true},   {8, 12, 140, 100, true}, {12, 9, 140, 100, false},
                 {20, 20, 640, 480, false}, {0, 8, 140, 100, false}, {12, 8, 20, 100, false}};
    for (const auto& c : cases) {
        State().grid.columns = c.columns;
        State().grid.rows = c.rows;
        // grid.width is cleared before every case, so no case starts from the width adapted by the
        // case before it.
        State().grid.width = 0;
        EXPECT_EQ(AdaptBlockGrid(State(), c.width, c.height), c.measured)
            << c.columns << "x" << c.rows << " on " << c.width << "x" << c.height;
    }
    State().grid.columns = 12;
    State().grid.rows = 8;
    // The same 12 x 8 grid adapted to 640 x 480 gets blocks of 51 x 57 pixels, sampled every 8
    // pixels in both directions.
    ASSERT_TRUE(AdaptBlockGrid(State(), 640, 480));
    EXPECT_EQ(State().grid.blockWidth, 51U);
    EXPECT_EQ(State().grid.blockHeight, 57U);
    EXPECT_EQ(State().grid.stepX, 8U);
    EXPECT_EQ(State().grid.stepY, 8U);
}

// 140 x 100 gives blocks of 10 x 10 sampled every second pixel: 25 samples, the first block at
// (10, 10).
class BlockStatisticsTest : public WhiteBalanceUnitTest {
  protected:
    static constexpr ULONG kWidth = 140;
    static constexpr ULONG kHeight = 100;

    void SetUp() override {
        WhiteBalanceUnitTest::SetUp();
        // State 0 measures raw pixel values. StateTwoRemovesTheGainsAlreadyApplied shows state 2
        // dividing the applied gains out.
        State().state = 0;
        // Every pixel starts as red 100, green 80, blue 60. Tests change only the samples they
        // care about.
        picture_ = Picture(kWidth, kHeight, 100, 80, 60);
        ASSERT_TRUE(AdaptBlockGrid(State(), kWidth, kHeight));
    }
    void Measure() { CollectBlockStatistics(State(), picture_.data(), kWidth, kHeight); }
    // Block column c of the first block row, sample (sx, sy) of it.
    void SetSample(ULONG c, ULONG sx, ULONG sy, UCHAR red, UCHAR green, UCHAR blue) {
        // Samples fall on every second pixel starting at (10, 10), and blocks are 10 pixels apart.
        // So sample (sx, sy) of block column c is pixel (10 + 10c + 2sx, 10 + 2sy).
        SetPixel(picture_, kWidth, 10 + 10 * c + 2 * sx, 10 + 2 * sy, red, green, blue);
    }

    std::vector<UCHAR> picture_;
};

// All 25 samples of every block share one colour, so each block mean is that colour and no block
// is flagged. frameAverage and measuredBlocks cover all 96 blocks.
TEST_F(BlockStatisticsTest, UniformPictureGivesItsColourInEveryBlock) {
    Measure();
    for (ULONG i = 0; i < 96; ++i) {
        EXPECT_EQ(State().blocks[i].red, 100U) << i;
        EXPECT_EQ(State().blocks[i].green, 80U) << i;
        EXPECT_EQ(State().blocks[i].blue, 60U) << i;
        EXPECT_EQ(State().blocks[i].count, 25U) << i;
        EXPECT_EQ(State().grid.blockFlag[i], 0) << i;
    }
    EXPECT_EQ(State().history.frameAverage[0], 100U);
    EXPECT_EQ(State().history.frameAverage[2], 60U);
    EXPECT_EQ(State().measuredBlocks, 96U);
}

TEST_F(BlockStatisticsTest, ClipsInvalidateTheRestOfTheirRowAndFlagMostlyClippedBlocks) {
    SetSample(0, 0, 0, 255, 100, 60);   // block 0: first sample of its first row clips red
    SetSample(1, 2, 1, 100, 100, 255);  // block 1: blue clip in the middle of a row
    for (ULONG sy = 0; sy < 5; ++sy) {
        for (ULONG sx = 0; sx < 5; ++sx) {
            SetSample(2, sx, sy, 255, 100, 60);  // block 2: all red clipped
            SetSample(3, sx, sy, 60, 100, 255);  // block 3: all blue clipped
            SetSample(4, sx, sy, 100, 10, 60);   // block 4: too dark to count
            if (sy < 4) {
                SetSample(5, sx, sy, 255, 100, 60);  // block 5: exactly 80 % clipped
            }
        }
    }
    SetSample(6, 0, 0, 255, 255, 60);  // red above the high level with green too: no clip
    // Block 0 loses its whole first sample row (5 samples), leaving 20. Block 1 loses samples 2 to
    // 4 of row 1, leaving 22. Blocks 2 to 4 have no usable sample and report count 1 with red 0.
    // Block 5 keeps 5 samples but stays unflagged at exactly 80 %. Block 6 averages (24 x 100 +
    // 255) / 25 = 106.
    Measure();
    const struct {
        ULONG block, count, red;
        UCHAR flag;
    } cases[] = {{0, 20, 100, 0}, {1, 22, 100, 0}, {2, 1, 0, 0x10}, {3, 1, 0, 0x40},
                 {4, 1, 0, 0},    {5, 5, 100, 0},  {6, 25, 106, 0}, {7, 25, 100, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(State().blocks[c.block].count, c.count) << "block " << c.block;
        EXPECT_EQ(State().blocks[c.block].red, c.red) << "block " << c.block;
        EXPECT_EQ(State().grid.blockFlag[c.block], c.flag) << "block " << c.block;
    }
    // Only the fully clipped blocks 2 and 3 count as flagged, one for red and one for blue.
    EXPECT_EQ(State().flaggedRed, 1U);
    EXPECT_EQ(State().flaggedBlue, 1U);
    EXPECT_EQ(State().history.clippedRed, 1U);
}

// In state 2 each channel is scaled by green gain over its own gain. Red becomes 100 x 32 / 64 =
// 50, blue 60 x 32 / 16 = 120, and green stays 80. frameAverage keeps the raw 100.
TEST_F(BlockStatisticsTest, StateTwoRemovesTheGainsAlreadyApplied) {
    State().state = 2;
    State().current[0] = 64;
    State().current[1] = 32;
    State().current[2] = 16;
    Measure();
    EXPECT_EQ(State().blocks[0].red, 50U);
    EXPECT_EQ(State().blocks[0].green, 80U);
    EXPECT_EQ(State().blocks[0].blue, 120U);
    EXPECT_EQ(State().history.normalised[0], 50U);
    EXPECT_EQ(State().history.normalised[2], 120U);
    EXPECT_EQ(State().history.frameAverage[0], 100U);
    const BlockRecord& gains = State().blocks[96];
    EXPECT_EQ(gains.red, 64U) << "the record after the last block holds the current gains";
    EXPECT_EQ(gains.blue, 16U);
}

TEST_F(BlockStatisticsTest, OverlayPaintsTheSampledPixelsOfChosenClasses) {
    // Bit 2 of overlayMask selects class 2. Block 0 is in class 2 and block 1 is in class 1, so
    // only block 0 is painted.
    State().overlayMask = 1U << 2;
    State().grid.blockClass[0] = 2;
    State().grid.blockClass[1] = 1;
    State().grid.classes[2].red = 200;
    State().grid.classes[2].green = 100;
    State().grid.classes[2].blue = 50;
    Measure();
    // The painted sample holds half of class 2's colour 200/100/50. In blue, green, red byte order
    // that is 25, 50, 100.
    EXPECT_EQ(State().blocks[0].red, 100U) << "measured before painting";
    const UCHAR* sampled = &picture_[(10 * kWidth + 10) * 3];
    EXPECT_EQ(sampled[0], 25);
    EXPECT_EQ(sampled[1], 50);
    EXPECT_EQ(sampled[2], 100);
    const UCHAR* between = &picture_[(10 * kWidth + 11) * 3];
    EXPECT_EQ(between[2], 100) << "pixels between samples stay";
    const UCHAR* otherBlock = &picture_[(10 * kWidth + 20) * 3];
    EXPECT_EQ(otherBlock[2], 100);
}

// A change of 8 on red or green against previousNormalised 100 turns a weak red clip into a
// changing one, and 7 does not. Flags count only when the colour's own gain is at least 65, except
// that A also fires on blue with red at 70.
TEST_F(WhiteBalanceUnitTest, ClipDetectorWeighsClippedBlocksAgainstGainsAndChanges) {
    // Thresholds: 5 + (41 + 80) / 2 = 65 for red (class 3) and for blue (class 1). With 96 blocks
    // A, V and W (10, 12, 3 %) need 9, 11 and 2 flagged blocks.
    const struct {
        ULONG flaggedRed, flaggedBlue, red, blue;
        LONG changeRed, changeGreen, changeBlue;
        ULONG flags, recordedRed, recordedBlue;
    } cases[] = {
        {20, 20, 60, 60, 30, 0, 30, 0, 0, 0},  // both gains below their thresholds
        {9, 0, 70, 10, 8, 0, 0, kWbClipChanging | kWbForceStep, 9, 0},
        {9, 0, 70, 10, 7, 0, 0, kWbClipWeak, 9, 0},
        {11, 0, 70, 10, 0, 0, 0, kWbClipStrong | kWbForceStep, 11, 0},
        {9, 0, 70, 10, 0, -8, 0, kWbClipChanging | kWbForceStep, 9, 0},
        {1, 0, 70, 10, 0, 0, 0, 0, 0, 0},  // one block: below W
        {0, 12, 10, 70, 0, 0, 0, kWbClipStrong | kWbForceStep, 0, 12},
        {0, 20, 70, 10, 0, 0, 20, kWbClipChanging | kWbForceStep, 0, 20},  // A needs no gain
        {0, 12, 70, 10, 0, 0, 0, 0, 0, 0},  // V and W need the colour's own gain
        {0, 0, 70, 70, 30, 0, 30, 0, 0, 0},
    };
    State().measuredBlocks = 96;
    for (const auto& c : cases) {
        State().flaggedRed = c.flaggedRed;
        State().flaggedBlue = c.flaggedBlue;
        State().current[0] = c.red;
        State().current[2] = c.blue;
        const LONG changes[3] = {c.changeRed, c.changeGreen, c.changeBlue};
        for (ULONG channel = 0; channel < 3; ++channel) {
            // previousNormalised of 100 and normalised of 100 + change give each channel its
            // frame-to-frame change.
            State().history.previousNormalised[channel] = 100;
            State().history.normalised[channel] = static_cast<ULONG>(100 + changes[channel]);
        }
        // The countdown is cleared first. It then shows 5 exactly when a red or blue flagged count
        // was recorded.
        State().settleCountdown = 0;
        EXPECT_EQ(DetectColourClipping(State()), c.flags)
            << c.flaggedRed << "/" << c.flaggedBlue << " gains " << c.red << "/" << c.blue;
        EXPECT_EQ(State().recordedRed, c.recordedRed);
        EXPECT_EQ(State().recordedBlue, c.recordedBlue);
        EXPECT_EQ(State().settleCountdown, c.recordedRed + c.recordedBlue != 0 ? 5U : 0U);
    }
}

// Every estimate here uses green gain 32. The block range, bonus, minimum class size and options
// vary per call.
class EstimatorTest : public WhiteBalanceUnitTest {
  protected:
    void SetUp() override {
        WhiteBalanceUnitTest::SetUp();
        State().estimatorOptions = 0;
    }
    WhiteBalanceEstimate Estimate(ULONG blocks, ULONG bonus, ULONG minimum, ULONG options = 0) {
        return RunEstimator(State(), blocks, 32, bonus, minimum, options);
    }
};

// The two halves have 48 blocks each and tie. With bonus 5 and no current class, class 1 wins: red
// 32 x 100 / 160 = 20 and blue 32 x 100 / 60 = 53.
TEST_F(EstimatorTest, EqualScoresGoToTheLowerClassAndTheBonusKeepsTheCurrentOne) {
    FillBlocks(0, 48, 160, 100, 60);   // class 1
    FillBlocks(48, 96, 60, 100, 160);  // class 3, same brightness
    WhiteBalanceEstimate estimate = Estimate(96, 5, 6);
    ASSERT_TRUE(estimate.exists);
    EXPECT_EQ(estimate.resultClass, 1U);
    EXPECT_EQ(estimate.newRed, 20U);
    EXPECT_EQ(estimate.newBlue, 53U);
    EXPECT_EQ(State().grid.classes[1].count, 48U);
    EXPECT_EQ(State().grid.blockClass[50], 3);

    // With class 3 current, a bonus of 1 breaks the tie its way, and the gains mirror: red 32 x
    // 100 / 60 = 53, blue 20.
    State().grid.currentClass = 3;
    estimate = Estimate(96, 1, 6);
    ASSERT_TRUE(estimate.exists);
    EXPECT_EQ(estimate.resultClass, 3U);
    EXPECT_EQ(estimate.newRed, 53U);
    EXPECT_EQ(estimate.newBlue, 20U);
}

// The winning class 2 has 5 blocks, below the minimum of 6. The fallback means of all 8 blocks are
// red 125, green 103 and blue 88. That gives red 32 x 103 / 125 = 26 and blue 32 x 103 / 88 = 37.
TEST_F(EstimatorTest, SmallWinnerUsesAllClassesOnlyWithoutACurrentClass) {
    FillBlocks(0, 5, 105, 105, 105);  // class 2, brightness 105
    FillBlocks(5, 8, 160, 100, 60);   // class 1, brightness 105
    WhiteBalanceEstimate estimate = Estimate(8, 0, 6);
    ASSERT_TRUE(estimate.exists);
    EXPECT_EQ(estimate.resultClass, 2U) << "the mean of all blocks is still daylight";
    EXPECT_EQ(estimate.newRed, 26U);
    EXPECT_EQ(estimate.newBlue, 37U);
    EXPECT_EQ(State().grid.currentClass, 2U);
    // The first estimate made class 2 current, so this identical second call takes the no-estimate
    // branch.
    EXPECT_FALSE(Estimate(8, 0, 6).exists) << "a current class and a small winner: no estimate";
}

TEST_F(EstimatorTest, BrightAndOutOfBandBlocksStayOutAndBoundsAndWeightsApply) {
    FillBlocks(0, 90, 160, 100, 60);
    FillBlocks(90, 96, 250, 250, 250);  // above the ceiling
    LONG classes[4][14] = {};
    for (ULONG n = 0; n < 4; ++n) {
        for (ULONG i = 0; i < 14; ++i) {
            classes[n][i] = kTestClasses[n][i];
        }
    }
    classes[1][6] = 22;  // red gain bounds 22..30, blue 30..50
    classes[1][7] = 30;
    classes[1][8] = 30;
    classes[1][9] = 50;
    // Only class 1's entries 6 to 9 differ from kTestClasses.
    UseClasses(classes);
    State().grid.finalRedWeight = 120;
    WhiteBalanceEstimate estimate = Estimate(96, 0, 6);
    ASSERT_TRUE(estimate.exists);
    EXPECT_EQ(State().grid.blockClass[95], kWbClassBright);
    EXPECT_EQ(State().grid.blockFlag[95], kWbFlagBright);
    EXPECT_EQ(State().grid.classes[kWbClassBright].count, 6U);
    // 20 is raised to the bound of 22, then weighted by 120 %: 22 x 120 / 100 = 26.
    EXPECT_EQ(estimate.newRed, 22U * 120 / 100) << "20 raised to the bound, then weighted";
    EXPECT_EQ(estimate.newBlue, 50U) << "53 lowered to the bound";
}

TEST_F(EstimatorTest, ColourCellsGatherNeighboursAndTheBoostCountsBrightBlocksTwice) {
    FillBlocks(0, 96, 160, 100, 60);
    // With all 96 blocks in class 1, the first cell takes class 1 and the first cell class
    // collects every block. Block 0's class also carries the boost bit.
    const WhiteBalanceEstimate estimate = Estimate(96, 0, 6, kWbColourCells | kWbBrightBoost);
    ASSERT_TRUE(estimate.exists);
    EXPECT_EQ(estimate.resultClass, 1U);
    EXPECT_EQ(State().grid.cellClass[0], 1U);
    EXPECT_EQ(State().grid.classes[kWbClassCellFirst].count, 96U);
    EXPECT_EQ(State().grid.blockClass[0], kWbClassCellFirst | kWbBoosted);
}

// The band the estimate trusts ends below where the dimmest 53 % of the blocks begin, and never
// below brightness 20: dimmer blocks count for no class.
TEST_F(EstimatorTest, BlocksBelowTheLowerBoundCountForNoClass) {
    const struct {
        const char* what;
        ULONG bright;  // grey blocks at brightness 200, then dim ones
        ULONG dimRed, dimGreen, dimBlue;
        ULONG brightClass, dimClass;
    } cases[] = {
        // 60 bright blocks already hold more than 47 %: the band ends at 200.
        {"a bright majority", 60, 80, 50, 30, 2, 1},
        // The walk goes down to the dim blocks at 10, but the band stops at 20.
        {"dim blocks under 20", 30, 10, 10, 10, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FillBlocks(0, c.bright, 200, 200, 200);
        FillBlocks(c.bright, 96, c.dimRed, c.dimGreen, c.dimBlue);
        // The dim colour is first checked against dimClass. A count of 0 for that class then shows
        // the band dropped the dim blocks rather than classification missing them.
        ASSERT_EQ(ClassifyColour(State(), c.dimRed, c.dimGreen, c.dimBlue, 32), c.dimClass);
        const WhiteBalanceEstimate estimate = Estimate(96, 0, 6);
        ASSERT_TRUE(estimate.exists);
        EXPECT_EQ(State().grid.blockClass[0], c.brightClass);
        EXPECT_EQ(State().grid.blockClass[95], kWbClassOutsideBand);
        EXPECT_EQ(State().grid.classes[c.brightClass].count, c.bright);
        EXPECT_EQ(State().grid.classes[c.dimClass].count,
                  c.dimClass == c.brightClass ? c.bright : 0U);
    }
}

// The boost counts again every bright block of an illuminant class, not only the winner's: the
// brightest surfaces pull the estimate towards their colour. Blocks of no class stay out.
TEST_F(EstimatorTest, BoostCountsBrightBlocksOfEveryClassAgain) {
    FillBlocks(0, 85, 100, 100, 100);  // daylight, brightness 100
    SetBlock(85, 150, 130, 60);        // no class, brightness 117
    FillBlocks(86, 96, 200, 125, 75);  // reddish light, brightness 131
    // Both colours are pinned first, so the block counts below follow from the classes assumed in
    // the header comment.
    ASSERT_EQ(ClassifyColour(State(), 150, 130, 60, 32), kWbNoClass);
    ASSERT_EQ(ClassifyColour(State(), 200, 125, 75, 32), 1U);
    // Walking down the brightness: 3 blocks (4 %) reach 131, the upper bound; 15 (16 %) and 45
    // (47 %) reach 100, the boost bound and the lower bound.
    const WhiteBalanceEstimate estimate = Estimate(96, 0, 6, kWbBrightBoost);
    ASSERT_TRUE(estimate.exists);
    EXPECT_EQ(estimate.resultClass, 2U);
    EXPECT_EQ(State().grid.blockClass[0], 2 | kWbBoosted);
    EXPECT_EQ(State().grid.blockClass[85], kWbNoClass);
    EXPECT_EQ(State().grid.blockClass[90], 1 | kWbBoosted);
    // 85 daylight blocks twice and 10 reddish ones once: means 106, 101, 99.
    EXPECT_EQ(estimate.newRed, 30U);
    EXPECT_EQ(estimate.newBlue, 33U);
}

class DecisionTest : public WhiteBalanceUnitTest {
  protected:
    void SetUp() override {
        WhiteBalanceUnitTest::SetUp();
        FillBlocks(0, 96, 100, 100, 100);
        State().measuredBlocks = 96;
        State().estimatorOptions = 0;
        // 77 acts as a marker. While resultClass still reads 77, the estimator has not written a
        // result.
        State().grid.resultClass = 77;
        frame_.status[0] = 0x5A;
    }
    void Averages(ULONG red, ULONG green, ULONG blue) {
        State().history.frameAverage[0] = red;
        State().history.frameAverage[1] = green;
        State().history.frameAverage[2] = blue;
    }
    // Decide hands the frame's status words and the caller's detector flags to DecideWhiteBalance.
    ULONG Decide(ULONG flags = 0) { return DecideWhiteBalance(Context(), frame_.status, flags); }

    CameraFrameContext frame_{};
};

// One channel average at 49 marks the frame too dark and leaves the class, target and activity
// untouched. At 50 in all channels the grey blocks give class 2 and target 32.
TEST_F(DecisionTest, AFrameTooDarkMakesNoDecision) {
    State().target[0] = 50;
    Averages(50, 50, 49);
    EXPECT_NE(Decide() & kWbTooDark, 0U);
    EXPECT_EQ(State().grid.resultClass, 77U) << "the estimator did not run";
    EXPECT_EQ(State().target[0], 50U);
    EXPECT_EQ(State().gainsActive, 0U);

    Averages(50, 50, 50);
    EXPECT_EQ(Decide() & kWbTooDark, 0U);
    EXPECT_EQ(State().grid.resultClass, 2U);
    EXPECT_EQ(State().target[0], 32U);
    EXPECT_EQ(State().gainsActive, 1U);
}

// Permission off, and then mode 3, each leave the marker in place: no estimate is run.
TEST_F(DecisionTest, WithoutPermissionOrInStatisticsModesNothingIsDecided) {
    Averages(100, 100, 100);
    SetWhiteBalancePermission(Context(), false);
    Decide();
    EXPECT_EQ(State().grid.resultClass, 77U);
    SetWhiteBalancePermission(Context(), true);
    State().mode = 3;
    Decide();
    EXPECT_EQ(State().grid.resultClass, 77U);
}

TEST_F(DecisionTest, ModeSixEstimatesOnlyFromTheNineWindows) {
    State().mode = 6;
    FillBlocks(0, 96, 160, 100, 60);  // the blocks say reddish light
    for (ULONG k = 0; k < 9; ++k) {
        // Three groups of nine status words, starting at 24, 34 and 44, carry the nine windows'
        // channels.
        frame_.status[24 + k] = 110;  // windows say grey: 110 x 250 / 231 = 119
        frame_.status[34 + k] = 110;
        frame_.status[44 + k] = 110;
    }
    State().target[0] = 50;
    State().target[2] = 50;
    State().estimatorOptions = kWbColourCells | kWbBrightBoost;
    Averages(100, 100, 100);
    Decide();
    // Only blocks 0 to 8 take window values. Grey windows then outvote the reddish blocks, so
    // class 2 and gains 32 result.
    EXPECT_EQ(State().blocks[0].red, 119U);
    EXPECT_EQ(State().blocks[8].blue, 119U);
    EXPECT_EQ(State().blocks[9].red, 160U) << "only nine records are replaced";
    EXPECT_EQ(State().grid.resultClass, 2U);
    EXPECT_EQ(State().sourceIsWindows, 1U);
    EXPECT_EQ(State().target[0], 32U);
    EXPECT_EQ(State().target[2], 32U);
}

// All-zero blocks give no estimate each time. While a red block is flagged, noResultCountdown runs
// 2, 1, 0. At 0 the current and last class both become none.
TEST_F(DecisionTest, WithoutResultsTheClassIsGivenUpWhileBlocksClip) {
    FillBlocks(0, 96, 0, 0, 0);  // nothing to estimate from
    Averages(100, 100, 100);
    State().grid.currentClass = 2;
    State().lastClass = 2;
    State().flaggedRed = 1;
    State().noResultCountdown = 2;
    Decide();
    EXPECT_EQ(State().noResultCountdown, 1U);
    EXPECT_EQ(State().grid.currentClass, 2U);
    Decide();
    EXPECT_EQ(State().noResultCountdown, 0U);
    EXPECT_EQ(State().grid.currentClass, kWbNoClass);
    EXPECT_EQ(State().lastClass, kWbNoClass);
    Decide();
    EXPECT_EQ(State().noResultCountdown, 0U) << "not below 0";
}

// A calm gain step waits N / rate frames. A change of two change radii sets the rate to N / 2, one
// radius with a new class to N / 4; clipping, settling or a change at the limit set it to N (a
// step every frame). A rate once raised stays until the gains reach their targets.
TEST_F(DecisionTest, RateFollowsTheChangeAndNeverFalls) {
    const struct {
        const char* what;
        LONG redChange;
        ULONG flags, settle, lastClass, previousRate;
        ULONG rate;
    } cases[] = {
        {"below one radius", 7, 0, 0, 2, 1, 1},
        {"one radius, same class", 8, 0, 0, 2, 1, 1},
        {"one radius, new class: N / 4", 8, 0, 0, 1, 1, 2},
        {"two radii: N / 2", 16, 0, 0, 2, 1, 4},
        {"at the change limit: N", 36, 0, 0, 2, 1, 8},
        {"settling: N", 0, 0, 1, 2, 1, 8},
        {"strong clipping: N", 0, kWbClipStrong, 0, 2, 1, 8},
        {"a higher earlier rate stays", 16, 0, 0, 2, 6, 6},
        {"a lower earlier rate gives way", 16, 0, 0, 2, 3, 4},
    };
    // Only red's normalised value moves away from 100, so the red change alone sets the change
    // size. With setGainPeriod 8, N / 4, N / 2 and N are rates 2, 4 and 8.
    Averages(100, 100, 100);
    State().modeSwitching = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (ULONG channel = 0; channel < 3; ++channel) {
            State().history.previousNormalised[channel] = 100;
            State().history.normalised[channel] = 100;
        }
        State().history.normalised[0] = static_cast<ULONG>(100 + c.redChange);
        State().setGainPeriod = 8;
        State().settleCountdown = c.settle;
        State().lastClass = c.lastClass;
        State().rate = c.previousRate;
        Decide(c.flags);
        // Every case must still produce an estimate, so the rate seen is the one the decision set.
        ASSERT_EQ(State().grid.currentClass, 2U) << "an estimate was made";
        EXPECT_EQ(State().rate, c.rate);
    }
}

// Outside mode 6 the bridge's windows stand in for the blocks only when the blocks gave no class,
// the detector reported clipping and at least a quarter of the blocks clip. An estimate whose
// source keeps flipping between blocks and windows is not taken once the flips reach the limit.
TEST_F(DecisionTest, WindowsStandInForClippedBlocksUntilTheSourceFlipsTooOften) {
    for (ULONG k = 0; k < 9; ++k) {
        frame_.status[24 + k] = 110;  // grey windows: gains 32
        frame_.status[34 + k] = 110;
        frame_.status[44 + k] = 110;
    }
    const struct {
        const char* what;
        ULONG clipped, flags, flips, fromWindows;
        bool windows, taken;
        ULONG flipsAfter;
    } cases[] = {
        {"a quarter of the blocks clip", 24, kWbClipWeak, 0, 0, true, true, 1},
        {"fewer than a quarter", 23, kWbClipWeak, 0, 0, false, false, 0},
        {"no clipping reported", 24, 0, 0, 0, false, false, 0},
        {"one flip below the limit", 24, kWbClipWeak, 6, 0, true, true, 7},
        {"the flip that reaches the limit", 24, kWbClipWeak, 7, 0, true, false, 8},
        {"windows again: no flip", 24, kWbClipWeak, 7, 1, true, true, 0},
    };
    Averages(100, 100, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Blocks of 100/100/20 fit no class, and the first `clipped` blocks get a red clip flag.
        // 24 of 96 is exactly a quarter.
        FillBlocks(0, 96, 100, 100, 20);  // no class
        for (ULONG i = 0; i < c.clipped; ++i) {
            State().grid.blockFlag[i] = kWbFlagRedClip;
        }
        State().grid.currentClass = kWbNoClass;
        State().flipCount = c.flips;
        State().sourceIsWindows = c.fromWindows;
        // A free take lets an accepted estimate set the target at once, as
        // FreeTakesFirstThenNothingInsideTheStableRadius shows. So target 32 marks acceptance.
        State().freeTake = 10;
        State().target[0] = 50;
        State().target[2] = 50;
        State().gainsActive = 0;
        Decide(c.flags);
        // Grey windows give blue 119 in block 0. Blocks that were not replaced keep blue 20.
        EXPECT_EQ(State().blocks[0].blue, c.windows ? 119U : 20U) << "the windows replaced block 0";
        EXPECT_EQ(State().sourceIsWindows, c.windows ? 1U : c.fromWindows);
        // Moving from blocks to windows adds one flip. 6 becomes 7 and the estimate is taken; 7
        // becomes 8, reaches the limit and is refused. A source already on windows resets the
        // count to 0.
        EXPECT_EQ(State().flipCount, c.flipsAfter);
        EXPECT_EQ(State().target[0], c.taken ? 32U : 50U);
        EXPECT_EQ(State().gainsActive, c.taken ? 1U : 0U);
    }
}

class TargetTest : public WhiteBalanceUnitTest {
  protected:
    void SetUp() override {
        WhiteBalanceUnitTest::SetUp();
        // A stable radius of 10 means a squared distance up to 100 counts as close. holeCount 8
        // caps the patience counter.
        State().stableRadius = 10;
        State().holeCount = 8;
        for (ULONG c = 0; c < 3; ++c) {
            State().current[c] = 32;
            State().target[c] = 32;
        }
    }
    // Force 0 takes the ordinary path, with free takes, stable radius and patience.
    void Update(ULONG red, ULONG blue, ULONG cls = 2) {
        UpdateWhiteBalanceTargets(State(), red, blue, cls, 0);
    }
};

TEST_F(TargetTest, FreeTakesFirstThenNothingInsideTheStableRadius) {
    for (ULONG i = 0; i < 10; ++i) {
        // The first ten updates are free takes: each one sets the target directly, and freeTake
        // reaches 0.
        Update(40 + i, 30);
        EXPECT_EQ(State().target[0], 40 + i);
    }
    EXPECT_EQ(State().freeTake, 0U);
    const ULONG red = State().target[0];
    for (ULONG i = 0; i < 1000; ++i) {
        Update(red + 7, 37);  // 49 + 49 <= 100
    }
    EXPECT_EQ(State().target[0], red);
    EXPECT_EQ(State().target[2], 30U);
    EXPECT_EQ(State().holeCounter, 8U) << "patience rises to the hole count";

    // Far away: patience drops by 4 a time and the target is taken when it is gone.
    Update(red + 20, 50);
    EXPECT_EQ(State().target[0], red);
    EXPECT_EQ(State().holeCounter, 4U);
    Update(red + 20, 50);
    EXPECT_EQ(State().target[0], red + 20);
    EXPECT_EQ(State().holeCounter, 0U) << "not reloaded while the last class is none";

    // No class: the free takes start again.
    Update(red + 21, 51, kWbNoClass);
    EXPECT_EQ(State().target[0], red + 21);
    EXPECT_EQ(State().freeTake, 9U);
}

TEST_F(TargetTest, ForcedUpdateStepsByDistanceOverForceAndModeSevenScalesByTheTables) {
    // With force 4, each step is distance over force, but at least 1. Red is (52 - 32) / 4 = 5.
    // Green's distance of 0 and blue's 1 / 4 both become 1.
    UpdateWhiteBalanceTargets(State(), 52, 33, 2, 4);
    EXPECT_EQ(State().target[0], 52U);
    EXPECT_EQ(State().step[0], 5U);
    EXPECT_EQ(State().step[1], 1U) << "at least 1";
    EXPECT_EQ(State().step[2], 1U);
    UpdateWhiteBalanceTargets(State(), 0, 33, 2, 4);
    EXPECT_EQ(State().target[0], 52U) << "a zero gain changes nothing";

    State().mode = 7;
    // In mode 7 the targets are scaled by green over each table gain. Red becomes 40 x 32 / 64 =
    // 20 and blue 40 x 32 / 16 = 80.
    BuildPixelTables(State(), 64, 32, 16, true);
    UpdateWhiteBalanceTargets(State(), 40, 40, 2, 4);
    EXPECT_EQ(State().target[0], 20U);
    EXPECT_EQ(State().target[2], 80U);
}

class GainStepTest : public TargetTest {
  protected:
    void SetUp() override {
        TargetTest::SetUp();
        // Gains start at 32. Red moves up by 3 to 40, blue down by 5 to 20, and green's target
        // equals its current gain.
        State().target[0] = 40;
        State().target[2] = 20;
        State().step[0] = 3;
        State().step[1] = 1;
        State().step[2] = 5;
        State().grid.currentClass = 2;
        State().lastClass = 2;
        State().setGainPeriod = 8;
        State().rate = 1;
    }
    // Clearing the pending flag after each check makes the next step's pending state its own.
    void ExpectPending(UCHAR red, UCHAR green, UCHAR blue) {
        ASSERT_NE(GainsPending(Context()), 0);
        EXPECT_EQ(PendingGain(Context(), 0), red);
        EXPECT_EQ(PendingGain(Context(), 1), green);
        EXPECT_EQ(PendingGain(Context(), 2), blue);
        ClearGainsPending(Context());
    }
    // The staged gains are copied into current, standing in for gains the device has accepted.
    void ReadBack() {
        for (ULONG c = 0; c < 3; ++c) {
            State().current[c] = PendingGain(Context(), c);
        }
    }
};

TEST_F(GainStepTest, StepsMoveTowardTheTargetWithoutPassingIt) {
    // Red goes 35, 38, then 40 instead of 41, and blue goes 27, 22, then 20 instead of 17. Neither
    // passes its target.
    const UCHAR expected[][3] = {{35, 32, 27}, {38, 32, 22}, {40, 32, 20}};
    for (const auto& gains : expected) {
        StepWhiteBalanceGains(Context(), true, 1);
        ExpectPending(gains[0], gains[1], gains[2]);
        ReadBack();
    }
    StepWhiteBalanceGains(Context(), true, 1);
    EXPECT_EQ(GainsPending(Context()), 0) << "at the target nothing is sent";
    EXPECT_EQ(State().rate, 1U);

    // 250 + 10 would pass the target, so red stops at 255.
    State().target[0] = 255;
    State().current[0] = 250;
    State().step[0] = 10;
    StepWhiteBalanceGains(Context(), true, 1);
    EXPECT_EQ(PendingGain(Context(), 0), 255);
}

TEST_F(GainStepTest, CalmStepsWaitForTheirFrameUnlessForcedOrFarAway) {
    State().target[0] = 36;
    State().target[2] = 28;
    const struct {
        ULONG period, rate, frame;
        bool forced;
        bool stepped;
    } cases[] = {
        {8, 1, 3, false, false}, {8, 1, 8, false, true},
        {8, 1, 3, true, true},   {8, 2, 4, false, true},
        {8, 2, 6, false, false}, {0, 1, 3, false, true},  // N = 0 counts as 1: every frame
        {8, 16, 3, false, true},                          // N / rate = 0 counts as 1
    };
    // A calm step runs on frames that are multiples of N / rate. With 8 / 1 = 8, frame 8 steps and
    // frame 3 does not. With 8 / 2 = 4, frame 4 steps and frame 6 does not.
    for (const auto& c : cases) {
        State().setGainPeriod = c.period;
        State().rate = c.rate;
        StepWhiteBalanceGains(Context(), c.forced, c.frame);
        EXPECT_EQ(GainsPending(Context()) != 0, c.stepped)
            << "N " << c.period << " rate " << c.rate << " frame " << c.frame;
        ClearGainsPending(Context());
    }
    // A class change or no class makes the step now; so does a distance above the step clip.
    State().setGainPeriod = 8;
    State().rate = 1;
    State().lastClass = kWbNoClass;
    StepWhiteBalanceGains(Context(), false, 3);
    EXPECT_NE(GainsPending(Context()), 0);
    ClearGainsPending(Context());
    State().lastClass = 2;
    State().target[0] = 32 + 13;
    StepWhiteBalanceGains(Context(), false, 3);
    EXPECT_NE(GainsPending(Context()), 0);
}

// In mode 4 the stepped gains 35 and 27 go into the tables instead of being staged. redTable[32]
// becomes 32 x 35 / 32 = 35.
TEST_F(GainStepTest, TableModeRebuildsTheTablesInsteadOfSendingGains) {
    State().mode = 4;
    StepWhiteBalanceGains(Context(), true, 1);
    EXPECT_EQ(GainsPending(Context()), 0);
    EXPECT_EQ(State().tableGains[0], 35U);
    EXPECT_EQ(State().tableGains[2], 27U);
    EXPECT_EQ(State().redTable[32], 35);
}

// A zero green target resets every target to the current gains, so even red's target of 40 drops
// to 32 and the staged gains stay 32.
TEST_F(GainStepTest, AZeroTargetFallsBackToTheCurrentGains) {
    State().target[1] = 0;
    StepWhiteBalanceGains(Context(), true, 1);
    ExpectPending(32, 32, 32);
    EXPECT_EQ(State().target[0], 32U);
}

}  // namespace
