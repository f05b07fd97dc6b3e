// The resamplers' pixel mappings, on a picture whose every pixel holds its own coordinates.
#include "driver/pipeline/resample.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fills every byte the resamplers must not write, so a later scan can tell an overrun or a write
// into a refused buffer from real output.
constexpr UCHAR kUntouched = 0xEE;

// One pixel's decoded position; the defaulted equality lets the checks compare a whole pixel at
// once.
struct Coordinates {
    int x;
    int y;
    bool operator==(const Coordinates&) const = default;
};

// Packs x into 10 bits and y into 9 bits over a pixel's three bytes. For x = 612, y = 479: byte 0
// is 0x64, byte 1 is 2 | (31 << 2) = 0x7E, byte 2 is 7.
void PutCoordinates(UCHAR* pixel, int x, int y) {
    pixel[0] = static_cast<UCHAR>(x & 0xFF);
    pixel[1] = static_cast<UCHAR>((x >> 8) | ((y & 0x3F) << 2));
    pixel[2] = static_cast<UCHAR>(y >> 6);
}

// Exact inverse of PutCoordinates: the low two bits of byte 1 are x's top bits and its upper six
// bits are y's low bits.
Coordinates CoordinatesOf(const UCHAR* pixel) {
    return {pixel[0] | ((pixel[1] & 0x03) << 8), (pixel[1] >> 2) | (pixel[2] << 6)};
}

// The 640 x 480 source at the start of a buffer of `size` bytes (the rest marked untouched).
std::vector<UCHAR> SourceIn(size_t size) {
    // Pixels are laid out row by row, three bytes each, 640 per row. Any bytes past 640 x 480 x 3
    // keep the untouched marker.
    std::vector<UCHAR> buffer(size, kUntouched);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            PutCoordinates(&buffer[(size_t(y) * 640 + x) * 3], x, y);
        }
    }
    return buffer;
}

// Source coordinate lists of an output, written out the way the mapping is described: which
// source rows and columns survive, in order.
std::vector<int> KeptIndices(int count, auto keep) {
    // Used for both columns and rows: keeps each index in [0, count) for which `keep` is true, in
    // rising order.
    std::vector<int> kept;
    for (int i = 0; i < count; ++i) {
        if (keep(i)) {
            kept.push_back(i);
        }
    }
    return kept;
}

// The output width is taken from the column list, so the output is read as rows.size() rows of
// columns.size() pixels. Reporting stops after five mismatches, so one wrong mapping does not
// flood the log.
void ExpectMapping(const std::vector<UCHAR>& output, const std::vector<int>& columns,
                   const std::vector<int>& rows) {
    const size_t width = columns.size();
    int differences = 0;
    for (size_t oy = 0; oy < rows.size() && differences < 5; ++oy) {
        for (size_t ox = 0; ox < width && differences < 5; ++ox) {
            const Coordinates got = CoordinatesOf(&output[(oy * width + ox) * 3]);
            const Coordinates want{columns[ox], rows[oy]};
            if (!(got == want)) {
                ADD_FAILURE() << "output " << ox << "," << oy << " holds " << got.x << "," << got.y
                              << ", expected " << want.x << "," << want.y;
                ++differences;
            }
        }
    }
}

// Decodes the pixel at (x, y) of an output that is `width` pixels wide.
Coordinates At(const std::vector<UCHAR>& output, int width, int x, int y) {
    return CoordinatesOf(&output[(size_t(y) * width + x) * 3]);
}

// True when every byte from `from` to the end still holds the marker. With `from` = 0, the whole
// buffer is checked.
bool TailUntouched(const std::vector<UCHAR>& buffer, size_t from) {
    for (size_t i = from; i < buffer.size(); ++i) {
        if (buffer[i] != kUntouched) {
            return false;
        }
    }
    return true;
}

// After a crop that starts at column 27, each group of five source columns keeps its 0th, 2nd and
// 4th. That gives 585 / 5 * 3 = 351 columns, and column 612 is appended to reach 352. The 480 rows
// give 96 * 3 = 288 rows.
TEST(ResampleTest, CifKeepsThreeOfFiveRowsAndColumnsAfterTheCrop) {
    const std::vector<UCHAR> source = SourceIn(kVgaPictureBytes);
    // The 64 spare bytes past the picture catch any write beyond the length the resampler is
    // given.
    std::vector<UCHAR> output(kCifPictureBytes + 64, kUntouched);
    ASSERT_TRUE(DownscaleVgaToCif(source.data(), output.data(), kCifPictureBytes));
    EXPECT_TRUE(TailUntouched(output, kCifPictureBytes));

    std::vector<int> columns = KeptIndices(585, [](int j) { return j % 5 % 2 == 0; });
    for (int& c : columns) {
        c += 27;
    }
    columns.push_back(612);
    ExpectMapping(output, columns, KeptIndices(480, [](int r) { return r % 5 % 2 == 0; }));

    // The expected row sequence 0, 2, 4, 5 shows that the kept rows restart at each group of five.
    EXPECT_EQ(At(output, 352, 0, 0), (Coordinates{27, 0}));
    EXPECT_EQ(At(output, 352, 351, 0), (Coordinates{612, 0}));
    EXPECT_EQ(At(output, 352, 0, 1).y, 2);
    EXPECT_EQ(At(output, 352, 0, 2).y, 4);
    EXPECT_EQ(At(output, 352, 0, 3).y, 5);
    EXPECT_EQ(At(output, 352, 351, 287), (Coordinates{612, 479}));
}

