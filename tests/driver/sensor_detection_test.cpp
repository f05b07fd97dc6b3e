// Sensor detection at start-up: every sensor type (and variant) the camera can report starts,
// gets its module and reads the configuration of the name it was detected as.
#include "driver/sensor/config_store.h"
#include "driver/sensor/sensor_module.h"
#include "tests/driver/sensor_fixture.h"

namespace {

using driver_testing::BuiltInDefaults;
using driver_testing::DefaultConfig;
using driver_testing::Sensor;
using driver_testing::WriteDefaultConfig;
using SensorDetectionTest = driver_testing::SensorTest;

// The names the installer writes a default set for.
bool Installed(const std::string& name) {
    // A name not in this list gets no default set written by the test seed, and is expected to end
    // with no configuration loaded.
    static const char* const kNames[] = {"MICRON", "R74",  "P41J",   "P41K",  "P62J",
                                         "P62K",   "W62J", "W62K",   "R31",   "H7131R",
                                         "SN4417", "R57B", "OV7670", "GC0305"};
    for (const char* installed : kNames) {
        if (name == installed) {
            return true;
        }
    }
    return false;
}

// One start-up: `type` and `variant` choose the simulated sensor, and `answers` says whether it
// responds to its probe. `module` and `name` are what the driver must end up with. An empty name
// never matches the installed list.
struct DetectionCase {
    std::uint8_t type;
    const char* variant;
    bool answers;
    UCHAR module;
    const char* name;
};

// The pairs of cases show fallbacks. For example, an R74 that does not answer still starts as
// MICRON with its module, and a silent type 1 keeps the P41K name but gets no module.
const DetectionCase kCases[] = {
    {0, "", true, kModuleMicron, "MICRON"},
    {0, "R74", true, kModuleR74, "R74"},
    {0, "R74", false, kModuleMicron, "MICRON"},
    {1, "", true, kModuleP41K, "P41K"},
    {1, "", false, kNoModule, "P41K"},
    {2, "", true, kNoModule, "P62K"},
    {3, "", true, kNoModule, "W62K"},
    {4, "", true, kModuleR31, "R31"},
    {4, "", false, kNoModule, "R31"},
    {5, "", true, kModuleOV7670, "OV7670"},
    {5, "OV7635", true, kModuleOV7670, "OV7635"},
    {5, "OV7635", false, kModuleOV7670, "OV7670"},
    {6, "", true, kModuleR57B, "R57B"},
    {6, "R46", true, kModuleR46, "R46"},
    {6, "GC0305", true, kModuleGC0305, "GC0305"},
    {6, "GC0305", false, kModuleR57B, "R57B"},
    {7, "", true, kModuleSN4417, "SN4417"},
    {7, "", false, kNoModule, "SN4417"},
    {8, "", true, kNoModule, ""},
    {9, "", true, kNoModule, "P41J"},
    {10, "", true, kNoModule, "P62J"},
    {11, "", true, kNoModule, "W62J"},
    {12, "", true, kNoModule, ""},
    {13, "", true, kNoModule, ""},
    {14, "", true, kNoModule, ""},
    {15, "", true, kNoModule, ""},
};

TEST_F(SensorDetectionTest, EverySensorTypeStartsWithItsModuleAndItsConfiguration) {
    for (const DetectionCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "type " << int{c.type} << " variant '" << c.variant
                                          << "' answering " << c.answers);
        // For type 6 the base name's set is there too; the sets differ in their bus speed byte,
        // so the block shows which one was read.
        StartSeeded(Sensor(c.type, c.variant, c.answers), [&](DEVICE_OBJECT* pdo) {
            // For type 6, the R57B set is also written, with bus speed byte 0x11. A driver that
            // falls back to R57B instead of reading the detected name's set (0x77) shows up in
            // config.I2c[1]. When the detected name is R57B itself, the second pass rewrites it
            // with 0x77.
            for (const std::string& name : {std::string(c.name), std::string("R57B")}) {
                if (Installed(name) && (name == c.name || c.type == 6)) {
                    DefaultConfig defaults = BuiltInDefaults(name);
                    defaults.Value("I2c")[1] = name == c.name ? 0x77 : 0x11;
                    WriteDefaultConfig(pdo, defaults);
                }
            }
        });
        EXPECT_EQ(Context()->moduleCode, c.module);
        EXPECT_EQ(kernel::ToUtf8(Context()->sensorName), c.name);
        // A start routine is expected to be present exactly when a module code was assigned.
        EXPECT_EQ(Context()->sensorModule.SensorStart != nullptr, c.module != kNoModule);
        const bool installed = Installed(c.name);
        EXPECT_EQ(Context()->configState, installed ? kBlockLoaded | kSettingsLoaded : ULONG{0});
        EXPECT_EQ(Context()->config.I2c[1], installed ? 0x77 : 0x00);
        // Sensor types 8 through 15 are expected to offer 2 formats in the first list, and every
        // other type 7.
        EXPECT_EQ(Context()->formatCount[0], c.type >= 8 && c.type <= 15 ? 2U : 7U);
        // Each case stops the device, so the next case starts from a freshly created host.
        ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    }
}

