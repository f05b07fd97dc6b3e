// Tuning commands 49 to 108 as the property handler passes them on: the records they return, the
// tables they take, and buffers shorter than a command needs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/sensor/tuning.h"
#include "tests/driver/white_balance_fixture.h"

namespace {

using driver_testing::WhiteBalanceUnitTest;

// Every test buffer is filled with this byte, so any byte the handler writes shows up as a changed
// value.
constexpr UCHAR kGuard = 0xEE;

class WhiteBalanceTuningTest : public WhiteBalanceUnitTest {
  protected:
    // The buffer holds length plus 16 guard bytes, so writes past the stated length can be seen.
    // The first argument to TuneWhiteBalance is null.
    NTSTATUS Tune(ULONG command, ULONG argument = 0, ULONG length = 0) {
        buffer_.assign(length + 16, kGuard);
        const TuningRequest request{command, argument, length, buffer_.data()};
        return TuneWhiteBalance(nullptr, Context(), request);
    }
    // Reads four bytes at offset in the host's byte order.
    ULONG Word(ULONG offset) const {
        ULONG value = 0;
        std::memcpy(&value, buffer_.data() + offset, 4);
        return value;
    }
    bool UntouchedFrom(ULONG offset) const {
        for (size_t i = offset; i < buffer_.size(); ++i) {
            if (buffer_[i] != kGuard) {
                return false;
            }
        }
        return true;
    }

