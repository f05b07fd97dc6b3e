/*
 * Tests the wire format: Writer chains typed fields after a header holding an operation and a
 * request number and produces the message bytes, and Reader reads them back in the same order.
 * Reader keeps an Ok flag that turns false on the first read past the end or over a length limit,
 * after which every read yields zero or empty; Done holds only when every byte was read without
 * error.
 */
#include "platform/ipc/wire.h"

#include <gtest/gtest.h>

namespace ipc {
namespace {

constexpr GUID kSet = {0x1234ABCD, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};

// Sample uses each field type once, so the round trip and the truncation test cover every reader.
std::vector<std::uint8_t> Sample() {
    const std::uint8_t payload[] = {9, 8, 7};
    return Writer(17, 42)
        .U8(0xA5)
        .U16(0xBEEF)
        .U32(0xDEADBEEF)
        .U64(0x0123456789ABCDEFull)
        .I64(-5)
        .Guid(kSet)
        .Bytes(payload, sizeof payload)
        .Text("\\\\?\\usb#camera")
        .Message();
}

TEST(WireTest, FieldsComeBackAsWritten) {
    const std::vector<std::uint8_t> message = Sample();
    Reader reader(message);
    ASSERT_TRUE(reader.HasHeader());
    EXPECT_EQ(reader.Head().operation, 17u);
    EXPECT_EQ(reader.Head().request, 42u);
    EXPECT_EQ(reader.U8(), 0xA5);
    EXPECT_EQ(reader.U16(), 0xBEEF);
    EXPECT_EQ(reader.U32(), 0xDEADBEEFu);
    EXPECT_EQ(reader.U64(), 0x0123456789ABCDEFull);
    EXPECT_EQ(reader.I64(), -5);
    EXPECT_TRUE(reader.Guid() == kSet);
    EXPECT_EQ(reader.Bytes(), (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_EQ(reader.Text(), "\\\\?\\usb#camera");
    EXPECT_TRUE(reader.Done());
}

// Whatever point a message is cut at, the reader notices and reads nothing past the end.
TEST(WireTest, EveryTruncationIsMalformed) {
    const std::vector<std::uint8_t> message = Sample();
    // Each prefix from 0 bytes up to one byte short of the full message is read field by field as
    // if it were complete.
    for (std::size_t size = 0; size < message.size(); ++size) {
        const std::vector<std::uint8_t> cut(message.begin(), message.begin() + size);
        Reader reader(cut);
        // Only prefixes shorter than the header can be caught by HasHeader; longer cuts must fail
        // in the field reads.
        if (size < kHeaderSize) {
            EXPECT_FALSE(reader.HasHeader()) << size;
        }
        reader.U8();
        reader.U16();
        reader.U32();
        reader.U64();
        reader.I64();
        reader.Guid();
        reader.Bytes();
        const std::string text = reader.Text();
        EXPECT_FALSE(reader.Ok()) << size;
        EXPECT_FALSE(reader.Done()) << size;
        EXPECT_TRUE(text.empty()) << size;
    }
}

TEST(WireTest, LengthsBeyondTheMessageOrTheLimitAreMalformed) {
    struct Case {
        const char* what;
        std::uint32_t length;
        std::size_t present;
        std::size_t limit;
    } cases[] = {
        {"longer than what is left", 10, 4, kMaxMessage},
        {"length near 4 GiB", 0xFFFFFFFF, 4, kMaxMessage},
        {"above the caller's limit", 8, 8, 4},
    };
    for (const Case& c : cases) {
        Writer writer(1, 1);
        // The U32 written first is the length prefix that Bytes reads, followed by c.present bytes
        // of data; in the last case all 8 announced bytes are present but the limit passed to
        // Bytes is 4.
        writer.U32(c.length);
        for (std::size_t i = 0; i < c.present; ++i) {
            writer.U8(0x55);
        }
        Reader reader(writer.Message());
        EXPECT_TRUE(reader.Bytes(c.limit).empty()) << c.what;
        EXPECT_FALSE(reader.Ok()) << c.what;
        EXPECT_EQ(reader.U32(), 0u) << c.what;  // nothing more is read once malformed
    }
}

TEST(WireTest, LeftoverBytesAreNotAWellFormedMessage) {
    const std::vector<std::uint8_t> message = Writer(3, 4).U32(7).U8(1).Message();
    Reader reader(message);
    EXPECT_EQ(reader.U32(), 7u);
    EXPECT_TRUE(reader.Ok());
    EXPECT_FALSE(reader.Done());
}

TEST(WireTest, AMessageTooBigToSendSaysSo) {
    Writer writer(1, 1);
    EXPECT_TRUE(writer.Fits());
    // A payload of kMaxMessage bytes plus the header and its length prefix goes past the limit, so
    // Fits turns false.
    const std::vector<std::uint8_t> big(kMaxMessage, 0);
    writer.Bytes(big);
    EXPECT_FALSE(writer.Fits());
}

}  // namespace
}  // namespace ipc
