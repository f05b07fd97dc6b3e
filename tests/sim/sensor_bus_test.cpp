// The sensor behind the bridge's serial bus, as the host reaches it through bridge registers.
#include <gtest/gtest.h>

#include "sim/sensor_models.h"
#include "tests/sim/camera_fixture.h"

namespace simtest {
namespace {

class SensorBus : public CameraFixture {
  protected:
    // Every call plugs a camera with a freshly built set of options, so one test can change
    // sensors several times. A sensor set not to answer, or a nonzero busyReads, changes how the
    // bus reports the access.
    void Build(std::uint8_t type, std::string variant = {}, bool answers = true,
               unsigned busyReads = 0) {
        sim::CameraOptions options;
        options.sensorType = type;
        options.variant = std::move(variant);
        options.sensorAnswers = answers;
        options.sensorBusyReads = busyReads;
        Plug(options);
    }

    // A read as the driver makes it: address, register, command, then 0x60 and the data.
    std::uint8_t Read(std::uint8_t address, std::uint8_t reg, bool wide, std::uint16_t* value) {
        // Command 0x0F asks for a 16-bit read and 0x07 for an 8-bit read. The state in 0x60 and
        // the data in 0x63 and 0x64 are then read back in that order.
        EXPECT_EQ(WriteBlock({0x61, address, 0x62, reg, 0x60,
                              static_cast<std::uint8_t>(wide ? 0x0F : 0x07)}),
                  STATUS_SUCCESS);
        std::uint8_t state = 0;
        std::uint8_t low = 0;
        std::uint8_t high = 0;
        EXPECT_EQ(ReadRegister(0x60, &state), STATUS_SUCCESS);
        EXPECT_EQ(ReadRegister(0x63, &low), STATUS_SUCCESS);
        EXPECT_EQ(ReadRegister(0x64, &high), STATUS_SUCCESS);
        *value = wide ? static_cast<std::uint16_t>(low | (high << 8)) : low;
        return state;
    }
};

TEST_F(SensorBus, EachTypeAnswersItsIdentityAtItsAddress) {
    const struct {
        std::uint8_t type;
        const char* variant;
        std::uint8_t address;
        std::uint8_t reg;
        bool wide;
        std::uint16_t identity;
        const char* name;
    } cases[] = {
        {0, "", 0xBA, 0x00, true, 0x8243, "MICRON"},
        {0, "R74", 0xBA, 0x00, true, 0x1229, "R74"},
        {1, "", 0xC2, 0x00, true, 0x3DB1, "P41K"},
        {4, "", 0xB8, 0x36, true, 0x823A, "R31"},
        {5, "", 0x42, 0x0B, false, 0x73, "OV7670"},
        {5, "OV7635", 0x42, 0x0B, false, 0x30, "OV7635"},
        {6, "", 0x5A, 0xB2, false, 0x57, "R57B"},
        {6, "R46", 0x5A, 0xB2, false, 0xCD, "R46"},
        {6, "GC0305", 0x30, 0x00, false, 0x29, "GC0305"},
        {7, "", 0x68, 0xFF, false, 0x17, "SN4417"},
        {6, "R74", 0x5A, 0xB2, false, 0x57, "R57B"},  // a variant of another type is ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int{c.type} << " " << c.variant);
        // Each row rebuilds the camera, and its trace is expected to hold only this one read.
        Build(c.type, c.variant);
        EXPECT_EQ(camera_->SensorName(), c.name);
        std::uint16_t value = 0;
        const std::uint8_t state = Read(c.address, c.reg, c.wide, &value);
        EXPECT_EQ(value, c.identity);
        // A finished read reports its command with the low bit cleared: 0x0F becomes 0x0E and 0x07
        // becomes 0x06.
        EXPECT_EQ(state, c.wide ? 0x0E : 0x06) << "done, acknowledged";
        const std::vector<sim::SensorAccess> trace = camera_->SensorTrace();
        ASSERT_EQ(trace.size(), 1U);
        EXPECT_TRUE(trace[0].read);
        EXPECT_TRUE(trace[0].acknowledged);
        EXPECT_EQ(trace[0].address, c.address);
        EXPECT_EQ(trace[0].reg, c.reg);
    }
    // The first variant listed, R57B, is the one reached both with an empty variant and with a
    // variant from another type.
    EXPECT_EQ(sim::SensorVariants(6), (std::vector<std::string>{"R57B", "R46", "GC0305"}));
}

TEST_F(SensorBus, WritesReachTheRegisterFileInTheirWidth) {
    Build(0);
    ASSERT_EQ(WriteRegister(0x61, 0xBA), STATUS_SUCCESS);
    // Register 0x63 carries the low byte 0x01 and 0x64 the high byte 0x42, which combine into
    // 0x4201 under command 0x0D.
    ASSERT_EQ(WriteBlock({0x62, 0x20, 0x63, 0x01, 0x64, 0x42, 0x60, 0x0D}), STATUS_SUCCESS);
    EXPECT_EQ(camera_->PeekSensorRegister(0x20), 0x4201);

    Build(5);
    ASSERT_EQ(WriteRegister(0x61, 0x42), STATUS_SUCCESS);
    // An 8-bit write carries its value in 0x64; 0x63 is not part of it.
    ASSERT_EQ(WriteBlock({0x62, 0x1E, 0x63, 0x99, 0x64, 0x21, 0x60, 0x05}), STATUS_SUCCESS);
    EXPECT_EQ(camera_->PeekSensorRegister(0x1E), 0x21);
    const std::vector<sim::SensorAccess> trace = camera_->SensorTrace();
    // Only the 8-bit write appears, so the second Build started an empty trace.
    ASSERT_EQ(trace.size(), 1U);
    EXPECT_FALSE(trace[0].read);
    EXPECT_FALSE(trace[0].wide);
    EXPECT_EQ(trace[0].value, 0x21);
    std::uint8_t state = 0;
    ASSERT_EQ(ReadRegister(0x60, &state), STATUS_SUCCESS);
    EXPECT_EQ(state, 0x04) << "the command without its busy bit";
}

TEST_F(SensorBus, ANonAnsweringSensorFailsItsProbe) {
    const struct {
        std::uint8_t address;
        bool answers;
    } cases[] = {{0xBB, true}, {0xBA, false}};
    for (const auto& c : cases) {
        Build(0, "R74", c.answers);
        std::uint16_t value = 0;
        EXPECT_EQ(Read(c.address, 0x00, true, &value), 0x8E) << "not acknowledged";
        EXPECT_EQ(value, 0xFFFF);
        ASSERT_EQ(camera_->SensorTrace().size(), 1U);
        EXPECT_FALSE(camera_->SensorTrace()[0].acknowledged);
    }
}

TEST_F(SensorBus, TheBusyBitShowsForTheConfiguredNumberOfReads) {
    Build(5, "", true, 2);
    ASSERT_EQ(WriteRegister(0x61, 0x42), STATUS_SUCCESS);
    ASSERT_EQ(WriteBlock({0x62, 0x11, 0x64, 0x40, 0x60, 0x05}), STATUS_SUCCESS);
    std::uint8_t state = 0;
    // With busyReads set to 2, the first two state reads still carry the busy bit, and later reads
    // show 0x04.
    for (std::uint8_t expected : {0x05, 0x05, 0x04, 0x04}) {
        ASSERT_EQ(ReadRegister(0x60, &state), STATUS_SUCCESS);
        EXPECT_EQ(state, expected);
    }
}

TEST_F(SensorBus, AnExposureLoadWritesEveryListedRegister) {
    Build(0);
    // Module 0's set: four 16-bit registers, eight value bytes, low byte first.
    ASSERT_EQ(WriteBlock({0x61, 0xBA, 0x67, 8,    0x68, 0x09, 0x69, 0x06, 0x6A, 0x05,
                          0x6B, 0x35, 0x72, 0x00, 0x73, 0x02, 0x74, 0x17, 0x75, 0x00,
                          0x76, 0x93, 0x77, 0x01, 0x78, 0xAA, 0x79, 0x00, 0x60, 0x1C}),
              STATUS_SUCCESS);
    const std::vector<sim::SensorAccess> trace = camera_->SensorTrace();
    ASSERT_EQ(trace.size(), 4U);
    const std::pair<std::uint8_t, std::uint16_t> expected[] = {
        {0x09, 512}, {0x06, 23}, {0x05, 403}, {0x35, 170}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(trace[i].exposureLoad);
        EXPECT_EQ(trace[i].reg, expected[i].first);
        EXPECT_EQ(trace[i].value, expected[i].second);
        EXPECT_EQ(camera_->PeekSensorRegister(expected[i].first), expected[i].second);
    }

    Build(5);
    // An 8-bit sensor: one value byte per register.
    ASSERT_EQ(WriteBlock({0x61, 0x42, 0x67, 3, 0x68, 0x04, 0x69, 0x10, 0x6A, 0x07, 0x72, 0x00, 0x73,
                          250, 0x74, 0x00, 0x60, 0x14}),
              STATUS_SUCCESS);
    EXPECT_EQ(camera_->SensorTrace().size(), 3U);
    EXPECT_EQ(camera_->PeekSensorRegister(0x10), 250);
}

}  // namespace
}  // namespace simtest
