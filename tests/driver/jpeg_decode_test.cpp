// The driver's JPEG decode against a plain library decode of the same frames.
#include "driver/pipeline/jpeg_decode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/support/test_jpeg.h"

namespace {

using testing_support::DecodeReference;
using testing_support::EncodeJpeg;
using testing_support::GradientPicture;
using testing_support::RgbPicture;

constexpr UCHAR kUntouched = 0xEE;
constexpr size_t kGuard = 64;

// A destination of `size` bytes followed by guard bytes that must stay untouched.
struct Destination {
    explicit Destination(size_t bytesWanted)
        : bytes(bytesWanted + kGuard, kUntouched), size(bytesWanted) {}
    UCHAR* data() { return bytes.data(); }
    ULONG length() const { return static_cast<ULONG>(size); }
    bool GuardIntact() const {
        for (size_t i = size; i < bytes.size(); ++i) {
            if (bytes[i] != kUntouched) {
                return false;
            }
        }
        return true;
    }
    bool AllUntouched() const {
        for (UCHAR b : bytes) {
            if (b != kUntouched) {
                return false;
            }
        }
        return true;
    }
    std::vector<UCHAR> bytes;
    size_t size;
};

ULONG Decode(Destination& destination, const std::vector<UCHAR>& jpeg, ULONG options = 0) {
    return DecodeJpegFrame(destination.data(), destination.length(), jpeg.data(),
                           static_cast<ULONG>(jpeg.size()), options);
}

// The driver's picture is the reference turned upside down with blue and red swapped.
void ExpectSameAsReference(const std::vector<UCHAR>& bgrBottomUp, const RgbPicture& reference) {
    const size_t stride = size_t(reference.width) * 3;
    int differences = 0;
    for (int y = 0; y < reference.height && differences < 5; ++y) {
        const UCHAR* row = bgrBottomUp.data() + (reference.height - 1 - y) * stride;
        const UCHAR* expected = reference.pixels.data() + y * stride;
        for (int x = 0; x < reference.width && differences < 5; ++x) {
            const UCHAR* p = row + x * 3;
            const UCHAR* q = expected + x * 3;
            if (p[0] != q[2] || p[1] != q[1] || p[2] != q[0]) {
                ADD_FAILURE() << "pixel " << x << "," << y << " differs";
                ++differences;
            }
        }
    }
}

class JpegDecodeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vga_ = new std::vector<UCHAR>(EncodeJpeg(TwoBandPicture(640, 480)));
    }
    static void TearDownTestSuite() {
        delete vga_;
        vga_ = nullptr;
    }

    // Gradients, with the bottom rows pure blue so that the buffer's first pixel is known.
    static RgbPicture TwoBandPicture(int width, int height) {
        RgbPicture picture = GradientPicture(width, height);
        for (int y = height - 16; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                UCHAR* p = picture.At(x, y);
                p[0] = 0;
                p[1] = 0;
                p[2] = 255;
            }
        }
        return picture;
    }

    static std::vector<UCHAR>* vga_;
};
std::vector<UCHAR>* JpegDecodeTest::vga_ = nullptr;

TEST_F(JpegDecodeTest, VgaFrameFillsExactlyItsPictureBottomUpInBlueGreenRed) {
    Destination destination(921600);
    ASSERT_EQ(Decode(destination, *vga_), 1U);
    EXPECT_TRUE(destination.GuardIntact());
    EXPECT_GE(destination.bytes[0], 250);  // blue of the bottom-left pixel
    EXPECT_LE(destination.bytes[2], 5);    // its red
    destination.bytes.resize(destination.size);
    ExpectSameAsReference(destination.bytes, DecodeReference(*vga_));
}

TEST_F(JpegDecodeTest, ProgressiveFrameDecodes) {
    const std::vector<UCHAR> jpeg = EncodeJpeg(GradientPicture(176, 144), {.progressive = true});
    Destination destination(176 * 144 * 3);
    ASSERT_EQ(Decode(destination, jpeg), 1U);
    destination.bytes.resize(destination.size);
    ExpectSameAsReference(destination.bytes, DecodeReference(jpeg));
}

// The frame with `count` more copies of its last scan's header in front of its end marker: scans
// without data, each of which still makes the library pass over the blocks of the scan.
std::vector<UCHAR> WithEmptyScans(const std::vector<UCHAR>& jpeg, int count) {
    size_t lastScan = 0;
    for (size_t i = 2; i + 3 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            lastScan = i;
        }
    }
    EXPECT_NE(lastScan, 0U);
    const size_t headerBytes = 2 + (size_t(jpeg[lastScan + 2]) << 8 | jpeg[lastScan + 3]);
    const std::vector<UCHAR> header(jpeg.begin() + static_cast<long>(lastScan),
                                    jpeg.begin() + static_cast<long>(lastScan + headerBytes));
    std::vector<UCHAR> padded(jpeg.begin(), jpeg.end() - 2);  // without the end marker
    for (int i = 0; i < count; ++i) {
        padded.insert(padded.end(), header.begin(), header.end());
    }
    padded.insert(padded.end(), jpeg.end() - 2, jpeg.end());
    return padded;
}

