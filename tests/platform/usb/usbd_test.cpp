/*
 * Checks the USBD helpers against a hand-built configuration with two interfaces. It covers how
 * USBD_ParseConfigurationDescriptorEx matches, where it starts and how it stays inside malformed
 * lengths. It also checks the layout and pool use of the select-configuration URB that
 * USBD_CreateConfigurationRequestEx builds. Each test takes a fresh copy of the bytes, so damage
 * stays local, and expected positions are byte offsets into that copy.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/usb/usbd.h"
#include "tests/platform/usb/bus_request.h"
#include "tests/platform/usb/fake_device.h"

namespace usbtest {
namespace {

USB_CONFIGURATION_DESCRIPTOR* AsConfiguration(std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
}

// Two interfaces: 0 with settings 0 and 1 (class 0xFF), 1 with setting 0 (class 0x0E).
std::vector<std::uint8_t> TwoInterfaces() {
    std::vector<std::uint8_t> bytes = {
        9, 2,    0, 0, 2, 1,    0, 0x80, 50, 9,  4, 0,    0, 1, 0xFF, 1,    2, 0,    7,
        5, 0x81, 1, 0, 0, 1,    9, 4,    0,  1,  2, 0xFF, 1, 2, 0,    7,    5, 0x81, 1,
        0, 2,    1, 7, 5, 0x82, 3, 8,    0,  10, 9, 4,    1, 0, 0,    0x0E, 3, 0,    0};
    // The low byte of wTotalLength is set from the vector's size, so the total always matches the
    // bytes listed.
    bytes[2] = static_cast<std::uint8_t>(bytes.size());
    return bytes;
}

// Expected results are compared as addresses inside the same vector, not by content.
const std::uint8_t* At(std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return bytes.data() + offset;
}

struct ParseCase {
    const char* name;
    // -1 in any criterion matches every value.
    LONG number, setting, cls, subClass, protocol;
    long expectedOffset;  // -1: nothing found
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// The whole configuration is passed as the start, so the first match from the beginning wins;
// ByClass and BySubClass reach interface 1 at 48 because no setting of interface 0 matches them.
TEST_P(ParseTest, FindsTheFirstMatchingInterface) {
    const ParseCase& c = GetParam();
    std::vector<std::uint8_t> bytes = TwoInterfaces();
    USB_CONFIGURATION_DESCRIPTOR* configuration = AsConfiguration(bytes);
    USB_INTERFACE_DESCRIPTOR* found = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, c.number, c.setting, c.cls, c.subClass, c.protocol);
    if (c.expectedOffset < 0) {
        EXPECT_EQ(found, nullptr);
    } else {
        EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(found), At(bytes, c.expectedOffset));
    }
}

// Every criterion that is given must match: ClassAndNumberDisagree asks for interface 1 with a
// class it does not have, and gets nothing.
INSTANTIATE_TEST_SUITE_P(Usbd, ParseTest,
                         ::testing::Values(ParseCase{"AnyInterface", -1, -1, -1, -1, -1, 9},
                                           ParseCase{"SecondSetting", 0, 1, -1, -1, -1, 25},
                                           ParseCase{"SecondInterface", 1, -1, -1, -1, -1, 48},
                                           ParseCase{"ByClass", -1, -1, 0x0E, -1, -1, 48},
                                           ParseCase{"BySubClass", -1, -1, -1, 3, -1, 48},
                                           ParseCase{"NoSuchSetting", 0, 2, -1, -1, -1, -1},
                                           ParseCase{"ClassAndNumberDisagree", 1, -1, 0xFF, -1, -1,
                                                     -1}),
                         CaseName());

TEST(Usbd, ParseStartsAtTheGivenPosition) {
    std::vector<std::uint8_t> bytes = TwoInterfaces();
    USB_CONFIGURATION_DESCRIPTOR* configuration = AsConfiguration(bytes);
    USB_INTERFACE_DESCRIPTOR* first =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, 0, -1, -1, -1, -1);
    ASSERT_NE(first, nullptr);
    // Starting just past the first interface descriptor skips it, so the search finds interface
    // 0's next setting at 25.
    USB_INTERFACE_DESCRIPTOR* next = USBD_ParseConfigurationDescriptorEx(
        configuration, reinterpret_cast<std::uint8_t*>(first) + first->bLength, 0, -1, -1, -1, -1);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(next), At(bytes, 25));
    // A start position outside the configuration finds nothing.
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(configuration, bytes.data() + bytes.size(), -1,
                                                  -1, -1, -1, -1),
              nullptr);
}

TEST(Usbd, ParseNeverReadsPastTotalLength) {
    std::vector<std::uint8_t> bytes = TwoInterfaces();
    // Interface 1 lies beyond the announced length.
    bytes[2] = 48;
    USB_CONFIGURATION_DESCRIPTOR* configuration = AsConfiguration(bytes);
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(configuration, configuration, 1, -1, -1, -1, -1),
              nullptr);
    // A descriptor that claims more bytes than remain ends the walk.
    bytes = TwoInterfaces();
    // The descriptor at 48 now claims 60 bytes, more than remain in the configuration.
    bytes[48] = 60;
    configuration = AsConfiguration(bytes);
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(configuration, configuration, 1, -1, -1, -1, -1),
              nullptr);
}

TEST(Usbd, ParseStopsAtADescriptorWithoutLength) {
    // A length of 0 would never move the walk forward, and a length of 1 cannot hold even the
    // descriptor type byte.
    for (std::uint8_t badLength : {0, 1}) {
        std::vector<std::uint8_t> bytes = TwoInterfaces();
        bytes[18] = badLength;  // the first endpoint descriptor
        USB_CONFIGURATION_DESCRIPTOR* configuration = AsConfiguration(bytes);
        EXPECT_EQ(
            USBD_ParseConfigurationDescriptorEx(configuration, configuration, 0, 1, -1, -1, -1),
            nullptr)
            << "bLength " << int{badLength};
        // Descriptors before the damage are still found.
        EXPECT_NE(
            USBD_ParseConfigurationDescriptorEx(configuration, configuration, 0, 0, -1, -1, -1),
            nullptr);
    }
}

class CreateRequestTest : public AccountedTest {};

TEST_F(CreateRequestTest, FillsOneRecordPerListEntry) {
    std::vector<std::uint8_t> bytes = TwoInterfaces();
    USB_CONFIGURATION_DESCRIPTOR* configuration = AsConfiguration(bytes);
    USBD_INTERFACE_LIST_ENTRY list[] = {
        {USBD_ParseConfigurationDescriptorEx(configuration, configuration, 0, 1, -1, -1, -1),
         nullptr},
        {USBD_ParseConfigurationDescriptorEx(configuration, configuration, 1, 0, -1, -1, -1),
         nullptr},
        {nullptr, nullptr},
    };
    {
        // The inner block ends the PoolPtr's life, and with it the pool block, inside the test.
        PoolPtr<URB> urb(USBD_CreateConfigurationRequestEx(configuration, list));
        ASSERT_NE(urb, nullptr);
        // One block holds the header up to Interface, a record with 2 pipes for interface 0
        // setting 1, and a record with no pipes for interface 1.
        const ULONG expectedSize = offsetof(_URB_SELECT_CONFIGURATION, Interface) +
                                   GET_USBD_INTERFACE_SIZE(2) + GET_USBD_INTERFACE_SIZE(0);
        EXPECT_EQ(urb->UrbHeader.Length, expectedSize);
        EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
        EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, configuration);
        EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationHandle, nullptr);

        // The call writes into each list entry a pointer to its record inside the URB: the first
        // at the URB's Interface field, the second right after the first record's Length.
        USBD_INTERFACE_INFORMATION* first = list[0].Interface;
        ASSERT_EQ(first, &urb->UrbSelectConfiguration.Interface);
        EXPECT_EQ(first->Length, GET_USBD_INTERFACE_SIZE(2));
        EXPECT_EQ(first->InterfaceNumber, 0);
        EXPECT_EQ(first->AlternateSetting, 1);
        EXPECT_EQ(first->Class, 0xFF);
        EXPECT_EQ(first->SubClass, 1);
        EXPECT_EQ(first->Protocol, 2);
        EXPECT_EQ(first->NumberOfPipes, 2u);
        for (ULONG pipe = 0; pipe < 2; ++pipe) {
            EXPECT_EQ(first->Pipes[pipe].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
            // Pipe handles stay null until the configuration request is submitted to the bus.
            EXPECT_EQ(first->Pipes[pipe].PipeHandle, nullptr);
        }
        USBD_INTERFACE_INFORMATION* second = list[1].Interface;
        EXPECT_EQ(reinterpret_cast<std::uint8_t*>(second),
                  reinterpret_cast<std::uint8_t*>(first) + first->Length);
        EXPECT_EQ(second->InterfaceNumber, 1);
        EXPECT_EQ(second->Class, 0x0E);
        EXPECT_EQ(second->NumberOfPipes, 0u);
        // The whole URB is one pool block.
        EXPECT_EQ(kernel::pool::Outstanding(NonPagedPool).blocks, 1u);
    }
}

TEST_F(CreateRequestTest, ReturnsNothingWhenThePoolIsExhausted) {
    std::vector<std::uint8_t> bytes = TwoInterfaces();
    USB_CONFIGURATION_DESCRIPTOR* configuration = AsConfiguration(bytes);
    USBD_INTERFACE_LIST_ENTRY list[] = {
        {USBD_ParseConfigurationDescriptorEx(configuration, configuration, 0, 0, -1, -1, -1),
         nullptr},
        {nullptr, nullptr},
    };
    // With the pool made to fail, no URB comes back, and the list entry's Interface stays null.
    kernel::pool::FailAllocation(1);
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration, list), nullptr);
    EXPECT_EQ(list[0].Interface, nullptr);
}

}  // namespace
}  // namespace usbtest
