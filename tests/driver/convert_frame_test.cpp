// Output conversion by kind: raw copies, the Motion-JPEG header and its quality scaling, and the
// decoded kind with its resampling.
#include "driver/pipeline/convert_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "driver/framework/framework_device.h"
#include "driver/pipeline/jpeg_decode.h"
#include "driver/pipeline/mjpeg_header.h"
#include "driver/pipeline/resample.h"
#include "tests/support/test_jpeg.h"

namespace {

using testing_support::EncodeJpeg;
using testing_support::GradientPicture;

// Luminance quantization table at quality 4; the header holds it unchanged at that quality, and
// Scaled derives the other qualities from it.
constexpr UCHAR kLuminance[64] = {6,  4,  4,  5,  4,  4,  6,  5,  4,  5,  6,  6,  6,  7,  9,  15,
                                  9,  9,  8,  8,  9,  18, 13, 13, 10, 15, 21, 19, 22, 22, 21, 19,
                                  21, 20, 24, 27, 34, 29, 24, 25, 32, 25, 20, 21, 30, 40, 30, 32,
                                  35, 36, 38, 39, 38, 23, 28, 42, 45, 42, 37, 45, 34, 37, 38, 37};

// Fifteen listed chrominance entries, then 49 more of 55, for 64 in all.
std::vector<UCHAR> ChrominanceBase() {
    std::vector<UCHAR> table = {9, 10, 10, 13, 11, 13, 26, 14, 14, 26, 55, 37, 31, 37, 55};
    table.resize(64, 55);
    return table;
}

// t x Q / 4 rounded half up, from 1 (no table entry may be 0) to 255.
std::vector<UCHAR> Scaled(const UCHAR* base, int quality) {
    std::vector<UCHAR> table(64);
    for (int i = 0; i < 64; ++i) {
        // Adding 2 before dividing by 4 rounds half up: base 9 at quality 31 gives (279 + 2) / 4 =
        // 70, and base 55 at quality 31 gives 426, clamped to 255.
        table[i] = static_cast<UCHAR>(std::clamp((base[i] * quality + 2) / 4, 1, 255));
    }
    return table;
}

std::vector<UCHAR> Header(ULONG formatIndex, UCHAR quality) {
    std::vector<UCHAR> header(kMjpegHeaderBytes);
    BuildMjpegHeader(header.data(), formatIndex, quality);
    return header;
}

// Copies `count` bytes starting at `from`; the caller keeps the range inside `bytes`.
std::vector<UCHAR> Slice(const std::vector<UCHAR>& bytes, size_t from, size_t count) {
    return {bytes.begin() + static_cast<long>(from),
            bytes.begin() + static_cast<long>(from + count)};
}

// A frame that fills its raw buffer, of quality `quality`.
RawFrame Whole(const std::vector<UCHAR>& bytes, UCHAR quality = 4) {
    // The buffer size and the frame's byte count are both the vector's size.
    const auto size = static_cast<ULONG>(bytes.size());
    return RawFrame{bytes.data(), size, size, quality};
}

// gtest builds a new fixture for each test, so each test gets a zero-initialised DeviceExtension
// whose camera member is the context.
class ConvertFrameTest : public ::testing::Test {
  protected:
    CameraContext* Context() { return &extension_->camera; }

