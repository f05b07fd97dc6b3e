// The sensor modules: start and stop, mirror and flip with the colour-phase bits of bridge
// register 0x80, the flicker setting, and the shape of their exposure tables.
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/sensor_modules.h"
#include "tests/driver/sensor_fixture.h"
#include "tests/driver/sensor_trace.h"

namespace {

using driver_testing::BridgeWrites;
using driver_testing::BuiltInDefaults;
using driver_testing::DefaultConfig;
using driver_testing::Sensor;
using driver_testing::SensorWrites;
using driver_testing::Write;
using driver_testing::WriteDefaultConfig;
using SensorModuleTest = driver_testing::SensorTest;

// One module as the start check sees it: powerOn lists the leading bridge writes, start the sensor
// writes in order, and index and gain the state after start. A gain of 0 marks a module with no
// exposure loop (the R46 case).
struct ModuleCase {
    std::uint8_t type;
    const char* variant;
    const char* defaults;  // built-in set to install ("" none)
    std::vector<Write> powerOn;
    std::vector<Write> start;
    ULONG index;
    ULONG gain;
};

// Built once as a function-local static; later tests pick cases by position (0 MICRON, 4 R57B, 7
// R46, 8 GC0305), so the order must stay.
const std::vector<ModuleCase>& ModuleCases() {
    static const std::vector<ModuleCase> cases = {
        {0,
         "",
         "MICRON",
         {{0x09, 1}},
         {{0x03, 0x01E7}, {0x04, 0x0287}, {0x30, 0x0002}, {0x01, 0x0008}, {0x02, 0x0012}},
         3,
         170},
        {0,
         "R74",
         "R74",
         {{0x09, 1}},
         {{0xF0, 0x0002},
          {0xC8, 0x870B},
          {0xF0, 0x0001},
          {0x9B, 0x0400},
          {0x06, 0x1010},
          {0xF0, 0x0000},
          {0x0D, 0x0008},
          {0x03, 0x01F8},
          {0x04, 0x0287},
          {0x06, 0x0040},
          {0x20, 0x4403}},
         3,
         170},
        {1, "", "P41K", {{0x09, 1}}, {{0x08, 0x1D03}, {0x03, 0x01E5}, {0x04, 0x0285}}, 3, 204},
        {4,
         "",
         "R31",
         {{0x09, 1}},
         {{0x01, 0x0004},
          {0x62, 0x0419},
          {0x03, 0x01E7},
          {0x04, 0x0287},
          {0x06, 0x0045},
          {0x20, 0x0200},
          {0x01, 0x0001},
          {0x08, 0x1080},
          {0x06, 0x0010}},
         3,
         170},
        {6,
         "",
         "R57B",
         {{0x08, 4}, {0x09, 1}},
         {{0xEC, 0x04},
          {0xAF, 0x01},
          {0xEC, 0x00},
          {0x7B, 0xFF},
          {0xEC, 0x05},
          {0x1B, 0x07},
          {0x12, 0x20},
          {0x17, 0x40},
          {0x06, 0x71},
          {0x07, 0xF4},
          {0x08, 0x02},
          {0x09, 0x88}},
         3,
         16},
        {7,
         "",
         "SN4417",
         {{0x09, 1}},
         {{0xDF, 0x6D},
          {0xDD, 0x18},
          {0x5A, 0xE0},
          {0x5C, 0x07},
          {0x5D, 0xB0},
          {0x5E, 0x1E},
          {0x60, 0x71},
          {0xEF, 0x00},
          {0xE9, 0x00},
          {0xEA, 0x00},
          {0x90, 0x24},
          {0x91, 0xB2},
          {0x82, 0x32},
          {0xFD, 0x00}},
         3,
         128},
        {5,
         "",
         "OV7670",
         {{0x09, 1}},
         {{0x12, 0x80},
          {0x11, 0x40},
          {0x12, 0x01},
          {0x13, 0x00},
          {0x3C, 0x80},
          {0x17, 0x12},
          {0x18, 0x63},
          {0x4D, 0x80}},
         3,
         170},
        {6,
         "R46",
         "",
         {{0x08, 4}},
         {{0xEC, 0x07},
          {0x36, 0x01},
          {0xEC, 0x00},
          {0x7B, 0xFF},
          {0xEC, 0x02},
          {0x02, 0x0E},
          {0x0C, 0x05},
          {0x1F, 0x0E},
          {0x0B, 0x00},
          {0x03, 0x25}},
         0,
         0},
        {6,
         "GC0305",
         "GC0305",
         {{0x08, 4}, {0x09, 1}},
         {{0x1F, 0xDC},
          {0x15, 0x08},
          {0x16, 0x01},
          {0x17, 0xEA},
          {0x02, 0x3E},
          {0x18, 0x02},
          {0x19, 0x84},
          {0x01, 0x87}},
         4,
         216},
    };
    return cases;
}

class ModuleTest : public SensorModuleTest {
  protected:
    // Seeds the registry with the case's built-in set, passed through tune first when one is
    // given; an empty name leaves both config subkeys deleted by StartSeeded. Only the host is
    // started; tests start the module themselves.
    host::CameraHost& StartModuleCase(const ModuleCase& c,
                                      const std::function<void(DefaultConfig&)>& tune = {}) {
        return StartSeeded(Sensor(c.type, c.variant), [&](DEVICE_OBJECT* pdo) {
            // defaults is a C string; a first character of 0 means no set.
            if (*c.defaults != 0) {
                DefaultConfig defaults = BuiltInDefaults(c.defaults);
                if (tune) {
                    tune(defaults);
                }
                WriteDefaultConfig(pdo, defaults);
            }
        });
    }
};

TEST_F(ModuleTest, StartPowersTheSensorAndWritesItsStartRegistersInOrder) {
    for (const ModuleCase& c : ModuleCases()) {
        SCOPED_TRACE(::testing::Message() << "type " << int{c.type} << " " << c.variant);
        StartModuleCase(c);
        Camera().ClearTrace();
        Camera().ClearSensorTrace();
        // The hold bit is set beforehand; the expected results (0x87, or 0 for R46) show that the
        // start replaces eventFlags rather than adding to them.
        Context()->eventFlags = kEventHoldFrames;
        ASSERT_EQ(CallSensorStart(Context()->sensorModule, Context()), STATUS_SUCCESS);

        std::vector<Write> bridge = BridgeWrites(Camera());
        // Only as many bridge writes as powerOn lists are compared; any later bridge writes of the
        // start go unchecked.
        bridge.resize(std::min(bridge.size(), c.powerOn.size()));
        EXPECT_EQ(bridge, c.powerOn);
        EXPECT_EQ(SensorWrites(Camera()), c.start);
        ASSERT_NE(Context()->moduleState, nullptr);
        if (c.gain != 0) {
            EXPECT_EQ(Context()->moduleState->index, c.index);
            EXPECT_EQ(Context()->moduleState->gain, c.gain);
            EXPECT_EQ(Context()->eventFlags, 0x87);
            // Every exposure case starts in flicker mode 1 at full index 3.
            EXPECT_EQ(Context()->moduleState->flickerMode, 1U);
            EXPECT_EQ(Context()->moduleState->fullIndex, 3U);
        } else {
            EXPECT_EQ(Context()->eventFlags, 0) << "a self-exposing sensor holds no frames";
        }

        Camera().ClearTrace();
        ASSERT_EQ(CallSensorStop(Context()->sensorModule, Context()), STATUS_SUCCESS);
        // Stop writes only bridge 0x09 = 3 and frees the module state.
        EXPECT_EQ(BridgeWrites(Camera()), (std::vector<Write>{{0x09, 3}}));
        EXPECT_EQ(Context()->moduleState, nullptr);
        // Stopping the host each round lets the next case plug and seed a fresh device.
        ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    }
}

TEST_F(ModuleTest, FramesAreHeldBackOnlyWhileAFrameStepWillReleaseThem) {
    const ModuleCase& micron = ModuleCases()[0];
    ASSERT_NE(micron.gain, 0U) << "the first case runs an exposure loop";
    StartModuleCase(micron);
    ASSERT_NE(Context()->sensorModule.SensorFrameStep, nullptr) << "an exposure loop has a step";
    const SensorFrameStepRoutine installed = Context()->sensorModule.SensorFrameStep;
    // With the step pointer removed, start must not set the hold bit, since no frame step would
    // ever release it.
    Context()->sensorModule.SensorFrameStep = nullptr;
    Context()->eventFlags = 0;
    ASSERT_EQ(CallSensorStart(Context()->sensorModule, Context()), STATUS_SUCCESS);
    EXPECT_EQ(Context()->eventFlags, 0x07) << "no frame step: frames flow at once";
    ASSERT_EQ(CallSensorStop(Context()->sensorModule, Context()), STATUS_SUCCESS);

    // Restored, so the second start runs with the step and sets the hold bit.
    Context()->sensorModule.SensorFrameStep = installed;
    Context()->eventFlags = 0;
    ASSERT_EQ(CallSensorStart(Context()->sensorModule, Context()), STATUS_SUCCESS);
    EXPECT_EQ(Context()->eventFlags, 0x87);
    ASSERT_EQ(CallSensorStop(Context()->sensorModule, Context()), STATUS_SUCCESS);
    ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
}

TEST_F(ModuleTest, AFailedBusWriteEndsTheStart) {
    StartModuleCase(ModuleCases()[0]);
    Camera().ClearSensorTrace();
    Camera().StallControls(1);  // 0x09 = 1
    // The stalled power-on write makes the start fail before any sensor write.
    EXPECT_FALSE(NT_SUCCESS(CallSensorStart(Context()->sensorModule, Context())));
    EXPECT_TRUE(SensorWrites(Camera()).empty());
    ASSERT_NE(Context()->moduleState, nullptr) << "stop still has a state to free";
    // Stop succeeds on a partly started module and frees its state.
    EXPECT_EQ(CallSensorStop(Context()->sensorModule, Context()), STATUS_SUCCESS);
    EXPECT_EQ(Context()->moduleState, nullptr);
}

TEST_F(ModuleTest, EachSensorWriteWaitsForTheBusAtMostFiveReads) {
    const struct {
        unsigned busyReads;
        size_t polls;
    } cases[] = {{0, 1}, {2, 3}, {9, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.busyReads << " busy reads");
        sim::CameraOptions options = Sensor(0);
        // The simulated sensor bus reports busy for this many reads.
        options.sensorBusyReads = c.busyReads;
        StartSeeded(options,
                    [](DEVICE_OBJECT* pdo) { WriteDefaultConfig(pdo, BuiltInDefaults("MICRON")); });
        Camera().ClearTrace();
        ASSERT_EQ(CallSensorStart(Context()->sensorModule, Context()), STATUS_SUCCESS);
        // After each of the five sensor writes: reads of 0x60 until one shows it idle.
        size_t polls = 0;
        size_t writes = 0;
        for (const sim::ControlRecord& record : Camera().Trace()) {
            // Vendor OUT requests with wValue 1 are counted as sensor writes, and vendor IN
            // requests at index 0x60 as busy polls.
            if (record.setup.bmRequestType == 0x40 && record.setup.wValue == 1) {
                ++writes;
            } else if (record.setup.bmRequestType == 0xC0 && record.setup.wIndex == 0x60) {
                ++polls;
            }
        }
        EXPECT_EQ(writes, 5U);
        // Five writes times the per-write polls, e.g. 5 × 3 = 15 for two busy reads.
        EXPECT_EQ(polls, 5 * c.polls);
        CallSensorStop(Context()->sensorModule, Context());
        ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    }
}

// One setting change and what it must produce: the sensor writes, bit 0 (mirror) or bit 1 (flip)
// of 0x80, and bits 6-7.
struct MirrorStep {
    ULONG item;  // kMirror or kFlip
    ULONG on;
    std::vector<Write> sensor;
    int phase;  // expected bits 6-7 of register 0x80, -1: as before
};

// A module with an optional MirrorFlip override; its steps run in order on one started module, so
// each step expects the state the one before left.
struct MirrorCase {
    ModuleCase module;
    std::vector<std::uint8_t> mirrorFlip;  // empty: the built-in value
    std::vector<MirrorStep> steps;
};

TEST_F(ModuleTest, MirrorAndFlipWriteTheSensorAndTheColourPhase) {
    const auto& m = ModuleCases();
    // For MICRON, register 0x20 goes 0x4201, 0xC201, 0x8201, 0x0201 as mirror and then flip turn
    // on and off, and bits 6-7 go 0xC0, 0x40, 0x00, 0x80; the R46 case (m[7]) writes no sensor
    // register.
    const std::vector<MirrorCase> cases = {
        {m[0],
         {},
         {{kMirror, 1, {{0x20, 0x4201}}, 0xC0},
          {kFlip, 1, {{0x20, 0xC201}}, 0x40},
          {kMirror, 0, {{0x20, 0x8201}}, 0x00},
          {kFlip, 0, {{0x20, 0x0201}}, 0x80}}},
        {m[1],
         {},
         {{kMirror, 1, {{0xF0, 0}, {0x20, 0x4701}, {0x01, 0}, {0x02, 38}}, -1},
          {kFlip, 1, {{0xF0, 0}, {0x20, 0x4700}, {0x01, 20}, {0x02, 38}}, -1}}},
        {m[2], {}, {{kMirror, 0, {{0x20, 0x4001}}, -1}, {kFlip, 1, {{0x20, 0xC001}}, -1}}},
        {m[3], {}, {{kMirror, 1, {{0x01, 0x0004}, {0x20, 0x4201}}, 0xC0}}},
        {m[4],
         {0x10, 0x00},
         {{kMirror, 1, {{0xEC, 0x05}, {0x01, 0x50}, {0x03, 0x0A}}, 0xC0},
          {kMirror, 0, {{0xEC, 0x05}, {0x01, 0x10}, {0x03, 0x0A}}, 0x80},
          {kFlip, 1, {{0xEC, 0x05}, {0x01, 0x90}, {0x03, 0x00}}, 0x00}}},
        {m[5], {}, {{kMirror, 1, {{0xFD, 0x81}}, -1}, {kFlip, 0, {{0xFD, 0xC1}}, -1}}},
        {m[6],
         {},
         {{kMirror, 1, {{0x1E, 0x01}}, 0x40},
          {kMirror, 0, {{0x1E, 0x21}}, 0x40},
          {kFlip, 1, {{0x1E, 0x21}}, 0xC0},
          {kFlip, 0, {{0x1E, 0x31}}, 0x40}}},
        {m[7], {}, {{kMirror, 1, {}, -1}}},
        {m[8], {}, {{kMirror, 1, {{0x1F, 0x5C}}, 0xC0}, {kFlip, 1, {{0x1F, 0x1C}}, 0x40}}},
    };
    for (const MirrorCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << int{c.module.type} << " " << c.module.variant);
        // The override replaces the built-in MirrorFlip value before it is written to the
        // registry.
        StartModuleCase(c.module, [&](DefaultConfig& defaults) {
            if (!c.mirrorFlip.empty()) {
                defaults.Value("MirrorFlip") = c.mirrorFlip;
            }
        });
        ASSERT_EQ(CallSensorStart(Context()->sensorModule, Context()), STATUS_SUCCESS);
        for (const MirrorStep& step : c.steps) {
            Camera().ClearSensorTrace();
            const UCHAR before = Camera().PeekRegister(0x80);
            // Zeroed so that the check below sees whether this change set skip.
            Context()->moduleState->skip = 0;
            ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + step.item, step.on),
                      STATUS_SUCCESS);
            EXPECT_EQ(SensorWrites(Camera()), step.sensor)
                << (step.item == kMirror ? "mirror " : "flip ") << step.on;
            const UCHAR after = Camera().PeekRegister(0x80);
            const UCHAR bit = step.item == kMirror ? 0x01 : 0x02;
            EXPECT_EQ(after & bit, step.on != 0 ? bit : 0);
            // A step with phase -1 must leave bits 6-7 as they were before it.
            EXPECT_EQ(after & 0xC0, step.phase < 0 ? before & 0xC0 : step.phase);
            // A change that wrote the sensor sets skip to 2; one that wrote nothing leaves it at
            // 0.
            EXPECT_EQ(Context()->moduleState->skip, step.sensor.empty() ? 0U : 2U);
        }
        CallSensorStop(Context()->sensorModule, Context());
        ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    }
}

