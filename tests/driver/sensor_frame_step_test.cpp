// The sensor modules' frame step on the simulated camera: what each module loads through the
// bridge's exposure-load registers and in which frame phase, the noise settings, the sensor's
// read-mode register on an index change, and the per-frame actions of single modules.
#include "driver/sensor/sensor_frame_step.h"

#include <algorithm>

#include "driver/camera/camera_frame_context.h"
#include "driver/pipeline/auto_exposure.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/shadow_registers.h"
#include "tests/driver/sensor_fixture.h"
#include "tests/driver/sensor_trace.h"

namespace {

using driver_testing::BlockWrites;
using driver_testing::Pairs;
using driver_testing::Sensor;
using driver_testing::SensorWrites;
using driver_testing::Write;

// Pairs a built-in defaults set name with the simulated sensor's type and variant; StartModule
// hands type and variant to Sensor() and the name to StartWithDefaults. Type 0 serves both MICRON
// and R74, and type 6 both R57B and GC0305; only the variant string tells them apart.
struct ModuleStart {
    const char* name;
    std::uint8_t type;
    const char* variant;
};

// One start description per module whose frame step is driven here; each name must be a set that
// BuiltInDefaults knows.
constexpr ModuleStart kMicron{"MICRON", 0, ""};
constexpr ModuleStart kR74{"R74", 0, "R74"};
constexpr ModuleStart kP41K{"P41K", 1, ""};
constexpr ModuleStart kR31{"R31", 4, ""};
constexpr ModuleStart kOV7670{"OV7670", 5, ""};
constexpr ModuleStart kSN4417{"SN4417", 7, ""};
constexpr ModuleStart kR57B{"R57B", 6, ""};
constexpr ModuleStart kGC0305{"GC0305", 6, "GC0305"};

// Each test starts one module, feeds hand-built frames through CallSensorFrameStep and inspects
// what reached the simulated camera's control trace and sensor trace.
class FrameStepTest : public driver_testing::SensorTest {
  protected:
    // A module still running at the end is stopped here, so its state is released before the base
    // fixture tears the host down.
    void TearDown() override {
        if (Running()) {
            CallSensorStop(Context()->sensorModule, Context());
        }
        SensorTest::TearDown();
    }

    // started_ alone is not enough: CallSensorStop clears moduleState, and a test that already
    // stopped the module must not get a second stop.
    bool Running() { return started_ && Context()->moduleState != nullptr; }

    // Starts the device and the module; smoothing is off so each frame's brightness decides.
    SensorModuleState* StartModule(const ModuleStart& module) {
        // Tests that loop over modules call this again, so the previous module and host are
        // stopped first and each case begins from a freshly seeded and started device.
        if (started_) {
            CallSensorStop(Context()->sensorModule, Context());
            EXPECT_EQ(Host().Stop(), STATUS_SUCCESS);
        }
        StartWithDefaults(Sensor(module.type, module.variant), module.name);
        started_ = true;
        // The module is started here, after the host start, so its state and eventFlags are
        // exactly what CallSensorStart leaves.
        EXPECT_EQ(CallSensorStart(Context()->sensorModule, Context()), STATUS_SUCCESS);
        Context()->config.DataSumPar[0] = 0;
        // The traces are emptied last, so writes made by the host and module start never show up
        // in the first frame's Load() or SensorWrites.
        Clear();
        return Context()->moduleState;
    }

    // Both traces are emptied together; tests call this right before the frame whose writes they
    // inspect, so the trace holds one frame's output.
    void Clear() {
        Camera().ClearTrace();
        Camera().ClearSensorTrace();
    }

    // A brightness level inside the target window.
    UCHAR InWindow() {
        // The midpoint of the two HopeAverage bounds, e.g. 100 and 140 give 120, so the exposure
        // loop has no reason to move.
        return static_cast<UCHAR>(
            (Context()->config.HopeAverage[0] + Context()->config.HopeAverage[1]) / 2);
    }