    std::unique_ptr<DeviceExtension> extension_ = std::make_unique<DeviceExtension>();
};

// Segment offsets line up: the DQT length 0x84 = 132 is 2 + 2 × (1 + 64), so the second table's id
// sits at 56 + 64 = 120; the DHT starts at 121 + 64 = 185, and 185 + 2 + 0x1A2 (418) = 605 is the
// SOF0.
TEST(MjpegHeaderTest, TemplateHoldsTheFixedSegmentsInOrder) {
    const std::vector<UCHAR> header = Header(3, 4);
    EXPECT_EQ(Slice(header, 0, 6), (std::vector<UCHAR>{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}));
    EXPECT_EQ(std::string(header.begin() + 6, header.begin() + 10), "JFIF");
    // APP1 length 0x1D = 29 is its 2 length bytes plus the 27 text bytes from offset 24 to 51.
    EXPECT_EQ(Slice(header, 20, 4), (std::vector<UCHAR>{0xFF, 0xE1, 0x00, 0x1D}));
    EXPECT_EQ(std::string(header.begin() + 24, header.begin() + 51), "        JPEG 2005.January  ");
    EXPECT_EQ(Slice(header, 51, 5), (std::vector<UCHAR>{0xFF, 0xDB, 0x00, 0x84, 0x00}));
    EXPECT_EQ(header[120], 0x01);
    EXPECT_EQ(Slice(header, 185, 4), (std::vector<UCHAR>{0xFF, 0xC4, 0x01, 0xA2}));
    // The SOF0 length 0x11 = 17 is 8 bytes plus 3 bytes for each of the 3 components; the SOS that
    // follows ends at 638, the header's size.
    EXPECT_EQ(Slice(header, 605, 9),
              (std::vector<UCHAR>{0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x20, 0x01, 0x60}));
    EXPECT_EQ(Slice(header, 614, 24),
              (std::vector<UCHAR>{0x03, 0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03,
                                  0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01,
                                  0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}));
}

TEST(MjpegHeaderTest, FrameSizeFollowsTheFormatIndex) {
    struct Case {
        ULONG index;
        std::vector<UCHAR> size;  // height, width
    };
    // Big-endian height then width: index 0 is 0x01E0 × 0x0280 = 480 × 640, down to index 4 at 144
    // × 176.
    for (const Case& c : {Case{0, {0x01, 0xE0, 0x02, 0x80}}, Case{1, {0x00, 0xF0, 0x01, 0x40}},
                          Case{2, {0x00, 0x78, 0x00, 0xA0}}, Case{3, {0x01, 0x20, 0x01, 0x60}},
                          Case{4, {0x00, 0x90, 0x00, 0xB0}}}) {
        EXPECT_EQ(Slice(Header(c.index, 4), 610, 4), c.size) << c.index;
    }
}

// Quality 0 shows the clamp at 1: (t × 0 + 2) / 4 = 0 for every entry.
TEST(MjpegHeaderTest, QuantizationTablesScaleWithQuality) {
    const std::vector<UCHAR> chrominance = ChrominanceBase();
    for (int quality : {0, 1, 3, 4, 7, 16, 31}) {
        SCOPED_TRACE(quality);
        const std::vector<UCHAR> header = Header(0, static_cast<UCHAR>(quality));
        EXPECT_EQ(Slice(header, 56, 64), Scaled(kLuminance, quality));
        EXPECT_EQ(Slice(header, 121, 64), Scaled(chrominance.data(), quality));
    }
    // At quality 4, (t × 4 + 2) / 4 = t, so the header holds the base tables as they are.
    const std::vector<UCHAR> base = Header(0, 4);
    EXPECT_EQ(Slice(base, 56, 64),
              std::vector<UCHAR>(std::begin(kLuminance), std::end(kLuminance)));
    EXPECT_EQ(Slice(base, 121, 64), chrominance);
    EXPECT_EQ(Header(0, 31)[121 + 63], 255);  // 55 x 31 / 4 = 426
    EXPECT_EQ(ScaleQuantization(9, 31), 70);  // 69.75 rounds up
    EXPECT_EQ(ScaleQuantization(6, 1), 2);    // 1.5 rounds up
    EXPECT_EQ(ScaleQuantization(1, 1), 1);    // 0.25 would round to 0
    EXPECT_EQ(ScaleQuantization(55, 0), 1);   // a status packet too short to hold the quality
}

// The header in front of the camera's header-less frame makes it the same picture as the frame
// encoded with these tables in the first place: the Huffman tables, the components and the
// frame size all have to be right for that.
TEST_F(ConvertFrameTest, HeaderLessFrameBecomesADecodableJpeg) {
    for (UCHAR quality : {UCHAR{4}, UCHAR{12}}) {
        SCOPED_TRACE(quality);
        const std::vector<UCHAR> luminance = Scaled(kLuminance, quality);
        const std::vector<UCHAR> chrominance = Scaled(ChrominanceBase().data(), quality);
        const std::vector<UCHAR> full = EncodeJpeg(
            GradientPicture(352, 288),
            {.luminanceTable = luminance.data(), .chrominanceTable = chrominance.data()});
        // Everything before the scan data is cut off, which leaves a frame in the form the camera
        // sends.
        const std::vector<UCHAR> raw(
            full.begin() + static_cast<long>(testing_support::ScanDataOffset(full)), full.end());

        Context()->outputKind = kOutputMjpg;
        Context()->addHeader = 1;
        // Format 3 is 352 × 288, the size the picture was encoded at.
        Context()->formatIndex = 3;
        std::vector<UCHAR> frame(352 * 288 * 3, 0);
        ULONG produced = 0;
        ASSERT_EQ(ConvertRawFrame(Context(), frame.data(), static_cast<ULONG>(frame.size()),
                                  Whole(raw, quality), &produced),
                  STATUS_SUCCESS);
        // The header is written first and the raw bytes are copied right behind it.
        EXPECT_EQ(produced, kMjpegHeaderBytes + raw.size());
        EXPECT_EQ(Slice(frame, kMjpegHeaderBytes, raw.size()), raw);

        std::vector<UCHAR> fromHeader(352 * 288 * 3);
        std::vector<UCHAR> fromFull(352 * 288 * 3);
        ASSERT_EQ(DecodeJpegFrame(fromHeader.data(), static_cast<ULONG>(fromHeader.size()),
                                  frame.data(), produced, 0),
                  1U);
        ASSERT_EQ(DecodeJpegFrame(fromFull.data(), static_cast<ULONG>(fromFull.size()), full.data(),
                                  static_cast<ULONG>(full.size()), 0),
                  1U);
        // The decode only matches if the header's tables, components and size agree with those
        // used to encode the picture.
        EXPECT_TRUE(fromHeader == fromFull);
    }
}

// Only the frame's own bytes come from the raw buffer: what lies behind them there (earlier
// frames, unused pool) reaches the client as zeros. The bytes reported stop at the shorter buffer.
TEST_F(ConvertFrameTest, CopyingKindsHandOutOnlyTheFramesOwnBytes) {
    std::vector<UCHAR> raw(1000);
    for (size_t i = 0; i < raw.size(); ++i) {
        // The values are odd, so they are never zero, and a copied byte cannot be mistaken for
        // zero filling.
        raw[i] = static_cast<UCHAR>(i * 7 | 1);  // never zero
    }
    struct Case {
        ULONG kind;
        UCHAR addHeader;
        ULONG destination;
        ULONG buffer;
        ULONG frameBytes;
        ULONG produced;
    };
    // produced is min(destination, header + buffer): {Mjpg, 1, 2000, 100, 100} gives 638 + 100 =
    // 738, and {Mjpg, 1, 1000, 1000, 200} fills 1000, 200 bytes copied and 162 zeroed behind them.
    const Case cases[] = {
        {kOutputRgb565, 0, 600, 1000, 1000, 600}, {kOutputRgb565, 0, 600, 1000, 250, 600},
        {kOutputUyvy, 0, 1000, 700, 700, 700},    {kOutputUyvy, 0, 1000, 700, 0, 700},
        {kOutputMjpg, 0, 800, 1000, 1000, 800},   {kOutputMjpg, 0, 800, 1000, 120, 800},
        {kOutputMjpg, 1, 1000, 1000, 1000, 1000}, {kOutputMjpg, 1, 1000, 1000, 200, 1000},
        {kOutputMjpg, 1, 2000, 100, 100, 738},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.destination << " " << c.buffer << " "
                                        << c.frameBytes);
        Context()->outputKind = c.kind;
        Context()->addHeader = c.addHeader;
        // Sixteen 0xEE bytes past the stated length show any write beyond `produced` or beyond the
        // destination.
        std::vector<UCHAR> destination(c.destination + 16, 0xEE);
        ULONG produced = 0;
        ASSERT_EQ(ConvertRawFrame(Context(), destination.data(), c.destination,
                                  RawFrame{raw.data(), c.buffer, c.frameBytes, 4}, &produced),
                  STATUS_SUCCESS);
        EXPECT_EQ(produced, c.produced);
        const size_t start = c.addHeader != 0 ? kMjpegHeaderBytes : 0;
        // Bytes taken from the raw frame; the rest of `produced` after the header must be zero.
        const size_t kept = std::min<size_t>(c.frameBytes, produced - start);
        EXPECT_EQ(Slice(destination, start, kept), Slice(raw, 0, kept));
        EXPECT_EQ(Slice(destination, start + kept, produced - start - kept),
                  std::vector<UCHAR>(produced - start - kept, 0));
        EXPECT_EQ(destination[produced], 0xEE);
        EXPECT_EQ(destination[c.destination], 0xEE);
    }
}