// Type 2 is started but has no module, and type 0 is left unstarted so it has no module state;
// either way only the low two bits of 0x80 change.
TEST_F(ModuleTest, WithoutAModuleOrItsStateMirrorOnlyChangesTheBridge) {
    const struct {
        std::uint8_t type;
        bool started;
    } cases[] = {{2, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int{c.type});
        // No defaults are seeded.
        StartSeeded(Sensor(c.type), [](DEVICE_OBJECT*) {});
        if (c.started) {
            ASSERT_EQ(CallSensorStart(Context()->sensorModule, Context()), STATUS_SUCCESS);
        }
        Camera().ClearSensorTrace();
        const UCHAR before = Camera().PeekRegister(0x80);
        ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kMirror, 1), STATUS_SUCCESS);
        ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kFlip, 1), STATUS_SUCCESS);
        EXPECT_TRUE(Camera().SensorTrace().empty());
        // Mirror and flip set bits 0 and 1 of 0x80 and leave the other six bits untouched.
        EXPECT_EQ(Camera().PeekRegister(0x80), (before & 0xFC) | 0x03);
        ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    }
}

TEST_F(ModuleTest, FlickerSelectsTheModesTablesAndAsksForANewExposure) {
    StartModuleCase(ModuleCases()[0], [](DefaultConfig& defaults) {
        // MaxG2 holds 22 four-byte values whose low bytes are 100 + i; NormalMaximumGain holds
        // three values, 0x11, 0x22 and 0x33, one per flicker mode.
        std::vector<std::uint8_t> high(88);
        for (size_t i = 0; i < 22; ++i) {
            high[4 * i] = static_cast<std::uint8_t>(100 + i);
        }
        defaults.Value("MaxG2") = high;
        defaults.Value("NormalMaximumGain") = {0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0};
    });
    ASSERT_EQ(CallSensorStart(Context()->sensorModule, Context()), STATUS_SUCCESS);
    SensorModuleState* state = Context()->moduleState;
    // Mode 1's table after start has 22 entries.
    EXPECT_EQ(state->table.count, 22U);

    Context()->eventFlags = 0;
    ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kFlicker, 0), STATUS_SUCCESS);
    EXPECT_EQ(state->flickerMode, 0U);
    // Mode 0 puts four short entries in front, so mode 1's full index 3 becomes 3 + 4 = 7.
    EXPECT_EQ(state->fullIndex, 7U);
    EXPECT_EQ(state->index, 7U) << "an index of 3 or below moves past the four short entries";
    EXPECT_EQ(state->table.count, 26U);
    EXPECT_EQ(state->normalMaximumGain, 0x11U);
    EXPECT_EQ(state->skip, 4U) << "ODAEGFlag[0] is set";
    EXPECT_EQ(Context()->eventFlags & kEventExposureChanged, kEventExposureChanged);
    // Mode 0 clears bit 0x40 of bridge 0x66 and bits 0x18 of 0xA8; mode 2 sets 0x40 and 0x10, and
    // mode 1 leaves only 0x08.
    EXPECT_EQ(Camera().PeekRegister(0x66) & 0x40, 0);
    EXPECT_EQ(Camera().PeekRegister(0xA8) & 0x18, 0);

    Context()->eventFlags = 0;
    state->skip = 0;
    ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kFlicker, 2), STATUS_SUCCESS);
    // Mode 2's full index is 3 again, yet the index of 7 is kept.
    EXPECT_EQ(state->fullIndex, 3U);
    EXPECT_EQ(state->index, 7U);
    EXPECT_EQ(state->table.entries[0].integration, 150U);
    // Mode 2 takes the MaxG2 values: entry 21 is 100 + 21 = 121.
    EXPECT_EQ(state->maxGain[21], 121U);
    EXPECT_EQ(state->maxGain[22], 0U) << "nothing past the 22 bounds of the mode";
    EXPECT_EQ(state->normalMaximumGain, 0x33U);
    EXPECT_EQ(state->skip, 0U);
    EXPECT_EQ(Context()->eventFlags & kEventExposureChanged, kEventExposureChanged);
    EXPECT_EQ(Camera().PeekRegister(0x66) & 0x40, 0x40);
    EXPECT_EQ(Camera().PeekRegister(0xA8) & 0x18, 0x10);

    Context()->eventFlags = 0;
    ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kFlicker, 2), STATUS_SUCCESS);
    EXPECT_EQ(Context()->eventFlags & kEventExposureChanged, 0) << "the same mode again";
    // Back to mode 1, to check that mode's bridge bits.
    ASSERT_EQ(SetUserSetting(Context(), kFirstSettingItem + kFlicker, 1), STATUS_SUCCESS);
    EXPECT_EQ(Camera().PeekRegister(0x66) & 0x40, 0);
    EXPECT_EQ(Camera().PeekRegister(0xA8) & 0x18, 0x08);
    CallSensorStop(Context()->sensorModule, Context());
}