// The bridge writes that power the sensor for its probe, and the probe's own bus traffic.
struct ProbeCase {
    // `power` and `finalClock` are bridge traffic. `firstAccesses` lists the first accesses the
    // simulated sensor saw, in order.
    std::uint8_t type;
    const char* variant;
    std::vector<std::uint8_t> power;  // first block write of the start
    std::uint8_t finalClock;          // the last write of register 0x08
    std::vector<sim::SensorAccess> firstAccesses;
};

// Returns the data of the first block write (vendor out, wValue 1), or an empty vector if the
// trace has none.
std::vector<std::uint8_t> FirstBlock(const std::vector<sim::ControlRecord>& trace) {
    for (const sim::ControlRecord& record : trace) {
        if (record.setup.wValue == 1 && record.setup.bmRequestType == 0x40) {
            return record.data;
        }
    }
    return {};
}

// Scans single writes (wValue 0) whose wIndex low byte is register 0x08 and keeps the value from
// the high byte. Only records before `before` count, and the result is -1 if no such write was
// found.
int LastClockWrite(const std::vector<sim::ControlRecord>& trace, size_t before) {
    int value = -1;
    for (size_t i = 0; i < before && i < trace.size(); ++i) {
        const usb::SetupPacket& setup = trace[i].setup;
        if (setup.bmRequestType == 0x40 && setup.wValue == 0 && (setup.wIndex & 0xFF) == 0x08) {
            value = setup.wIndex >> 8;
        }
    }
    return value;
}

// Index of the first read of shadow register 0x0A: detection is over by then.
size_t EndOfDetection(const std::vector<sim::ControlRecord>& trace) {
    // Returns trace.size() when no such read occurs, so LastClockWrite then scans the whole trace.
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].setup.bmRequestType == 0xC0 && trace[i].setup.wIndex == 0x0A) {
            return i;
        }
    }
    return trace.size();
}

// Reads carry no value of their own, so the value is compared only for writes.
bool SameAccess(const sim::SensorAccess& a, const sim::SensorAccess& b) {
    return a.address == b.address && a.reg == b.reg && a.read == b.read && a.wide == b.wide &&
           (a.read || a.value == b.value);
}