TEST_F(ConvertFrameTest, HeaderThatDoesNotFitFailsAndOtherKindsDoNothing) {
    std::vector<UCHAR> raw(100, 1);
    // One byte short of the 638-byte header, so the MJPG kind with a header fails.
    std::vector<UCHAR> destination(637, 0xEE);
    ULONG produced = 55;
    Context()->outputKind = kOutputMjpg;
    Context()->addHeader = 1;
    EXPECT_FALSE(NT_SUCCESS(
        ConvertRawFrame(Context(), destination.data(), 637, Whole(raw), &produced)));
    // A kind the converter does not handle returns success, leaves `produced` at 55 and writes
    // nothing.
    Context()->outputKind = 9;
    EXPECT_EQ(ConvertRawFrame(Context(), destination.data(), 637, Whole(raw), &produced),
              STATUS_SUCCESS);
    EXPECT_EQ(produced, 55U);
    EXPECT_EQ(destination, std::vector<UCHAR>(637, 0xEE));
}

// Indexes 3 and 4 decode a 640 x 480 frame into the scratch picture and downscale it when the
// configuration says the camera sends them that way; otherwise they decode straight.
TEST_F(ConvertFrameTest, DecodedKindDownscalesFromTheScratchPictureOnlyWhenConfigured) {
    const std::vector<UCHAR> vga = EncodeJpeg(GradientPicture(640, 480));
    const std::vector<UCHAR> cif = EncodeJpeg(GradientPicture(352, 288));
    // Reference VGA picture, decoded separately and passed through the same downscaler, to build
    // the expected output.
    std::vector<UCHAR> decodedVga(kVgaPictureBytes);
    ASSERT_EQ(DecodeJpegFrame(decodedVga.data(), kVgaPictureBytes, vga.data(),
                              static_cast<ULONG>(vga.size()), 0),
              1U);
    std::vector<UCHAR> scratch(kVgaPictureBytes);
    Context()->scratchPicture = scratch.data();
    Context()->outputKind = kOutputRgb24;

    struct Case {
        ULONG index;
        ULONG size;
        bool (*downscale)(const UCHAR*, UCHAR*, ULONG);
    };
    for (const Case& c : {Case{3, kCifPictureBytes, DownscaleVgaToCif},
                          Case{4, kQcifPictureBytes, DownscaleVgaToQcif}}) {
        SCOPED_TRACE(c.index);
        Context()->formatIndex = c.index;
        // With the flag set, indexes 3 and 4 take a 640 × 480 frame into the scratch picture and
        // shrink it into the destination.
        Context()->config.VGATOCIFQCIFFlag = 1;
        std::vector<UCHAR> expected(c.size);
        c.downscale(decodedVga.data(), expected.data(), c.size);
        std::vector<UCHAR> frame(c.size);
        ULONG produced = 0;
        ASSERT_EQ(ConvertRawFrame(Context(), frame.data(), c.size, Whole(vga), &produced),
                  STATUS_SUCCESS);
        EXPECT_EQ(produced, c.size);
        EXPECT_TRUE(frame == expected);
    }

    Context()->formatIndex = 3;
    Context()->config.VGATOCIFQCIFFlag = 0;
    // 0xEE in the scratch shows whether the direct decode touched it.
    std::fill(scratch.begin(), scratch.end(), 0xEE);
    std::vector<UCHAR> frame(kCifPictureBytes);
    std::vector<UCHAR> expected(kCifPictureBytes);
    ASSERT_EQ(DecodeJpegFrame(expected.data(), kCifPictureBytes, cif.data(),
                              static_cast<ULONG>(cif.size()), 0),
              1U);
    ULONG produced = 0;
    ASSERT_EQ(ConvertRawFrame(Context(), frame.data(), kCifPictureBytes, Whole(cif), &produced),
              STATUS_SUCCESS);
    EXPECT_TRUE(frame == expected);
    EXPECT_EQ(scratch, std::vector<UCHAR>(kVgaPictureBytes, 0xEE));
    // A 640 x 480 frame does not fit a CIF picture: the frame fails rather than overflow.
    EXPECT_EQ(ConvertRawFrame(Context(), frame.data(), kCifPictureBytes, Whole(vga), &produced),
              STATUS_UNSUCCESSFUL);

    // Without a scratch picture the downscaled sizes cannot be made.
    Context()->config.VGATOCIFQCIFFlag = 1;
    // The flag is set again so the scratch path is taken, and with no scratch picture the frame
    // fails.
    Context()->scratchPicture = nullptr;
    EXPECT_EQ(ConvertRawFrame(Context(), frame.data(), kCifPictureBytes, Whole(vga), &produced),
              STATUS_UNSUCCESSFUL);
}