// Each table must never shorten its integration; where two neighbours share an integration, second
// must not fall unless the integration is above 512.
TEST(ExposureTables, RunFromShortToLongWithTheLengthsOfTheBoundTables) {
    const struct {
        UCHAR module;
        ULONG counts[3];
        // ownBridgeValue marks modules whose entries set bridge 0x09 per entry; every entry of the
        // other modules carries 1.
        bool ownBridgeValue;
    } modules[] = {{kModuleMicron, {26, 22, 22}, false}, {kModuleR74, {26, 22, 22}, false},
                   {kModuleR31, {26, 22, 22}, false},    {kModuleR57B, {26, 22, 22}, false},
                   {kModuleOV7670, {26, 22, 22}, false}, {kModuleP41K, {25, 21, 21}, false},
                   {kModuleGC0305, {25, 21, 21}, true},  {kModuleSN4417, {23, 19, 19}, true}};
    for (const auto& m : modules) {
        SCOPED_TRACE(::testing::Message() << "module " << int{m.module});
        for (ULONG mode = 0; mode < 3; ++mode) {
            const ExposureTable table = ModuleExposureTable(m.module, mode);
            ASSERT_EQ(table.count, m.counts[mode]);
            for (ULONG i = 0; i < table.count; ++i) {
                const ExposureEntry& entry = table.entries[i];
                if (i > 0) {
                    const ExposureEntry& previous = table.entries[i - 1];
                    EXPECT_GE(entry.integration, previous.integration) << "entry " << i;
                    EXPECT_TRUE(entry.integration > previous.integration ||
                                entry.second >= previous.second || entry.integration > 512)
                        << "entry " << i;
                }
                if (!m.ownBridgeValue) {
                    EXPECT_EQ(entry.bridge09, 1U);
                }
                EXPECT_LE(entry.minGain, entry.maxGain);
            }
        }
        // Mode 0 is mode 1 with four entries in front, all shorter than mode 1's first.
        const ExposureTable zero = ModuleExposureTable(m.module, 0);
        const ExposureTable one = ModuleExposureTable(m.module, 1);
        for (ULONG i = 0; i < one.count; ++i) {
            EXPECT_EQ(zero.entries[i + 4].integration, one.entries[i].integration);
        }
        EXPECT_LT(zero.entries[3].integration, one.entries[0].integration);
    }
    // Module 0's tuning, where it is fixed.
    const ExposureTable micron = ModuleExposureTable(kModuleMicron, 0);
    EXPECT_EQ(micron.entries[0].integration, 8U);
    EXPECT_EQ(micron.entries[9].first, 23U);
    EXPECT_EQ(micron.entries[9].second, 403U);
    EXPECT_EQ(micron.entries[9].integration, 512U);
    const ExposureTable micron2 = ModuleExposureTable(kModuleMicron, 2);
    EXPECT_EQ(micron2.entries[21].second, 1004U);
    EXPECT_EQ(micron2.entries[21].integration, 1354U);
    // Modules without an exposure loop get empty tables.
    EXPECT_EQ(ModuleExposureTable(kModuleR46, 0).count, 0U);
    EXPECT_EQ(ModuleExposureTable(kNoModule, 1).count, 0U);
}

}  // namespace
