/*
 * Tests filter and pin property requests through the class driver. Malformed requests, and
 * requests outside the advertised sets and items, are refused before the minidriver sees them.
 * Accepted ones reach it as get or set SRBs carrying the set's index and the sizes of the input
 * and output. Basic-support and set-support queries are answered from the device's own tables
 * without asking the minidriver. The fake log's properties and control lists show what reached it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/platform/streamclass/stream_class_fixture.h"

namespace streamclass::testing {
namespace {

// A set GUID the fake device does not advertise.
constexpr GUID kUnknownSet = {0x0BADF00D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

TEST_F(StreamClassTest, RequestsOutsideTheAdvertisedSetsNeverReachTheMinidriver) {
    struct Case {
        const char* name;
        GUID set;
        ULONG id;
        ULONG flags;
        ULONG instanceSize;
        ULONG dataSize;
        NTSTATUS expected;
    };
    // Each case is wrong in exactly one way. Item 0 can be both read and written and needs 4 data
    // bytes. Item 1 is get-only and needs more than 4 instance bytes, while 8 is enough. Item 2 is
    // set-only. For example, "set of a get-only item" gives item 1 enough of both parts, so only
    // the access check can refuse it.
    const Case cases[] = {
        {"unknown set", kUnknownSet, 0, KSPROPERTY_TYPE_GET, 0, 4, STATUS_NOT_FOUND},
        {"unknown item", fake::kPrivateSet, 7, KSPROPERTY_TYPE_GET, 0, 4, STATUS_NOT_FOUND},
        {"get of a set-only item", fake::kPrivateSet, 2, KSPROPERTY_TYPE_GET, 0, 4,
         STATUS_INVALID_DEVICE_REQUEST},
        {"set of a get-only item", fake::kPrivateSet, 1, KSPROPERTY_TYPE_SET, 8, 8,
         STATUS_INVALID_DEVICE_REQUEST},
        {"property part too short", fake::kPrivateSet, 1, KSPROPERTY_TYPE_GET, 4, 8,
         STATUS_BUFFER_TOO_SMALL},
        {"data part too short", fake::kPrivateSet, 0, KSPROPERTY_TYPE_GET, 0, 3,
         STATUS_BUFFER_TOO_SMALL},
        {"neither get nor set", fake::kPrivateSet, 0, 0, 0, 4, STATUS_INVALID_PARAMETER},
        {"get and set at once", fake::kPrivateSet, 0, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, 0,
         4, STATUS_INVALID_PARAMETER},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KSPROPERTY property{c.set, c.id, c.flags};
        std::uint8_t instance[16] = {};
        std::uint8_t data[16] = {};
        // bytes starts at 99, so the check below shows that every refusal writes 0 rather than
        // leaving the value untouched.
        ULONG bytes = 99;
        EXPECT_EQ(filter_->Property(property, instance, c.instanceSize, data, c.dataSize, &bytes),
                  c.expected);
        EXPECT_EQ(bytes, 0u);
    }
    // None of the eight refusals produced a property call to the minidriver.
    EXPECT_TRUE(fake::GetLog().properties.empty());
}

TEST_F(StreamClassTest, AcceptedRequestCarriesTheIndexOfItsSetAndItsSizes) {
    Start();
    ULONG value = 0x1234;
    ULONG bytes = 0;
    // Item 0 is written and then read back. value is cleared in between, so 0x1234 can only come
    // from the minidriver.
    ASSERT_EQ(filter_->Property({fake::kPrivateSet, 0, KSPROPERTY_TYPE_SET}, nullptr, 0, &value,
                                sizeof(value), &bytes),
              STATUS_SUCCESS);
    value = 0;
    ASSERT_EQ(filter_->Property({fake::kPrivateSet, 0, KSPROPERTY_TYPE_GET}, nullptr, 0, &value,
                                sizeof(value), &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(bytes, sizeof(ULONG));

    const std::uint8_t instance[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t echo[8] = {};
    // Item 1 copies its 8 instance bytes into the output, which the memcmp below checks.
    ASSERT_EQ(filter_->Property({fake::kPrivateSet, 1, KSPROPERTY_TYPE_GET}, instance,
                                sizeof(instance), echo, sizeof(echo), &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(echo, instance, sizeof(echo)), 0);

    const std::vector<fake::PropertyCall> calls = fake::GetLog().properties;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].command, SRB_SET_DEVICE_PROPERTY);
    EXPECT_EQ(calls[1].command, SRB_GET_DEVICE_PROPERTY);
    EXPECT_EQ(calls[1].setIndex, 1u);  // the private set is the second advertised
    // With no instance, the input the minidriver sees is the KSPROPERTY alone, and its output size
    // is the data length given, 4 bytes.
    EXPECT_EQ(calls[1].inputSize, sizeof(KSPROPERTY));
    EXPECT_EQ(calls[1].outputSize, sizeof(ULONG));
    // With an instance, the input is the KSPROPERTY followed by the instance: sizeof(KSPROPERTY) +
    // 8.
    EXPECT_EQ(calls[2].inputSize, sizeof(KSPROPERTY) + sizeof(instance));
    EXPECT_EQ(calls[2].outputSize, sizeof(echo));
}

TEST_F(StreamClassTest, VideoProcAmpRequestGoesToTheFirstSet) {
    Start();
    KSPROPERTY_VIDEOPROCAMP_S request{};
    request.Property = {PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                        KSPROPERTY_TYPE_SET};
    request.Value = 11;
    ULONG bytes = 0;
    // The instance is the structure after its KSPROPERTY header, and the output is the whole
    // structure, so the minidriver gets the value both ways.
    ASSERT_EQ(
        filter_->Property(request.Property, &request.Value, sizeof(request) - sizeof(KSPROPERTY),
                          &request, sizeof(request), &bytes),
        STATUS_SUCCESS);
    KSPROPERTY_VIDEOPROCAMP_S answer{};
    // The same property is reused with GET. answer starts zeroed, so Value 11 and the manual flag
    // must come from the device.
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    ASSERT_EQ(
        filter_->Property(request.Property, &answer.Value, sizeof(answer) - sizeof(KSPROPERTY),
                          &answer, sizeof(answer), &bytes),
        STATUS_SUCCESS);
    EXPECT_EQ(answer.Value, 11);
    EXPECT_EQ(answer.Flags, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
    // bytes reports the whole KSPROPERTY_VIDEOPROCAMP_S, not just the value.
    EXPECT_EQ(bytes, sizeof(KSPROPERTY_VIDEOPROCAMP_S));
    EXPECT_EQ(fake::GetLog().properties.back().setIndex, 0u);
}

TEST_F(StreamClassTest, BasicSupportIsAnsweredFromTheItemsValues) {
    Start();
    const KSPROPERTY property{PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                              KSPROPERTY_TYPE_BASICSUPPORT};
    const std::uint8_t instance[16] = {};
    ULONG access = 0;
    ULONG bytes = 0;
    // With a 4-byte output, basic support returns only the access flags, here both get and set.
    ASSERT_EQ(
        filter_->Property(property, instance, sizeof(instance), &access, sizeof(access), &bytes),
        STATUS_SUCCESS);
    EXPECT_EQ(access, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    EXPECT_EQ(bytes, sizeof(ULONG));

    // The description alone, then with both members lists: the stepped range and the default.
    constexpr ULONG kFull = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                            sizeof(KSPROPERTY_STEPPING_LONG) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                            sizeof(LONG);
    // The buffer is 8 bytes larger than kFull, so the reported bytes show the reply's real size
    // rather than the buffer's.
    std::vector<std::uint8_t> buffer(kFull + 8);
    // An output exactly the size of a description gets the description alone, with bytes equal to
    // its size.
    ASSERT_EQ(filter_->Property(property, instance, sizeof(instance), buffer.data(),
                                sizeof(KSPROPERTY_DESCRIPTION), &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(bytes, sizeof(KSPROPERTY_DESCRIPTION));
    ASSERT_EQ(filter_->Property(property, instance, sizeof(instance), buffer.data(),
                                static_cast<ULONG>(buffer.size()), &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(bytes, kFull);
    KSPROPERTY_DESCRIPTION description;
    std::memcpy(&description, buffer.data(), sizeof(description));
    EXPECT_EQ(description.DescriptionSize, kFull);
    EXPECT_EQ(description.MembersListCount, 2u);
    KSPROPERTY_STEPPING_LONG steps;
    // The stepping range sits right after the first members header, which follows the description.
    std::memcpy(&steps, buffer.data() + sizeof(description) + sizeof(KSPROPERTY_MEMBERSHEADER),
                sizeof(steps));
    EXPECT_EQ(steps.Bounds.SignedMinimum, 0);
    EXPECT_EQ(steps.Bounds.SignedMaximum, 15);
    LONG defaultValue;
    // The default LONG is the last thing in the reply, at kFull - sizeof(LONG).
    std::memcpy(&defaultValue, buffer.data() + kFull - sizeof(LONG), sizeof(defaultValue));
    EXPECT_EQ(defaultValue, 7);
    // Both basic-support replies came from the item's values without a minidriver call.
    EXPECT_TRUE(fake::GetLog().properties.empty());
}

TEST_F(StreamClassTest, SetSupportTellsWhichSetsTheDeviceHas) {
    Start();
    ULONG bytes = 99;
    const KSPROPERTY privateSet{fake::kPrivateSet, 0, KSPROPERTY_TYPE_SETSUPPORT};
    // A set-support query on a named set only tells whether the device has it. With no output it
    // succeeds for a known set and gives STATUS_NOT_FOUND otherwise.
    EXPECT_EQ(filter_->Property(privateSet, nullptr, 0, nullptr, 0, &bytes), STATUS_SUCCESS);
    const KSPROPERTY unknown{kUnknownSet, 0, KSPROPERTY_TYPE_SETSUPPORT};
    EXPECT_EQ(filter_->Property(unknown, nullptr, 0, nullptr, 0, &bytes), STATUS_NOT_FOUND);

    // GUID_NULL lists them all: the size first, then the GUIDs in the device's order.
    const KSPROPERTY all{GUID{}, 0, KSPROPERTY_TYPE_SETSUPPORT};
    // Asking with no output gives STATUS_BUFFER_OVERFLOW, with bytes set to the size the full list
    // needs.
    ASSERT_EQ(filter_->Property(all, nullptr, 0, nullptr, 0, &bytes), STATUS_BUFFER_OVERFLOW);
    // At least the two sets checked below must be present, and the size must be a whole number of
    // GUIDs.
    ASSERT_GE(bytes, 2 * sizeof(GUID));
    ASSERT_EQ(bytes % sizeof(GUID), 0u);
    std::vector<GUID> sets(bytes / sizeof(GUID));
    // One byte short of the needed size is refused outright rather than filled partly.
    EXPECT_EQ(filter_->Property(all, nullptr, 0, sets.data(), bytes - 1, &bytes),
              STATUS_BUFFER_TOO_SMALL);
    const ULONG size = static_cast<ULONG>(sets.size() * sizeof(GUID));
    ASSERT_EQ(filter_->Property(all, nullptr, 0, sets.data(), size, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, size);
    EXPECT_NE(std::find(sets.begin(), sets.end(), fake::kPrivateSet), sets.end());
    EXPECT_NE(std::find(sets.begin(), sets.end(), PROPSETID_VIDCAP_VIDEOPROCAMP), sets.end());
    EXPECT_TRUE(fake::GetLog().properties.empty());
}

TEST_F(StreamClassTest, StreamPropertiesAreCheckedAgainstTheStreamsSets) {
    Start();
    // Opens pin 0 with the fixture's capture format, so the stream's own property sets apply.
    const KS_DATAFORMAT_VIDEOINFOHEADER format = CaptureFormat();
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(filter_->OpenPin(0, &format.DataFormat, &pin), STATUS_SUCCESS);
    KSALLOCATOR_FRAMING framing{};
    ULONG bytes = 0;
    const KSPROPERTY allocatorFraming{KSPROPSETID_Connection,
                                      KSPROPERTY_CONNECTION_ALLOCATORFRAMING, KSPROPERTY_TYPE_GET};
    // Allocator framing is get-only on the pin, and its answer reports 5 frames.
    ASSERT_EQ(pin->Property(allocatorFraming, nullptr, 0, &framing, sizeof(framing), &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(bytes, sizeof(KSALLOCATOR_FRAMING));
    EXPECT_EQ(framing.Frames, 5u);

    // The stream control log is counted before the three refusals below, so the final check shows
    // that none of them reached the minidriver.
    const size_t controlBefore = fake::GetLog().control.size();
    EXPECT_EQ(pin->Property({kUnknownSet, 0, KSPROPERTY_TYPE_GET}, nullptr, 0, &framing,
                            sizeof(framing), &bytes),
              STATUS_NOT_FOUND);
    // A set of the get-only framing item.
    EXPECT_EQ(pin->Property({KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                             KSPROPERTY_TYPE_SET},
                            nullptr, 0, &framing, sizeof(framing), &bytes),
              STATUS_INVALID_DEVICE_REQUEST);
    // One byte short of a KSALLOCATOR_FRAMING.
    EXPECT_EQ(pin->Property(allocatorFraming, nullptr, 0, &framing, sizeof(framing) - 1, &bytes),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(fake::GetLog().control.size(), controlBefore);
}

}  // namespace
}  // namespace streamclass::testing