// Keeps offsets 0, 4 and 8 of every ten. The 585 cropped columns give 58 * 3 = 174 columns, and
// 580 and 584 from the last partial group bring it to 176. The 480 rows give 48 * 3 = 144 rows.
TEST(ResampleTest, QcifKeepsThreeOfTenRowsAndColumnsAfterTheCrop) {
    const std::vector<UCHAR> source = SourceIn(kVgaPictureBytes);
    std::vector<UCHAR> output(kQcifPictureBytes + 64, kUntouched);
    ASSERT_TRUE(DownscaleVgaToQcif(source.data(), output.data(), kQcifPictureBytes));
    EXPECT_TRUE(TailUntouched(output, kQcifPictureBytes));

    auto keep = [](int i) { return i % 10 == 0 || i % 10 == 4 || i % 10 == 8; };
    std::vector<int> columns = KeptIndices(585, keep);
    for (int& c : columns) {
        c += 27;
    }
    ExpectMapping(output, columns, KeptIndices(480, keep));

    EXPECT_EQ(At(output, 176, 0, 1).y, 4);
    EXPECT_EQ(At(output, 176, 0, 2).y, 8);
    EXPECT_EQ(At(output, 176, 0, 3).y, 10);
    // The last column is cropped index 584 plus the offset of 27, which is 611.
    EXPECT_EQ(At(output, 176, 175, 0).x, 611);
}

// Works in place. The source sits at the start of a buffer of SVGA size, and each column or row
// with index % 4 == 3 appears twice. That gives 640 + 160 = 800 columns and 480 + 120 = 600 rows.
TEST(ResampleTest, SvgaRepeatsEveryFourthRowAndColumnInPlace) {
    std::vector<UCHAR> buffer = SourceIn(kSvgaPictureBytes);
    ASSERT_TRUE(UpscaleVgaToSvga(buffer.data(), kSvgaPictureBytes));

    std::vector<int> columns;
    for (int c = 0; c < 640; ++c) {
        columns.insert(columns.end(), c % 4 == 3 ? 2 : 1, c);
    }
    std::vector<int> rows;
    for (int r = 0; r < 480; ++r) {
        rows.insert(rows.end(), r % 4 == 3 ? 2 : 1, r);
    }
    ExpectMapping(buffer, columns, rows);

    EXPECT_EQ(At(buffer, 800, 3, 0).x, 3);
    EXPECT_EQ(At(buffer, 800, 4, 0).x, 3);
    EXPECT_EQ(At(buffer, 800, 0, 3).y, 3);
    EXPECT_EQ(At(buffer, 800, 0, 4).y, 3);
    EXPECT_EQ(At(buffer, 800, 799, 599), (Coordinates{639, 479}));
}

// Every source column and row appears twice, giving 1280 x 960 in place.
TEST(ResampleTest, DoublingRepeatsEveryRowAndColumnInPlace) {
    std::vector<UCHAR> buffer = SourceIn(kDoubleVgaPictureBytes);
    ASSERT_TRUE(DoubleVga(buffer.data(), kDoubleVgaPictureBytes));
    std::vector<int> columns;
    for (int c = 0; c < 640; ++c) {
        columns.insert(columns.end(), 2, c);
    }
    std::vector<int> rows;
    for (int r = 0; r < 480; ++r) {
        rows.insert(rows.end(), 2, r);
    }
    ExpectMapping(buffer, columns, rows);
}

// A client buffer larger than the picture keeps the same result at its start.
TEST(ResampleTest, UpscalesIntoLargerBuffersGiveTheSamePicture) {
    std::vector<UCHAR> exact = SourceIn(kSvgaPictureBytes);
    ASSERT_TRUE(UpscaleVgaToSvga(exact.data(), kSvgaPictureBytes));
    std::vector<UCHAR> larger = SourceIn(kSvgaPictureBytes + 3001);
    ASSERT_TRUE(UpscaleVgaToSvga(larger.data(), kSvgaPictureBytes + 3001));
    // Only the first kSvgaPictureBytes are compared. The extra 3001 bytes beyond the picture are
    // not checked here.
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), larger.begin()));

    std::vector<UCHAR> doubled = SourceIn(kDoubleVgaPictureBytes);
    ASSERT_TRUE(DoubleVga(doubled.data(), kDoubleVgaPictureBytes));
    std::vector<UCHAR> doubledLarger = SourceIn(kDoubleVgaPictureBytes + 7);
    ASSERT_TRUE(DoubleVga(doubledLarger.data(), kDoubleVgaPictureBytes + 7));
    EXPECT_TRUE(std::equal(doubled.begin(), doubled.end(), doubledLarger.begin()));
}

// Each call is given one byte less than its picture needs and must return false. The downscales
// must not write into `small` at all.
TEST(ResampleTest, TooSmallBuffersAreLeftAlone) {
    const std::vector<UCHAR> source = SourceIn(kVgaPictureBytes);
    std::vector<UCHAR> small(kCifPictureBytes, kUntouched);
    EXPECT_FALSE(DownscaleVgaToCif(source.data(), small.data(), kCifPictureBytes - 1));
    EXPECT_FALSE(DownscaleVgaToQcif(source.data(), small.data(), kQcifPictureBytes - 1));
    EXPECT_TRUE(TailUntouched(small, 0));

    std::vector<UCHAR> svga = SourceIn(kSvgaPictureBytes - 1);
    const std::vector<UCHAR> before = svga;
    EXPECT_FALSE(UpscaleVgaToSvga(svga.data(), kSvgaPictureBytes - 1));
    // The 640 x 480 source already in the SVGA-minus-one buffer must come back byte for byte, for
    // both in-place upscales.
    EXPECT_FALSE(DoubleVga(svga.data(), kSvgaPictureBytes - 1));
    EXPECT_EQ(svga, before);
}

}  // namespace
