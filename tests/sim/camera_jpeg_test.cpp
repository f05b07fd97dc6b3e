/*
 * Checks the simulated camera's JPEG encoder against reference tables and a libjpeg-based probe.
 * Quantisation tables must equal the documented bases scaled by quality, and each frame must
 * decode as a baseline three-component JPEG with the expected sampling. A frame sent without its
 * header must equal the full frame's scan, so that putting the host's 638-byte header template in
 * front of it gives exactly the same decoded pixels.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/camera_jpeg.h"
#include "sim/picture.h"
#include "tests/sim/jpeg_probe.h"

namespace simtest {
namespace {

TEST(CameraJpeg, BaseTablesAreTheDocumentedOnes) {
    EXPECT_EQ(sim::kLumaBaseTable, kDocumentedLumaBase);
    EXPECT_EQ(sim::kChromaBaseTable, kDocumentedChromaBase);
}

TEST(CameraJpeg, QualityScalesEveryTableValue) {
    // Quality runs from 1 to 31; values outside that range are refused in the last test.
    for (unsigned quality : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 13u, 20u, 31u}) {
        const sim::QuantTable luma = sim::ScaledQuantTable(sim::kLumaBaseTable, quality);
        const sim::QuantTable chroma = sim::ScaledQuantTable(sim::kChromaBaseTable, quality);
        for (std::size_t k = 0; k < 64; ++k) {
            EXPECT_EQ(luma[k], ScaleByQuality(kDocumentedLumaBase[k], quality))
                << "Q " << quality << " entry " << k;
            EXPECT_EQ(chroma[k], ScaleByQuality(kDocumentedChromaBase[k], quality))
                << "Q " << quality << " entry " << k;
        }
    }
    // At quality 4 each entry is t x 4 / 4, so the base table comes back unchanged.
    EXPECT_EQ(sim::ScaledQuantTable(sim::kLumaBaseTable, 4), sim::kLumaBaseTable);
    // 55 x 31 / 4 is 426: written as 255. 5 x 3 / 4 = 3.75 rounds to 4; 9 x 1 / 4 = 2.25 to 2;
    // 6 x 1 / 4 = 1.5 rounds up to 2.
    EXPECT_EQ(sim::ScaledQuantTable(sim::kChromaBaseTable, 31)[63], 255);
    EXPECT_EQ(sim::ScaledQuantTable(sim::kLumaBaseTable, 3)[3], 4);
    EXPECT_EQ(sim::ScaledQuantTable(sim::kChromaBaseTable, 1)[0], 2);
    EXPECT_EQ(sim::ScaledQuantTable(sim::kLumaBaseTable, 1)[0], 2);
}

TEST(CameraJpeg, FrameIsABaselineJpegWithTheCameraLayout) {
    const sim::Picture picture = sim::RenderTestScene(320, 240, 5);
    for (unsigned quality : {3u, 8u, 31u}) {
        // true asks for a frame with its header; false gives the scan alone.
        const std::vector<std::uint8_t> jpeg = sim::EncodeCameraJpeg(picture, quality, true);
        ASSERT_GE(jpeg.size(), 4u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

        const DecodedJpeg decoded = DecodeJpeg(jpeg);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, 320);
        EXPECT_EQ(decoded.height, 240);
        EXPECT_EQ(decoded.components, 3);
        EXPECT_FALSE(decoded.progressive);
        // The luma component is sampled twice as densely horizontally as each chroma component,
        // and no component is subsampled vertically.
        EXPECT_EQ(decoded.hSampling, (std::array<int, 3>{2, 1, 1}));
        EXPECT_EQ(decoded.vSampling, (std::array<int, 3>{1, 1, 1}));
        // Luma uses table 0; both chroma components share table 1.
        EXPECT_EQ(decoded.quantTableOf, (std::array<int, 3>{0, 1, 1}));

        std::vector<std::uint8_t> luma(64);
        std::vector<std::uint8_t> chroma(64);
        for (std::size_t k = 0; k < 64; ++k) {
            luma[k] = ScaleByQuality(kDocumentedLumaBase[k], quality);
            chroma[k] = ScaleByQuality(kDocumentedChromaBase[k], quality);
        }
        // The tables read back from the file must be the scaled documented ones, not just any
        // tables that decode.
        EXPECT_EQ(StoredQuantTable(jpeg, 0), luma) << "Q " << quality;
        EXPECT_EQ(StoredQuantTable(jpeg, 1), chroma) << "Q " << quality;
    }
}

TEST(CameraJpeg, DecodedFrameShowsThePicture) {
    const sim::Picture picture = sim::RenderTestScene(640, 480, 0);
    const DecodedJpeg decoded = DecodeJpeg(sim::EncodeCameraJpeg(picture, 4, true));
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.rgb.size(), picture.rgb.size());
    // Lossy, but close on average: a mix-up of channels, rows or sizes would be far off.
    long long difference = 0;
    // Summing the absolute error over every channel byte and dividing by the count gives the mean
    // error per byte, which must stay under 6.
    for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
        difference += std::abs(int{decoded.rgb[i]} - int{picture.rgb[i]});
    }
    EXPECT_LT(difference / static_cast<long long>(picture.rgb.size()), 6);
}

TEST(CameraJpeg, HeaderlessFrameIsTheScanAloneAndTheHostHeaderCompletesIt) {
    for (auto [width, height] : {std::pair{640, 480}, std::pair{176, 144}}) {
        const sim::Picture picture = sim::RenderTestScene(width, height, 3);
        const unsigned quality = 8;
        const std::vector<std::uint8_t> full = sim::EncodeCameraJpeg(picture, quality, true);
        const std::vector<std::uint8_t> bare = sim::EncodeCameraJpeg(picture, quality, false);
        // The header runs from the start of the file through the end of the start-of-scan segment.
        const std::size_t header = sim::JpegHeaderLength(full);
        ASSERT_GT(header, 0u);
        // So the bare frame is exactly the full frame with its header bytes cut off.
        ASSERT_EQ(bare.size(), full.size() - header);
        EXPECT_TRUE(std::equal(bare.begin(), bare.end(), full.begin() + static_cast<long>(header)));
        EXPECT_NE(bare[0], 0xFF) << "entropy-coded data, not a marker";
        EXPECT_EQ(bare[bare.size() - 2], 0xFF);
        EXPECT_EQ(bare[bare.size() - 1], 0xD9);

        std::vector<std::uint8_t> completed = HostHeaderTemplate(quality, width, height);
        // The template's size does not depend on quality or size, since only table values and the
        // dimension bytes change.
        ASSERT_EQ(completed.size(), 638u);
        completed.insert(completed.end(), bare.begin(), bare.end());
        const DecodedJpeg fromHost = DecodeJpeg(completed);
        const DecodedJpeg fromCamera = DecodeJpeg(full);
        ASSERT_TRUE(fromHost.ok);
        ASSERT_TRUE(fromCamera.ok);
        EXPECT_EQ(fromHost.width, width);
        EXPECT_EQ(fromHost.height, height);
        // Identical pixels show that the host header describes the scan the same way the camera's
        // own header does.
        EXPECT_TRUE(fromHost.rgb == fromCamera.rgb) << width << " x " << height;
    }
}

TEST(CameraJpeg, HeaderLengthNeedsAStartOfScan) {
    const std::vector<std::uint8_t> full =
        sim::EncodeCameraJpeg(sim::RenderTestScene(160, 120), 8, true);
    const std::size_t header = sim::JpegHeaderLength(full);
    ASSERT_GT(header, 14u);
    // The start-of-scan segment for three components is 14 bytes and ends the header.
    EXPECT_EQ(full[header - 14], 0xFF);
    EXPECT_EQ(full[header - 13], 0xDA);
    // One byte short ends inside the start-of-scan segment, and dropping the first byte loses the
    // start marker; both give 0, as does empty input.
    EXPECT_EQ(sim::JpegHeaderLength(std::span(full).first(header - 1)), 0u);
    EXPECT_EQ(sim::JpegHeaderLength(std::span(full).subspan(1)), 0u);
    EXPECT_EQ(sim::JpegHeaderLength({}), 0u);
}

TEST(CameraJpeg, QualityOutsideTheRangeIsRefused) {
    const sim::Picture picture = sim::RenderTestScene(16, 16);
    // 0 and 32 sit just outside the range 1 to 31 that the other tests use.
    EXPECT_THROW(sim::EncodeCameraJpeg(picture, 0, true), std::invalid_argument);
    EXPECT_THROW(sim::EncodeCameraJpeg(picture, 32, true), std::invalid_argument);
}

}  // namespace
}  // namespace simtest