TEST_F(SensorDetectionTest, ProbesPowerTheSensorAskItsIdentityAndRestTheClock) {
    const ProbeCase cases[] = {
        {0,
         "R74",
         {0x08, 3, 0x09, 3, 0x12, 4},
         0,
         {{0xBA, 0xF0, 0x0000, false, true, true, false},
          {0xBA, 0x00, 0, true, true, true, false}}},
        {1, "", {0x08, 3, 0x09, 3, 0x12, 4}, 0, {{0xC2, 0x00, 0, true, true, true, false}}},
        {4,
         "",
         {0x08, 3, 0x09, 3, 0x12, 4},
         0,
         {{0xB8, 0x01, 0x0004, false, true, true, false},
          {0xB8, 0x36, 0, true, true, true, false}}},
        {5,
         "OV7635",
         {0x08, 7, 0x04, 1, 0x09, 3},
         0,
         {{0x42, 0x0A, 0, true, false, true, false}, {0x42, 0x0B, 0, true, false, true, false}}},
        {6,
         "R46",
         {0x08, 7, 0x09, 3, 0x12, 4},
         4,
         {{0x5A, 0xEC, 0x00, false, false, true, false},
          {0x5A, 0xB1, 0, true, false, true, false},
          {0x5A, 0xB2, 0, true, false, true, false}}},
        {7, "", {0x08, 3, 0x09, 3, 0x12, 4}, 0, {{0x68, 0xFF, 0, true, false, true, false}}},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int{c.type});
        // The seed writes nothing, so only the detection traffic itself is traced.
        StartSeeded(Sensor(c.type, c.variant), [](DEVICE_OBJECT*) {});
        const std::vector<sim::ControlRecord> trace = Camera().Trace();
        EXPECT_EQ(FirstBlock(trace), c.power);
        EXPECT_EQ(LastClockWrite(trace, EndOfDetection(trace)), c.finalClock);
        const std::vector<sim::SensorAccess> accesses = Camera().SensorTrace();
        // The assertion guards the indexing below when the sensor saw fewer accesses than
        // expected.
        ASSERT_GE(accesses.size(), c.firstAccesses.size());
        for (size_t i = 0; i < c.firstAccesses.size(); ++i) {
            EXPECT_TRUE(SameAccess(accesses[i], c.firstAccesses[i])) << "access " << i;
        }
        ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    }
}

// Counts every read the sensor saw at the probe address for its type. Only type 7 is made to stay
// silent.
TEST_F(SensorDetectionTest, UnansweredProbesAreRepeatedThenGiveUp) {
    const struct {
        std::uint8_t type;
        const char* variant;
        size_t attempts;  // identity reads of the failed probe
        std::uint8_t address;
    } cases[] = {{0, "", 10, 0xBA}, {6, "", 5, 0x30}, {7, "", 10, 0x68}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int{c.type});
        StartSeeded(Sensor(c.type, c.variant, c.type != 7), [](DEVICE_OBJECT*) {});
        size_t reads = 0;
        for (const sim::SensorAccess& access : Camera().SensorTrace()) {
            reads += access.read && access.address == c.address ? 1 : 0;
        }
        EXPECT_EQ(reads, c.attempts);
        ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);
    }
}

// Register 0x07 holds the reported type. 0x25 has low nibble 5 with bit 3 clear, so the upper bits
// are ignored and type 5 gets its module.
TEST_F(SensorDetectionTest, SensorTypeIsTheLowNibbleAndBit3MeansCompressedOnly) {
    host::CameraHost& host = Create(Sensor(5));
    host.Camera().PokeRegister(0x07, 0x25);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    EXPECT_EQ(Context()->sensorId, 5);
    EXPECT_EQ(Context()->moduleCode, kModuleOV7670);
    ASSERT_EQ(Host().Stop(), STATUS_SUCCESS);

    host::CameraHost& compressed = Create(Sensor(5));
    // 0x0B has bit 3 set and a low nibble of 11. Type 11 gets no module, no sensor traffic at all,
    // and two formats in each list.
    compressed.Camera().PokeRegister(0x07, 0x0B);
    ASSERT_EQ(compressed.Start(), STATUS_SUCCESS);
    EXPECT_EQ(Context()->sensorId, 11);
    EXPECT_EQ(Context()->moduleCode, kNoModule);
    EXPECT_TRUE(compressed.Camera().SensorTrace().empty()) << "no detection for type 11";
    EXPECT_EQ(Context()->formatCount[0], 2U);
    EXPECT_EQ(Context()->formatCount[1], 2U);
}

}  // namespace