    // One frame whose nine windows all measure `level` (with the default weights and ComDct the
    // frame brightness is `level`).
    CameraFrameContext Frame(ULONG sequence, UCHAR level, bool withStatus = true) {
        // Zero-initialised, so a frame built without status keeps every status byte and frameFlags
        // at 0 unless the step sets them.
        CameraFrameContext frame{};
        frame.sequence = sequence;
        if (withStatus) {
            // A frame with a status packet carries 0x5A here; one without leaves it 0, and the
            // step then changes nothing (AFrameWithoutStatusPacketChangesNothing).
            frame.status[0] = 0x5A;
            // Three runs of nine bytes, at offsets 24, 34 and 44, all set to the same level.
            std::fill_n(frame.status + 24, 9, level);
            std::fill_n(frame.status + 34, 9, level);
            std::fill_n(frame.status + 44, 9, level);
        }
        // The frame goes through the module's own step routine with the shared context; that is
        // where eventFlags and moduleState change.
        CallSensorFrameStep(Context()->sensorModule, Context(), &frame);
        return frame;
    }

    // The exposure load of the trace (the block that starts with register 0x67); empty: none.
    Pairs Load() {
        // In the expected loads below, 0x67 takes the count of value bytes, 0x68 onwards the
        // sensor registers, 0x72 onwards the value bytes in the same order, and 0x60 the load
        // command last.
        Pairs load;
        for (const Pairs& block : BlockWrites(Camera())) {
            if (!block.empty() && block[0].first == 0x67) {
                // A second load block in one trace fails the check; callers Clear() before each
                // frame, so at most one frame's load is seen.
                EXPECT_TRUE(load.empty()) << "one load per frame";
                load = block;
            }
        }
        return load;
    }

    // The last write of every load: the context's bus command with bit 0x10 set.
    UCHAR LoadCommand() { return static_cast<UCHAR>(Context()->sensorBusCommand | 0x10); }