    std::vector<UCHAR> buffer_;
};

// Commands 50, 74 and 75 return 1552, 552 and 240 bytes. One byte short fails with nothing
// written, and the exact length writes nothing beyond it. A null buffer also fails, even with a
// large length.
TEST_F(WhiteBalanceTuningTest, ReturnedRecordsNeedTheirWholeLength) {
    State().blocks[0].red = 111;
    State().blocks[96].blue = 33;
    State().grid.blockClass[5] = 9;
    State().grid.blockFlag[5] = 0x40;
    const struct { ULONG command, bytes; } cases[] = {{50, 1552}, {74, 552}, {75, 240}};
    for (const auto& c : cases) {
        EXPECT_EQ(Tune(c.command, 0, c.bytes - 1), STATUS_BUFFER_TOO_SMALL) << c.command;
        EXPECT_TRUE(UntouchedFrom(0)) << c.command;
        EXPECT_EQ(Tune(c.command, 0, c.bytes), STATUS_SUCCESS) << c.command;
        EXPECT_TRUE(UntouchedFrom(c.bytes)) << c.command;
    }
    EXPECT_EQ(TuneWhiteBalance(nullptr, Context(), TuningRequest{50, 0, 4096, nullptr}),
              STATUS_BUFFER_TOO_SMALL);

    Tune(50, 0, 1552);
    EXPECT_EQ(Word(0), 111U);
    // Command 50 returns 16-byte records: 97 x 16 = 1552. The blue word of record 96 sits at 96 x
    // 16 + 8.
    EXPECT_EQ(Word(96 * 16 + 8), 33U);
    Tune(74, 0, 552);
    EXPECT_EQ(Word(8), 20U) << "low level";
    EXPECT_EQ(Word(24), 12U) << "columns";
    EXPECT_EQ(Word(4 * 32), 100U) << "class 2 weight";
    // The 96 block classes start at byte 356 and the 96 block flags at byte 452 (356 + 96).
    EXPECT_EQ(buffer_[356 + 5], 9);
    EXPECT_EQ(buffer_[452 + 5], 0x40);
    Tune(75, 0, 240);
    // Each class takes 60 bytes, 240 / 4, with q0 at +0 and the slope at +56.
    EXPECT_EQ(Word(2 * 60), 26U) << "class 2, q0";
    EXPECT_EQ(Word(2 * 60 + 56), 256U) << "class 2, slope";
}

TEST_F(WhiteBalanceTuningTest, NewClassesComeFromTheBufferWithTheirSlopes) {
    ASSERT_EQ(Tune(75, 0, 240), STATUS_SUCCESS);
    std::vector<UCHAR> classes(buffer_.begin(), buffer_.begin() + 240);
    const LONG q4 = -4;
    // Class 2's q4 sits at byte 2 x 60 + 16 of the class buffer.
    std::memcpy(classes.data() + 2 * 60 + 16, &q4, 4);
    State().lastClass = 2;
    State().settleCountdown = 0;

    TuningRequest request{69, 0, 239, classes.data()};
    // At 239 bytes the request fails and q4 keeps its 100.
    EXPECT_EQ(TuneWhiteBalance(nullptr, Context(), request), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(State().classes[2].q[4], 100);
    request.length = 240;
    ASSERT_EQ(TuneWhiteBalance(nullptr, Context(), request), STATUS_SUCCESS);
    EXPECT_EQ(State().classes[2].q[4], -4);
    EXPECT_EQ(State().classes[2].slope, -256);
    EXPECT_EQ(State().classes[1].q[3], 80);
    // Taking new classes clears the last class and restarts the settle countdown at 5. Class 1's
    // unchanged q3 of 80 survives the round trip.
    EXPECT_EQ(State().lastClass, kWbNoClass);
    EXPECT_EQ(State().settleCountdown, 5U);
}

TEST_F(WhiteBalanceTuningTest, ValuesLandInTheirParameters) {
    const struct {
        ULONG command, argument;
        const Shared<ULONG>* field;
        ULONG expected;
    } cases[] = {
        {107, 200, &State().grid.finalRedWeight, 130},
        {107, 10, &State().grid.finalRedWeight, 70},
        {107, 100, &State().grid.finalRedWeight, 100},
        {108, 131, &State().grid.finalBlueWeight, 130},
        {108, 69, &State().grid.finalBlueWeight, 70},
        {57, 0, &State().convergeRatio, 1},
        {57, 6, &State().convergeRatio, 6},
        {58, 7, &State().stableRadius, 7},
        {61, 0, &State().setGainPeriod, 0},
        {62, 90, &State().grid.topPercent, 90},
        {65, 30, &State().grid.lowLevel, 30},
        {68, 2, &State().grid.minimumClassSize, 2},
        {73, 9, &State().changeRadius, 9},
        {85, 20, &State().stepClip, 20},
        {90, 15, &State().clipPercentVMinimum, 15},
        {92, 7, &State().alternateMode, 7},
        {95, 4, &State().grid.classRadius, 4},
        {101, 55, &State().grid.classWeight[2], 55},
        {49, 3, &State().state, 3},
    };
    // Commands 107 and 108 keep their weights within 70 to 130, and 57 raises 0 to 1. The other
    // commands store their argument as given.
    for (const auto& c : cases) {
        ASSERT_EQ(Tune(c.command, c.argument), STATUS_SUCCESS) << c.command;
        EXPECT_EQ(static_cast<ULONG>(*c.field), c.expected)
            << "command " << c.command << " with " << c.argument;
    }
    // 9 is refused for command 92, and the earlier 7 stays.
    EXPECT_EQ(Tune(92, 9), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(State().alternateMode, 7U);
    ASSERT_EQ(Tune(103, 5), STATUS_SUCCESS);
    ASSERT_EQ(Tune(104, 6), STATUS_SUCCESS);
    ASSERT_EQ(Tune(106, 1), STATUS_SUCCESS);
    // The statistics and gain-write masks take the arguments 5 and 6, and the gains are held.
    EXPECT_EQ(StatisticsMask(Context()), 5U);
    EXPECT_EQ(GainWriteMask(Context()), 6U);
    EXPECT_EQ(GainsHeld(Context()), 1);
    for (ULONG unknown : {48U, 52U, 55U, 109U}) {
        EXPECT_EQ(Tune(unknown, 1), STATUS_NOT_SUPPORTED) << unknown;
    }
    // Command 53 with 3 bytes fails before writing anything.
    EXPECT_EQ(Tune(53, 0, 3), STATUS_BUFFER_TOO_SMALL);
    EXPECT_TRUE(UntouchedFrom(0));
}

TEST_F(WhiteBalanceTuningTest, GreenTargetAndForcedTargetsMoveTheGains) {
    for (ULONG c = 0; c < 3; ++c) {
        State().current[c] = 32;
        State().target[c] = 32;
    }
    // Command 54: red from the first byte, blue from the third, steps by the converge ratio.
    State().convergeRatio = 4;
    // The argument packs red 48 in byte 0 and blue 24 in byte 2, and byte 1 is ignored. The steps
    // are (48 - 32) / 4 = 4 and (32 - 24) / 4 = 2.
    ASSERT_EQ(Tune(54, 48 | (0x99 << 8) | (24 << 16)), STATUS_SUCCESS);
    EXPECT_EQ(State().target[0], 48U);
    EXPECT_EQ(State().target[2], 24U);
    EXPECT_EQ(State().step[0], 4U);
    EXPECT_EQ(State().step[2], 2U);
    ASSERT_EQ(Tune(105, 36), STATUS_SUCCESS);
    EXPECT_EQ(State().target[1], 36U);
    ASSERT_NE(GainsPending(Context()), 0) << "105 runs a forced step";
    // The forced step moves red 32 + 4 = 36, green 32 + 1 = 33 toward 36, and blue 32 - 2 = 30.
    EXPECT_EQ(PendingGain(Context(), 0), 36);
    EXPECT_EQ(PendingGain(Context(), 1), 33);
    EXPECT_EQ(PendingGain(Context(), 2), 30);
}

}  // namespace