// Indexes 5 and 6 decode a 640 × 480 frame into the start of the destination; the expected result
// is built the same way and then resampled in place to the full size.
TEST_F(ConvertFrameTest, UpscaledFormatsDecodeVgaAndFinishWithTheirResampler) {
    const std::vector<UCHAR> vga = EncodeJpeg(GradientPicture(640, 480));
    const std::vector<UCHAR> svgaFrame = EncodeJpeg(GradientPicture(800, 600));
    Context()->outputKind = kOutputRgb24;
    struct Case {
        ULONG index;
        ULONG size;
        bool (*resample)(UCHAR*, ULONG);
    };
    for (const Case& c : {Case{5, kSvgaPictureBytes, UpscaleVgaToSvga},
                          Case{6, kDoubleVgaPictureBytes, DoubleVga}}) {
        SCOPED_TRACE(c.index);
        Context()->formatIndex = c.index;
        std::vector<UCHAR> expected(c.size);
        ASSERT_EQ(DecodeJpegFrame(expected.data(), kVgaPictureBytes, vga.data(),
                                  static_cast<ULONG>(vga.size()), 0),
                  1U);
        c.resample(expected.data(), c.size);

        std::vector<UCHAR> frame(c.size);
        ULONG produced = 0;
        ASSERT_EQ(ConvertRawFrame(Context(), frame.data(), c.size, Whole(vga), &produced),
                  STATUS_SUCCESS);
        // ConvertRawFrame followed by FinishDecodedPicture has to give the same result as decoding
        // and then resampling.
        ASSERT_TRUE(FinishDecodedPicture(Context(), frame.data(), c.size));
        EXPECT_TRUE(frame == expected);
        // A frame larger than 640 x 480 would be misread by the resampler: it is refused.
        EXPECT_EQ(ConvertRawFrame(Context(), frame.data(), c.size, Whole(svgaFrame), &produced),
                  STATUS_UNSUCCESSFUL);
    }
}

}  // namespace
