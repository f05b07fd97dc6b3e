/*
 * Checks how the simulated camera answers vendor control requests against its 256 registers. A
 * single write carries register and value in wIndex, a single read returns one byte, and a block
 * write carries register/value pairs in its data stage. CameraFixture supplies camera_ and the
 * request helpers. PeekRegister and PokeRegister go around USB and leave no trace record, so each
 * test counts only the Trace entries its own requests made. Parameterised suites cover the
 * identity registers and malformed requests, which must all stall.
 */
#include <gtest/gtest.h>

#include <array>

#include "tests/sim/camera_fixture.h"

namespace simtest {
namespace {

using sim::ControlOutcome;

constexpr ULONG kIn = USBD_TRANSFER_DIRECTION_IN;

class CameraRegisters : public CameraFixture {
  protected:
    // Reads every register directly, so two snapshots compare the whole register file without
    // adding trace records.
    std::array<std::uint8_t, 256> Snapshot() {
        std::array<std::uint8_t, 256> values{};
        for (int i = 0; i < 256; ++i) {
            values[i] = camera_->PeekRegister(static_cast<std::uint8_t>(i));
        }
        return values;
    }
};

TEST_F(CameraRegisters, PowerOnValues) {
    for (int i = 0; i < 256; ++i) {
        std::uint8_t expected = 0;
        // Every register starts at zero except 0x06 and 0x07, which hold the default chip id and
        // sensor type.
        if (i == 0x06) {
            expected = 0x08;  // chip id
        } else if (i == 0x07) {
            expected = 0x05;  // sensor type
        }
        EXPECT_EQ(camera_->PeekRegister(static_cast<std::uint8_t>(i)), expected)
            << "register " << i;
    }
}

TEST_F(CameraRegisters, WritingOneRegisterCarriesTheValueInIndex) {
    ASSERT_EQ(WriteRegister(0x13, 0x5A), STATUS_SUCCESS);
    EXPECT_EQ(camera_->PeekRegister(0x13), 0x5A);
    const std::vector<sim::ControlRecord> trace = camera_->Trace();
    ASSERT_EQ(trace.size(), 1u);
    // A single write has no data stage. Register 0x13 goes in the low byte of wIndex and value
    // 0x5A in the high byte, giving 0x5A13, with wValue 0 and length 0.
    EXPECT_EQ(trace[0].setup, (usb::SetupPacket{0x40, 0, 0, 0x5A13, 0}));
    EXPECT_TRUE(trace[0].data.empty());
    EXPECT_EQ(trace[0].outcome, ControlOutcome::Accepted);
}

TEST_F(CameraRegisters, ReadingOneRegisterReturnsOneByte) {
    camera_->PokeRegister(0x12, 0x01);
    camera_->PokeRegister(0xB5, 0x77);
    std::uint8_t value = 0;
    ASSERT_EQ(ReadRegister(0x12, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x01);
    ASSERT_EQ(ReadRegister(0xB5, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x77);
    const std::vector<sim::ControlRecord> trace = camera_->Trace();
    ASSERT_EQ(trace.size(), 2u);
    // A single read puts the register alone in wIndex and asks for exactly one byte; the byte
    // returned is logged as the record's data.
    EXPECT_EQ(trace[0].setup, (usb::SetupPacket{0xC0, 0, 0, 0x0012, 1}));
    EXPECT_EQ(trace[0].data, std::vector<std::uint8_t>{0x01});
    EXPECT_EQ(trace[1].data, std::vector<std::uint8_t>{0x77});
}

TEST_F(CameraRegisters, ABlockIsAppliedPairByPairInOrder) {
    const std::vector<std::uint8_t> pairs = {0xB3, 0x07, 0xB4, 0x00, 0xB3, 0x95};
    ASSERT_EQ(WriteBlock(pairs), STATUS_SUCCESS);
    // Pairs apply left to right, so 0xB3 first gets 0x07 and then 0x95.
    EXPECT_EQ(camera_->PeekRegister(0xB3), 0x95);  // the later pair wins
    EXPECT_EQ(camera_->PeekRegister(0xB4), 0x00);
    const std::vector<sim::ControlRecord> trace = camera_->Trace();
    ASSERT_EQ(trace.size(), 1u);
    // A block is one transfer with wValue 1 as the selector and wIndex 0. Its length is the whole
    // pair list, 6 bytes for three pairs.
    EXPECT_EQ(trace[0].setup, (usb::SetupPacket{0x40, 0, 1, 0, 6}));
    EXPECT_EQ(trace[0].data, pairs);
}

TEST_F(CameraRegisters, TheWindowTableIsStored) {
    const std::uint8_t row[] = {0x95, 0x00, 0xF6, 0x01, 0x65, 0x00, 0x86, 0x01};
    std::vector<std::uint8_t> pairs;
    for (std::uint8_t i = 0; i < 8; ++i) {
        pairs.push_back(static_cast<std::uint8_t>(0xB3 + i));
        pairs.push_back(row[i]);
    }
    ASSERT_EQ(WriteBlock(pairs), STATUS_SUCCESS);
    for (std::uint8_t i = 0; i < 8; ++i) {
        EXPECT_EQ(camera_->PeekRegister(static_cast<std::uint8_t>(0xB3 + i)), row[i]);
    }
}

struct IdentityCase {
    const char* name;
    std::uint8_t sensorType;
    std::uint8_t chipId;
};

class CameraIdentity : public CameraFixture, public ::testing::WithParamInterface<IdentityCase> {};

// Plug gives the camera this case's sensor type and chip id before any request is made.
TEST_P(CameraIdentity, SensorTypeStaysInTheLowNibbleAndChipIdIsReadOnly) {
    const IdentityCase& c = GetParam();
    Plug({.sensorType = c.sensorType, .chipId = c.chipId});
    std::uint8_t value = 0;
    ASSERT_EQ(ReadRegister(0x07, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, c.sensorType);
    ASSERT_EQ(ReadRegister(0x06, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, c.chipId);

    // The size code goes above the sensor type, whichever form writes it.
    ASSERT_EQ(WriteBlock({0x07, 0x50, 0x0D, 0x60, 0x0E, 0x80}), STATUS_SUCCESS);
    ASSERT_EQ(ReadRegister(0x07, &value), STATUS_SUCCESS);
    // Only the high nibble of 0x50 lands, so with sensor type 0x0B the read gives 0x5B.
    EXPECT_EQ(value, 0x50 | c.sensorType);
    ASSERT_EQ(WriteRegister(0x07, 0x2F), STATUS_SUCCESS);
    // A single write is masked the same way: 0x2F keeps only 0x20, so with type 0x05 the register
    // holds 0x25.
    EXPECT_EQ(camera_->PeekRegister(0x07), 0x20 | c.sensorType);

    // Writing the complement makes every bit differ, so any bit that got through would show.
    ASSERT_EQ(WriteRegister(0x06, static_cast<std::uint8_t>(~c.chipId)), STATUS_SUCCESS);
    EXPECT_EQ(camera_->PeekRegister(0x06), c.chipId);
}

INSTANTIATE_TEST_SUITE_P(Sim, CameraIdentity,
                         ::testing::Values(IdentityCase{"Default", 0x05, 0x08},
                                           IdentityCase{"CompressedOnly", 0x0B, 0x08},
                                           IdentityCase{"TypeZeroOldChip", 0x00, 0x00}),
                         usbtest::CaseName());

TEST_F(CameraRegisters, PokeBypassesTheRegisterBehaviour) {
    camera_->PokeRegister(0x07, 0x25);
    std::uint8_t value = 0;
    ASSERT_EQ(ReadRegister(0x07, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x25);
    // Over USB the low nibble stays what the poke left there.
    ASSERT_EQ(WriteRegister(0x07, 0x10), STATUS_SUCCESS);
    // Writing 0x10 replaces only the high nibble, so 0x25 becomes 0x15.
    EXPECT_EQ(camera_->PeekRegister(0x07), 0x15);
}

struct MalformedCase {
    const char* name;
    USHORT function;
    ULONG flags;
    UCHAR request;
    USHORT value;
    USHORT index;
    std::vector<std::uint8_t> data;
};

class MalformedRequest : public CameraRegisters,
                         public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedRequest, IsStalledAndChangesNoRegister) {
    const MalformedCase& c = GetParam();
    const std::array<std::uint8_t, 256> before = Snapshot();
    std::vector<std::uint8_t> data = c.data;
    // Vendor sends the case's URB function, direction flags, request, wValue, wIndex and data
    // stage as given, not in the helpers' fixed forms.
    const VendorResult result = Vendor(c.flags, c.request, c.value, c.index, data, c.function);
    EXPECT_EQ(result.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(result.usbdStatus, USBD_STATUS_STALL_PID);
    // A stalled request must leave all registers as they were. It still appears once in the trace,
    // with the wValue and wIndex it was sent with.
    EXPECT_EQ(Snapshot(), before);
    const std::vector<sim::ControlRecord> trace = camera_->Trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].outcome, ControlOutcome::Stalled);
    EXPECT_EQ(trace[0].setup.wValue, c.value);
    EXPECT_EQ(trace[0].setup.wIndex, c.index);
}

// Each case breaks one rule of the accepted forms. The rules are: request 0, a one-byte read or no
// data on a write, wValue 0 on single transfers, a register below 0x100, a nonempty even block
// with wIndex 0 sent out, and a device recipient.
INSTANTIATE_TEST_SUITE_P(
    Sim, MalformedRequest,
    ::testing::Values(
        MalformedCase{"ReadWithOtherRequest", URB_FUNCTION_VENDOR_DEVICE, kIn, 1, 0, 0x12, {0}},
        MalformedCase{"WriteWithOtherRequest", URB_FUNCTION_VENDOR_DEVICE, 0, 2, 0, 0x5A13, {}},
        MalformedCase{"ReadOfTwoBytes", URB_FUNCTION_VENDOR_DEVICE, kIn, 0, 0, 0x12, {0, 0}},
        MalformedCase{"ReadWithoutData", URB_FUNCTION_VENDOR_DEVICE, kIn, 0, 0, 0x12, {}},
        MalformedCase{"ReadWithSelector", URB_FUNCTION_VENDOR_DEVICE, kIn, 0, 1, 0x12, {0}},
        MalformedCase{"ReadBeyondTheRegisters", URB_FUNCTION_VENDOR_DEVICE, kIn, 0, 0, 0x0112, {0}},
        MalformedCase{"WriteWithDataStage", URB_FUNCTION_VENDOR_DEVICE, 0, 0, 0, 0x5A13, {0x5A}},
        MalformedCase{"WriteWithSelector", URB_FUNCTION_VENDOR_DEVICE, 0, 0, 2, 0x5A13, {}},
        MalformedCase{
            "BlockOfOddLength", URB_FUNCTION_VENDOR_DEVICE, 0, 0, 1, 0, {0x13, 0x5A, 0x14}},
        MalformedCase{"EmptyBlock", URB_FUNCTION_VENDOR_DEVICE, 0, 0, 1, 0, {}},
        MalformedCase{"BlockWithIndex", URB_FUNCTION_VENDOR_DEVICE, 0, 0, 1, 0x0013, {0x13, 0x5A}},
        MalformedCase{"BlockAsRead", URB_FUNCTION_VENDOR_DEVICE, kIn, 0, 1, 0, {0, 0}},
        MalformedCase{"InterfaceRecipient", URB_FUNCTION_VENDOR_INTERFACE, 0, 0, 0, 0x5A13, {}},
        MalformedCase{"EndpointRecipient", URB_FUNCTION_VENDOR_ENDPOINT, kIn, 0, 0, 0x12, {0}}),
    usbtest::CaseName());

}  // namespace
}  // namespace simtest