    // Set by StartModule and read by TearDown and by the next StartModule to know there is a
    // module to stop.
    bool started_ = false;
};

// Builds pairs for consecutive registers, e.g. Sequence(0x68, {0x09, 0x06}) gives {0x68, 0x09},
// {0x69, 0x06}; first is a uint8_t, so it would wrap past 0xFF.
Pairs Sequence(std::uint8_t first, std::initializer_list<std::uint8_t> values) {
    Pairs pairs;
    for (const std::uint8_t value : values) {
        pairs.emplace_back(first++, value);
    }
    return pairs;
}

// Joins the parts in the order given, which is the order the bridge receives them.
Pairs Concat(std::initializer_list<Pairs> parts) {
    Pairs all;
    for (const Pairs& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST_F(FrameStepTest, MicronLoadsTheWholeSetInPhaseOneThenReleasesTheFrames) {
    SensorModuleState* state = StartModule(kMicron);
    ASSERT_NE(state, nullptr);
    // 0x87 is the hold bit plus the three change bits 0x07 that the first load clears; ModuleTest
    // shows the hold bit is set only when a frame step exists.
    EXPECT_EQ(Context()->eventFlags, 0x87);

    // The phase here is the sequence number modulo 4: frame 0 is phase 0, and frames 1 and 5 are
    // phase 1.
    Frame(0, InWindow());
    EXPECT_TRUE(Load().empty()) << "module 0 loads in phase 1 only";
    EXPECT_EQ(Context()->eventFlags & kEventHoldFrames, kEventHoldFrames)
        << "no exposure written yet";

    Frame(1, InWindow());
    const ULONG gain = state->gain;
    // Registers 0x09, 0x06, 0x05 and 0x35 each take two value bytes, low byte first: 512 becomes
    // 0x00, 0x02, followed by 51, 11 and the gain.
    const Pairs expected =
        Concat({{{0x67, 8}},
                Sequence(0x68, {0x09, 0x06, 0x05, 0x35}),
                // entry 3 of flicker mode 1: 51 / 11 / 512 rows
                Sequence(0x72, {0x00, 0x02, 51, 0, 11, 0, static_cast<std::uint8_t>(gain),
                                static_cast<std::uint8_t>(gain >> 8)}),
                {{0x60, LoadCommand()}}});
    ASSERT_FALSE(Load().empty());
    EXPECT_EQ(Load(), expected);
    // The load cleared the three change bits; only the hold is left until a later decision.
    EXPECT_EQ(Context()->eventFlags, kEventHoldFrames);

    // Frames 2 to 4 run phases 2, 3 and 0; by the end of them the next exposure decision has let
    // the frames through.
    for (ULONG sequence = 2; sequence <= 4; ++sequence) {
        Frame(sequence, InWindow());
    }
    EXPECT_EQ(Context()->eventFlags & kEventHoldFrames, 0) << "released by the next decision";

    Clear();
    // Frame 5 is phase 1 again, but no change bit is set, so no block starting with 0x67 goes out.
    Frame(5, InWindow());
    EXPECT_TRUE(Load().empty()) << "nothing changed, nothing to load";
}

// Frames that found no read never reach the step: the phases they skipped come with the next.
TEST_F(FrameStepTest, PhasesOfFramesThatNeverCameAreCaughtUp) {
    StartModule(kMicron);
    Frame(0, InWindow());
    Clear();
    // Skipping frame 1 does not lose its phase: frame 2 runs phase 1 first and writes the pending
    // load.
    Frame(2, InWindow());  // phase 1 passed unseen
    EXPECT_FALSE(Load().empty());
    EXPECT_EQ(Context()->eventFlags, kEventHoldFrames);
    Frame(4, InWindow());
    EXPECT_EQ(Context()->eventFlags, 0) << "the hold ends with the next decision";

    Frame(6, InWindow());
    Clear();
    // A change bit is set so that a phase-1 run would have something to load, which gives the
    // empty Load() below its meaning.
    Context()->eventFlags = kEventGainChanged;
    // Repeating sequence 6 runs only phase 2, not a round, and frame 7 then adds phase 3 alone.
    Frame(6, InWindow());  // the same frame again: its phase only
    Frame(7, InWindow());
    EXPECT_TRUE(Load().empty()) << "phase 1 lies before frame 6";
    Clear();
    // Six frames pass between 7 and 13, more than the four phases, so the catch-up is capped at
    // one round; the pending gain goes out in that round.
    Frame(13, InWindow());  // more than a round later: every phase once, ending with phase 1
    EXPECT_FALSE(Load().empty());
}

TEST_F(FrameStepTest, AFlickerChangeIsLoadedInTheNextPhaseOneFrame) {
    SensorModuleState* state = StartModule(kMicron);
    for (ULONG sequence = 0; sequence < 5; ++sequence) {
        Frame(sequence, InWindow());
    }
    ASSERT_EQ(Context()->eventFlags, 0);
    // Flicker 0 selects mode 0, whose table puts four short entries in front of mode 1's.
    ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kFlicker, 0), STATUS_SUCCESS);
    state->index = 9;  // entry 9 of mode 0 = entry 5 of mode 1
    // A flicker change can set skip (ModuleTest sees 4 after a change to mode 0); it is zeroed so
    // that frame 5 is not a skipped frame.
    state->skip = 0;
    Clear();
    Frame(5, InWindow());
    const Pairs load = Load();
    // 14 pairs: the 0x67 count, four registers, eight value bytes and the 0x60 command.
    ASSERT_EQ(load.size(), 14U);
    // Pairs 5 to 10 are the first six value bytes, after the count and the four registers:
    // integration, first and second, two bytes each.
    const Pairs values(load.begin() + 5, load.begin() + 11);
    EXPECT_EQ(values, Sequence(0x72, {0x00, 0x02, 23, 0, 0x93, 0x01})) << "512 rows, 23, 403";
    // The phase-1 load cleared the exposure change bit that the flicker change set.
    EXPECT_EQ(Context()->eventFlags & kEventExposureChanged, 0);
}

TEST_F(FrameStepTest, AFailedLoadIsSentAgainInTheNextRound) {
    StartModule(kMicron);
    Frame(0, InWindow());
    // Stalls one control transfer, so frame 1's load fails.
    Camera().StallControls(1);
    Frame(1, InWindow());
    // A failed load leaves its change bits set, so nothing is lost.
    EXPECT_EQ(Context()->eventFlags & 0x07, 0x07) << "the flags stay set";
    Frame(2, InWindow());
    Frame(3, InWindow());
    Frame(4, InWindow());
    Clear();
    // Frame 5 is the next phase 1: the same load goes out again and this time clears the bits.
    Frame(5, InWindow());
    EXPECT_FALSE(Load().empty());
    EXPECT_EQ(Context()->eventFlags & 0x07, 0);
}

TEST_F(FrameStepTest, DigitalIntegrationIsLoadedWithTheMinimumGain) {
    const struct {
        ModuleStart module;
        Pairs values;  // from 0x72
    } cases[] = {
        // 60 rows, high byte 0; then 51, 11 and MinimumGain.
        {kMicron, Sequence(0x72, {60, 0x00, 51, 0, 11, 0})},
        // Page select first; the integration keeps the entry's high byte.
        {kR31, Sequence(0x72, {0x04, 0x00, 60, 0x02, 51, 0, 11, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module.name);
        SensorModuleState* state = StartModule(c.module);
        // Only the digital bit is set, so the load shows what a digital integration alone
        // produces.
        Context()->eventFlags = kEventDigitalChanged;
        state->digital = 60;
        state->digitalInUse = 1;
        // Read before the frame: while digital integration is in use, the load carries MinimumGain
        // in place of the module's gain.
        const ULONG minimum = Context()->config.MinimumGain;
        Frame(1, InWindow());
        const Pairs load = Load();
        ASSERT_FALSE(load.empty());
        const size_t count = c.values.size();
        // The last three pairs are the gain's low byte, its high byte and the 0x60 command; the
        // count value pairs just before them are compared with the case.
        EXPECT_EQ(Pairs(load.end() - 3 - static_cast<long>(count), load.end() - 3), c.values);
        EXPECT_EQ(load[load.size() - 3].second, static_cast<std::uint8_t>(minimum));
        EXPECT_EQ(load[load.size() - 2].second, static_cast<std::uint8_t>(minimum >> 8));
        EXPECT_EQ(state->digitalInUse, 0) << "the load carrying the gain ends it";
    }
}

TEST_F(FrameStepTest, SplitModulesLoadTheIntegrationRightAfterTheDecision) {
    SensorModuleState* state = StartModule(kOV7670);
    for (ULONG sequence = 0; sequence < 5; ++sequence) {
        Frame(sequence, InWindow());
    }
    // Manual exposure moves to entry 18 of mode 1: 1000 rows.
    SetControlSwitch(Context(), 1);
    // Only the index moves; the manual gain stays the module's current gain, so this is an index
    // change alone.
    SetTuned(Context()->exposure.manualIndex, 18);
    SetTuned(Context()->exposure.manualGain, state->gain);
    Clear();
    // Sequence 8 is phase 0, the decision frame; these modules load the integration then instead
    // of waiting for phase 1.
    Frame(8, InWindow());
    ASSERT_FALSE(Load().empty());
    // The three values match 1000 split into its low two bits (0), bits 2 to 9 (1000 >> 2 = 250)
    // and the bits above (0).
    const Pairs expected = Concat({{{0x67, 3}},
                                   Sequence(0x68, {0x04, 0x10, 0x07}),
                                   Sequence(0x72, {0, 250, 0}),
                                   {{0x60, LoadCommand()}}});
    EXPECT_EQ(Load(), expected);
    EXPECT_EQ(Context()->eventFlags & kEventIndexChanged, 0);

    Clear();
    // A gain change alone, loaded in the next frame (phase 1).
    Context()->eventFlags = kEventGainChanged;
    state->gain = 0x1A5;
    // Registers 0x92 and 0x93 take 46 as two bytes, 0x2B and 0x2A take the two bytes of 365 (0x6D,
    // 0x01), and 0x00 takes only the low byte 0xA5 of the gain 0x1A5.
    Frame(9, InWindow());
    ASSERT_FALSE(Load().empty());
    // entry 18: first 46, second 365
    EXPECT_EQ(Load(), Concat({{{0x67, 5}},
                              Sequence(0x68, {0x92, 0x93, 0x2B, 0x2A, 0x00}),
                              Sequence(0x72, {46, 0, 365 & 0xFF, 365 >> 8, 0xA5}),
                              {{0x60, LoadCommand()}}}));
    // After both split loads, no change bit is left.
    EXPECT_EQ(Context()->eventFlags, 0);
}

TEST_F(FrameStepTest, SN4417SplitsTheTimingBitsAndChoosesItsGainLayout) {
    // A one-entry table replaces the module's own, so the expected bytes follow from these numbers
    // alone.
    static const ExposureEntry kEntry[] = {{583, 820, 700, 2, 0, 0, 0}};
    // Option 0 writes only the gain's low byte (0x99 of 0x199) to register 0x6C; option 1 writes
    // the low and high bytes, 0x99 and 0x01, to 0x68 and 0x69.
    const struct {
        UCHAR option;
        Pairs registersAndValues;
    } cases[] = {
        {0, Concat({{{0x67, 4}},
                    Sequence(0x68, {0x81, 0x80, 0x82, 0x6C}),
                    Sequence(0x72, {0x47, 0x34, 0x32, 0x99})})},
        {1, Concat({{{0x67, 5}},
                    Sequence(0x68, {0x81, 0x80, 0x82, 0x68, 0x69}),
                    Sequence(0x72, {0x47, 0x34, 0x32, 0x99, 0x01})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.option});
        SensorModuleState* state = StartModule(kSN4417);
        // Changed after the start and before the frame, so the step reads the option when it
        // builds the load.
        Context()->config.SN4417GainOption = c.option;
        state->table = ExposureTable{kEntry, 1};
        state->index = 0;
        state->gain = 0x199;
        Context()->eventFlags = kEventGainChanged;
        Frame(1, InWindow());
        ASSERT_FALSE(Load().empty());
        // After the sensor pairs, the load writes bridge register 0x09 with 2, the entry's fourth
        // field, and then the command.
        EXPECT_EQ(Load(), Concat({c.registersAndValues, {{0x09, 2}, {0x60, LoadCommand()}}}));
        // The gain bit outlives the phase-1 load and is cleared by frame 3.
        EXPECT_EQ(Context()->eventFlags, kEventGainChanged) << "cleared in phase 3";
        Frame(2, InWindow());
        Frame(3, InWindow());
        EXPECT_EQ(Context()->eventFlags, 0);
    }
}

// A new table alone (a flicker change) must reach the timing registers of the modules that split
// their load, not only the integration.
TEST_F(FrameStepTest, SplitModulesLoadTheTimingAfterATableChangeAlone) {
    // earlyRegister is the first sensor register of the phase-0 load (frame 8), and lateRegister
    // that of the phase-1 load (frame 9); Load()[1] is the pair at 0x68.
    const struct {
        ModuleStart module;
        std::uint8_t earlyRegister;
        std::uint8_t lateRegister;
    } cases[] = {{kR57B, 0x0E, 0x15}, {kOV7670, 0x04, 0x92}, {kSN4417, 0x71, 0x81}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module.name);
        StartModule(c.module);
        // Eight frames, two full rounds, let the start's change bits be loaded and the hold
        // released, so only the bit set below is pending.
        for (ULONG sequence = 0; sequence < 8; ++sequence) {
            Frame(sequence, InWindow());
        }
        ASSERT_EQ(Context()->eventFlags, 0);
        Context()->eventFlags = kEventExposureChanged;
        Clear();
        Frame(8, InWindow());
        ASSERT_FALSE(Load().empty());
        EXPECT_EQ(Load()[1].second, c.earlyRegister);
        Clear();
        Frame(9, InWindow());
        ASSERT_FALSE(Load().empty());
        EXPECT_EQ(Load()[1].second, c.lateRegister);
        Frame(10, InWindow());
        Frame(11, InWindow());
        EXPECT_EQ(Context()->eventFlags, 0);
    }
}

TEST_F(FrameStepTest, GC0305LoadsGainFourTimesAndTheHighByteInPhaseOne) {
    // Four entries; the cases pick 2 and 3, which share 0x345 and differ in the second field and
    // in the fourth (1 or 2).
    static const ExposureEntry kEntries[] = {{100, 0x120, 0x1F0, 1, 0, 0, 0},
                                             {100, 0x180, 0x2F0, 1, 0, 0, 0},
                                             {100, 0x1C0, 0x345, 1, 0, 0, 0},
                                             {100, 0x2AB, 0x345, 2, 0, 0, 0}};
    const struct {
        ULONG index;
        Pairs second;  // register and value after the integration's low byte
        std::uint8_t clock;
    } cases[] = {{2, {{0x69, 0x03}, {0x73, 0x03}}, 1}, {3, {{0x69, 0x01}, {0x73, 0xAB}}, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        SensorModuleState* state = StartModule(kGC0305);
        state->table = ExposureTable{kEntries, 4};
        SetControlSwitch(Context(), 1);
        SetTuned(Context()->exposure.manualIndex, c.index);
        SetTuned(Context()->exposure.manualGain, 0x1A5);
        // Frame 0 is the decision frame, and this module writes its large load then.
        Frame(0, InWindow());
        const Pairs early = Load();
        // 23 pairs: the count, ten registers, ten values, the 0x09 write and the command.
        ASSERT_EQ(early.size(), 23U);
        EXPECT_EQ(early[0], (std::pair<std::uint8_t, std::uint8_t>{0x67, 10}));
        EXPECT_EQ(Pairs(early.begin() + 1, early.begin() + 11),
                  Sequence(0x68, {0x04, c.second[0].second, 0x0B, 0x0A, 0x11, 0x10, 0x0F, 0x0E,
                                  0x0D, 0x0C}));
        // After 0x45 and the case's byte come four copies of the gain 0x1A5 as 0xA5, 0x01, for the
        // register pairs 0x0B/0x0A, 0x11/0x10, 0x0F/0x0E and 0x0D/0x0C.
        EXPECT_EQ(Pairs(early.begin() + 11, early.begin() + 21),
                  Sequence(0x72, {0x45, c.second[1].second, 0xA5, 0x01, 0xA5, 0x01, 0xA5, 0x01,
                                  0xA5, 0x01}));
        EXPECT_EQ(early[21], (std::pair<std::uint8_t, std::uint8_t>{0x09, c.clock}));
        EXPECT_EQ(early[22], (std::pair<std::uint8_t, std::uint8_t>{0x60, LoadCommand()}));
        // StartModule cleared the trace, so the 0xB7/0xB9 block counted here came with frame 0 and
        // must appear exactly once.
        int once = 0;
        for (const Pairs& block : BlockWrites(Camera())) {
            once += block == Pairs{{0xB7, 0x0B}, {0xB9, 0xEC}} ? 1 : 0;
        }
        EXPECT_EQ(once, 1);

        Clear();
        // Frame 1 is phase 1: in both cases only register 0x03 is loaded, with 0x03.
        Frame(1, InWindow());
        EXPECT_EQ(Load(), Concat({{{0x67, 1}, {0x68, 0x03}, {0x72, 0x03}, {0x60, LoadCommand()}}}));
        // Mask 0x17: the three change bits 0x07 and bit 0x10 must all be clear after the two
        // loads.
        EXPECT_EQ(Context()->eventFlags & 0x17, 0);
    }
}

TEST_F(FrameStepTest, IndexChangeWritesTheReadModeRegisterWhereTheModuleHasOne) {
    // FrameRate[5] = 18 and [7] = 21: the low byte is 1 for indexes 19 to 21.
    const struct {
        ModuleStart module;
        ULONG index;
        std::vector<Write> expected;
    } cases[] = {
        {kMicron, 19, {{0x20, 0x4001}}},
        {kMicron, 18, {{0x20, 0x4000}}},
        {kMicron, 21, {{0x20, 0x4001}}},
        {kR31, 20, {{0x01, 0x0004}, {0x20, 0x4001}}},
        {kP41K, 20, {}},
        {kR74, 20, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.module.name << " " << c.index);
        SensorModuleState* state = StartModule(c.module);
        // Supplies the high byte of the expected 0x20 values (0x4000, 0x4001); the low byte
        // follows from the index.
        state->mirrorFlipHigh = 0x40;
        SetControlSwitch(Context(), 1);
        SetTuned(Context()->exposure.manualIndex, c.index);
        SetTuned(Context()->exposure.manualGain, state->gain);
        Frame(0, InWindow());
        // The manual index takes effect on frame 0 itself.
        EXPECT_EQ(state->index, c.index);
        EXPECT_EQ(SensorWrites(Camera()), c.expected);
        Clear();
        // Frame 4 is phase 0 again with the same index, so nothing should write register 0x20.
        Frame(4, InWindow());
        // The bridge may carry out the phase-1 load meanwhile; the read mode is not part of it.
        const std::vector<Write> later = SensorWrites(Camera());
        EXPECT_TRUE(std::none_of(later.begin(), later.end(), [](const Write& write) {
            return write.reg == 0x20;
        })) << "only when the index changes";
    }
}

TEST_F(FrameStepTest, NoiseSettingGoesOutInTheModulesPhase) {
    const struct {
        ModuleStart module;
        ULONG phase;
    } cases[] = {{kMicron, 2}, {kR31, 2}, {kOV7670, 3}, {kR57B, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module.name);
        SensorModuleState* state = StartModule(c.module);
        Context()->formatIndex = 2;
        UCHAR* table = Context()->config.Noise[2 * 9 + 3];  // format 2, after a decrease
        // Row 2 * 9 + 3 = 21 is filled with 1 to 10, so each expected value shows which slot it
        // came from.
        for (UCHAR k = 0; k < 10; ++k) {
            table[k] = static_cast<UCHAR>(k + 1);
        }
        Context()->settings[kBrightness] = 10;  // magnitude 48
        *ShadowRegister(Context(), 0xA6) = 0x4F;
        Context()->exposure.forceNoise = 1;
        state->index = 5;
        state->pendingNoise = 1;
        // Frames 5, 6 and 7 are phases 1, 2 and 3; the noise block must appear only in the case's
        // phase.
        for (ULONG phase = 1; phase < 4; ++phase) {
            Clear();
            Frame(4 + phase, InWindow());
            const std::vector<Pairs> blocks = BlockWrites(Camera());
            const auto noise = std::find_if(blocks.begin(), blocks.end(), [](const Pairs& block) {
                return !block.empty() && block[0].first == 0xA6;
            });
            if (phase != c.phase) {
                EXPECT_EQ(noise, blocks.end()) << "phase " << phase;
                continue;
            }
            ASSERT_NE(noise, blocks.end());
            // Each register takes its table byte in order except the last: 0xC3 gets 10 + 48 = 58,
            // the last byte plus the brightness magnitude.
            const Pairs expected = {{0xA6, 0x41}, {0xEA, 2}, {0xBE, 3}, {0xB1, 4}, {0xA1, 5},
                                    {0xDA, 6},    {0xDB, 7}, {0xDF, 8}, {0xC2, 9}, {0xC3, 58}};
            EXPECT_EQ(*noise, expected);
            // The write that carried the noise block also consumes both requests.
            EXPECT_EQ(state->pendingNoise, 0U);
            EXPECT_EQ(Context()->exposure.forceNoise, 0);
        }
    }
}

TEST_F(FrameStepTest, AFrameWithoutStatusPacketChangesNothing) {
    SensorModuleState* state = StartModule(kMicron);
    // skip is 2, so any frame that reached the step would be seen lowering it.
    state->skip = 2;
    const SensorModuleState before = *state;
    for (ULONG sequence = 0; sequence < 4; ++sequence) {
        // withStatus false: no status packet, and all window bytes are 0.
        const CameraFrameContext frame = Frame(sequence, 0, false);
        EXPECT_EQ(frame.frameFlags, 0U);
    }
    // No control transfer of any kind went out.
    EXPECT_TRUE(Camera().Trace().empty());
    EXPECT_EQ(Context()->eventFlags, 0x87);
    EXPECT_EQ(state->skip, before.skip);
    EXPECT_EQ(state->index, before.index);
    EXPECT_EQ(state->gain, before.gain);
    EXPECT_TRUE(std::equal(std::begin(state->brightness), std::end(state->brightness),
                           std::begin(before.brightness)));
}

TEST_F(FrameStepTest, SkippedFramesAreMarkedDamagedAndCounted) {
    SensorModuleState* state = StartModule(kMicron);
    // Two frames to skip: each skipped frame is flagged damaged and lowers skip by one.
    state->skip = 2;
    EXPECT_EQ(Frame(0, InWindow()).frameFlags, kFrameFlagsDamaged);
    EXPECT_EQ(Frame(1, InWindow()).frameFlags, kFrameFlagsDamaged);
    EXPECT_EQ(Frame(2, InWindow()).frameFlags, 0U);
    EXPECT_EQ(state->skip, 0U);
}

TEST_F(FrameStepTest, R74StepsTheReadoutPhaseUntilAFrameShowsContent) {
    StartModule(kR74);
    // Only the two low bits of 0x66 may step; the upper six must stay as they are.
    const UCHAR upper = Camera().PeekRegister(0x66) & 0xFC;
    std::vector<int> phases;
    for (ULONG sequence = 0; sequence < 4; ++sequence) {
        Frame(sequence, 2);  // black: no blue window above 3
        phases.push_back(Camera().PeekRegister(0x66) & 0x03);
        EXPECT_EQ(Camera().PeekRegister(0x66) & 0xFC, upper);
    }
    // Four black frames give low bits 2, 3, 0, 2.
    EXPECT_EQ(phases, (std::vector<int>{2, 3, 0, 2}));
    // A frame at 40 counts as content; after it, a black frame no longer moves the bits.
    Frame(4, 40);
    Frame(5, 2);
    EXPECT_EQ(Camera().PeekRegister(0x66) & 0x03, 2) << "content seen: the phase stays";
    // Its bridge registers 0xB7 and 0xB9 went out once, with the first frame.
    int once = 0;
    for (const Pairs& block : BlockWrites(Camera())) {
        if (block == Pairs{{0xB7, 0x08}, {0xB9, 0xE9}}) {
            ++once;
        }
    }
    EXPECT_EQ(once, 1);
}

TEST_F(FrameStepTest, R31AdvancesTheReadoutPhaseOnOddFrames) {
    StartModule(kR31);
    // The start value is read after the start, since only the steps relative to it are checked.
    const int start = Camera().PeekRegister(0x66) & 0x03;
    Frame(0, 2);
    EXPECT_EQ(Camera().PeekRegister(0x66) & 0x03, start) << "even frames leave it";
    Frame(1, 2);
    // An odd sequence number advances the bits by one, kept in range by & 3.
    EXPECT_EQ(Camera().PeekRegister(0x66) & 0x03, (start + 1) & 3);
    Frame(3, 2);
    EXPECT_EQ(Camera().PeekRegister(0x66) & 0x03, (start + 2) & 3);
    // Frame 5 at 40 shows content; frame 7 is odd, yet leaves the bits alone.
    Frame(5, 40);
    Frame(7, 2);
    EXPECT_EQ(Camera().PeekRegister(0x66) & 0x03, (start + 2) & 3);
}

TEST_F(FrameStepTest, ModulesWithoutAStepAndStoppedModulesDoNothing) {
    SensorModuleState* state = StartModule(kMicron);
    ASSERT_NE(state, nullptr);
    // Once stopped, moduleState is null, and the frame below must neither flag nor write anything.
    CallSensorStop(Context()->sensorModule, Context());
    Clear();
    const CameraFrameContext frame = Frame(1, InWindow());
    EXPECT_EQ(frame.frameFlags, 0U);
    EXPECT_TRUE(Camera().Trace().empty());
    // R46 and no module have no frame step; every other module code listed below has one.
    EXPECT_FALSE(ModuleHasFrameStep(kModuleR46));
    EXPECT_FALSE(ModuleHasFrameStep(kNoModule));
    for (const UCHAR code : {kModuleMicron, kModuleR74, kModuleP41K, kModuleR31, kModuleR57B,
                             kModuleSN4417, kModuleOV7670, kModuleGC0305}) {
        EXPECT_TRUE(ModuleHasFrameStep(code)) << int{code};
    }
}

}  // namespace
