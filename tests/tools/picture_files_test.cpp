#include "tools/orcactl/picture_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

std::uint32_t U32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

TEST(JpegLengthTest, EndsAtTheEndOfImageMarkerNotAtLookalikeBytes) {
    const Bytes stream = {
        0xFF, 0xD8,                                      // start of image
        0xFF, 0xDB, 0x00, 0x06, 0x00, 0xFF, 0xD9, 0x05,  // a table whose values read FF D9
        0xFF, 0xDA, 0x00, 0x03, 0x01,                    // start of scan
        0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56,        // entropy data: stuffed byte, restart
        0xFF, 0xD9,                                      // end of image
        0xAA, 0xFF, 0xD9,                                // what the buffer held beyond the frame
    };
    EXPECT_EQ(orcactl::JpegLength(stream), 24u);
}

TEST(JpegLengthTest, FramesWithoutHeaderOrEndAreTakenAsTheyAre) {
    const Bytes headerless = {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9, 0x00, 0x00};
    EXPECT_EQ(orcactl::JpegLength(headerless), 7u);
    const Bytes unterminated = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x11, 0x22};
    EXPECT_EQ(orcactl::JpegLength(unterminated), unterminated.size());
    const Bytes cutInSegmentHeader = {0xFF, 0xD8, 0xFF, 0xDB, 0x00};
    EXPECT_EQ(orcactl::JpegLength(cutInSegmentHeader), cutInSegmentHeader.size());
}

TEST(WriteBitmapTest, KeepsTheDriversRowsAndPadsEachRowToFourBytes) {
    testing_support::TempRoot root;
    // 2 x 2 picture, rows bottom-up as the driver delivers them: 6 bytes a row, 8 in the file.
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::string error;
    const auto path = root.Path() / "p.bmp";
    ASSERT_TRUE(orcactl::WriteBitmap(path, 2, 2, pixels, &error)) << error;
    const Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), 54u + 16u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(U32(file, 2), 70u);   // file size
    EXPECT_EQ(U32(file, 10), 54u);  // pixel data offset
    EXPECT_EQ(U32(file, 14), 40u);  // info header size
    EXPECT_EQ(U32(file, 18), 2u);   // width
    EXPECT_EQ(U32(file, 22), 2u);   // height, positive: bottom-up
    EXPECT_EQ(file[28], 24);        // bits per pixel
    EXPECT_EQ(U32(file, 34), 16u);  // image size
    const Bytes rows(file.begin() + 54, file.end());
    EXPECT_EQ(rows, (Bytes{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}));
}

TEST(WriteBitmapTest, RefusesShortFramesAndUnwritablePaths) {
    testing_support::TempRoot root;
    std::string error;
    const Bytes shortFrame(11);
    EXPECT_FALSE(orcactl::WriteBitmap(root.Path() / "short.bmp", 2, 2, shortFrame, &error));
    EXPECT_NE(error.find("11 bytes"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(root.Path() / "short.bmp"));

    error.clear();
    const Bytes frame(12);
    EXPECT_FALSE(orcactl::WriteBitmap(root.Path() / "missing" / "p.bmp", 2, 2, frame, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

// A 2 x 2 RGB32 frame, pixels numbered by their bytes: the unused fourth byte is dropped, and the
// rows come out bottom-up whichever way the frame's format gives them.
TEST(Rgb32ToBitmapRowsTest, DropsTheFourthByteAndTurnsTopDownFramesBottomUp) {
    const Bytes frame = {1, 2, 3, 90, 4, 5, 6, 91,  // first row
                         7, 8, 9, 92, 10, 11, 12, 93};
    const struct {
        std::int32_t height;
        Bytes rows;
    } cases[] = {
        {2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},   // bottom-up already
        {-2, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},  // top-down: its last row first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        EXPECT_EQ(orcactl::Rgb32ToBitmapRows(frame, 2, c.height), c.rows);
    }
    // Too short for the picture, or no picture: nothing.
    EXPECT_TRUE(orcactl::Rgb32ToBitmapRows(Bytes(15), 2, 2).empty());
    EXPECT_TRUE(orcactl::Rgb32ToBitmapRows(frame, 0, 2).empty());
    EXPECT_TRUE(orcactl::Rgb32ToBitmapRows(frame, 2, 0).empty());
}

}  // namespace