// A progressive frame as an encoder writes it decodes, and so does one with a few scans more
// than the usual ten; a frame padded with a great many empty scans would hold the frame path for
// seconds and is refused.
TEST_F(JpegDecodeTest, ProgressiveFramesDecodeUnlessPaddedWithManyScans) {
    const std::vector<UCHAR> jpeg = EncodeJpeg(TwoBandPicture(640, 480), {.progressive = true});
    Destination destination(921600);
    ASSERT_EQ(Decode(destination, jpeg), 1U);
    destination.bytes.resize(destination.size);
    ExpectSameAsReference(destination.bytes, DecodeReference(jpeg));

    Destination somewhatLonger(921600);
    EXPECT_EQ(Decode(somewhatLonger, WithEmptyScans(jpeg, 20)), 1U);
    Destination padded(921600);
    EXPECT_EQ(Decode(padded, WithEmptyScans(jpeg, 2000)), 0U);
    EXPECT_TRUE(padded.GuardIntact());
}

// With option bit 2 two pixels that share a chroma pair differ only by their luma: the same
// difference in all three colours. Interpolated chroma (without the bit) breaks that.
TEST_F(JpegDecodeTest, MergedUpsamplingSharesOneChromaPairBetweenTwoPixels) {
    const std::vector<UCHAR> jpeg = EncodeJpeg(GradientPicture(320, 240), {.quality = 75});
    auto countUnsharedPairs = [&](ULONG options) {
        Destination destination(320 * 240 * 3);
        EXPECT_EQ(Decode(destination, jpeg, options), 1U);
        int unshared = 0;
        for (size_t i = 0; i + 6 <= destination.size; i += 6) {
            const UCHAR* p = &destination.bytes[i];
            const int db = p[3] - p[0];
            const int dg = p[4] - p[1];
            const int dr = p[5] - p[2];
            // The green path rounds separately from the others: allow one step.
            if (std::abs(db - dr) > 1 || std::abs(db - dg) > 1) {
                ++unshared;
            }
        }
        return unshared;
    };
    EXPECT_EQ(countUnsharedPairs(kDecodeMergedUpsampling), 0);
    EXPECT_GT(countUnsharedPairs(0), 1000);

    Destination merged(320 * 240 * 3);
    ASSERT_EQ(Decode(merged, jpeg, kDecodeMergedUpsampling), 1U);
    merged.bytes.resize(merged.size);
    ExpectSameAsReference(merged.bytes, DecodeReference(jpeg, false));
}

TEST_F(JpegDecodeTest, FramesThatCannotBeDecodedFailAndWriteNothing) {
    const std::vector<UCHAR> gray = EncodeJpeg(GradientPicture(64, 48), {.grayscale = true});
    std::vector<UCHAR> badMarker = *vga_;
    badMarker[0] = 0x00;  // no start-of-image marker
    std::vector<UCHAR> lossless = EncodeJpeg(GradientPicture(64, 48));
    for (size_t i = 2; i + 1 < lossless.size(); ++i) {
        if (lossless[i] == 0xFF && lossless[i + 1] == 0xC0) {
            lossless[i + 1] = 0xC3;  // a process the library does not decode
            break;
        }
    }
    const std::vector<UCHAR> onlyStart = {0xFF, 0xD8};
    struct Case {
        const char* what;
        std::vector<UCHAR> frame;
        size_t destinationSize;
    };
    const Case cases[] = {
        {"no bytes", {}, 921600},
        {"larger than the destination", *vga_, 921599},
        {"grayscale", gray, 921600},
        {"no image before the end of data", onlyStart, 921600},
        {"not a JPEG stream", badMarker, 921600},
        {"unsupported process", lossless, 921600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Destination destination(c.destinationSize);
        EXPECT_EQ(Decode(destination, c.frame), 0U);
        EXPECT_TRUE(destination.AllUntouched());
    }
}

TEST_F(JpegDecodeTest, DecodeAfterAFailedOneWorks) {
    Destination failed(100);
    ASSERT_EQ(Decode(failed, *vga_), 0U);
    std::vector<UCHAR> corrupt = *vga_;
    corrupt[3] = 0x01;  // an APP marker that is not one
    Destination alsoFailed(921600);
    Decode(alsoFailed, corrupt);
    Destination destination(921600);
    ASSERT_EQ(Decode(destination, *vga_), 1U);
    destination.bytes.resize(destination.size);
    ExpectSameAsReference(destination.bytes, DecodeReference(*vga_));
}

// A frame cut short right after its scan header still gives a full picture: the missing rows come
// from the library's fill-in for absent data.
TEST_F(JpegDecodeTest, FrameCutAfterItsScanHeaderDecodesToAFullPicture) {
    const size_t scan = testing_support::ScanDataOffset(*vga_);
    for (size_t cut : {scan, scan + 5000}) {
        SCOPED_TRACE(cut);
        std::vector<UCHAR> truncated(vga_->begin(), vga_->begin() + static_cast<long>(cut));
        Destination destination(921600);
        ASSERT_EQ(Decode(destination, truncated), 1U);
        EXPECT_TRUE(destination.GuardIntact());
        // Every row was written: the top row (last in the buffer) too.
        int untouched = 0;
        for (size_t i = 0; i < destination.size; ++i) {
            untouched += destination.bytes[i] == kUntouched ? 1 : 0;
        }
        EXPECT_LT(untouched, 1000);
        // The bottom of the picture (decoded last, at the buffer's start) had no data: it is
        // flat gray.
        for (size_t i : {size_t{0}, size_t{1}, size_t{2}, size_t{1917}, size_t{5000}}) {
            EXPECT_NEAR(destination.bytes[i], 128, 2) << i;
        }
    }
}

}  // namespace
