/*
 * Tests the simulator's picture helpers: the generated test scene (repeatability, bar colours,
 * grey ramp, size), nearest-pixel resizing, and binary pixmap loading, including refusal of
 * malformed files with an error text. The pixmap tests write into a temporary folder that the
 * fixture removes after each test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "sim/picture.h"
#include "tests/support/temp_root.h"

namespace simtest {
namespace {

// Copies the three bytes at Pixel(x, y) into one array, so a whole colour is compared in a single
// expectation.
std::array<std::uint8_t, 3> At(const sim::Picture& picture, int x, int y) {
    const std::uint8_t* pixel = picture.Pixel(x, y);
    return {pixel[0], pixel[1], pixel[2]};
}

TEST(TestScene, IsDeterministicColouredAndMoves) {
    const sim::Picture a = sim::RenderTestScene(640, 480, 7);
    const sim::Picture b = sim::RenderTestScene(640, 480, 7);
    const sim::Picture later = sim::RenderTestScene(640, 480, 8);
    ASSERT_EQ(a.rgb.size(), 640u * 480u * 3u);
    EXPECT_EQ(a.rgb, b.rgb);
    // The same arguments must render identical bytes, while changing only the last argument must
    // change them.
    EXPECT_NE(a.rgb, later.rgb);
    // Eight bars along the bottom of the bar area: white, yellow, cyan, green, magenta, red,
    // blue, black.
    const std::array<std::array<std::uint8_t, 3>, 8> bars = {{{191, 191, 191},
                                                              {191, 191, 0},
                                                              {0, 191, 191},
                                                              {0, 191, 0},
                                                              {191, 0, 191},
                                                              {191, 0, 0},
                                                              {0, 0, 191},
                                                              {16, 16, 16}}};
    for (int bar = 0; bar < 8; ++bar) {
        // This samples the middle of each 80-pixel-wide bar; for example, bar 2 is read at x = 2 *
        // 80 + 40 = 200.
        EXPECT_EQ(At(a, bar * 80 + 40, 200), bars[static_cast<std::size_t>(bar)]) << bar;
    }
    // A grey ramp from black to white below the bars.
    EXPECT_EQ(At(a, 0, 260), (std::array<std::uint8_t, 3>{0, 0, 0}));
    // The ramp's two ends are checked at the first and last columns of the row.
    EXPECT_EQ(At(a, 639, 260), (std::array<std::uint8_t, 3>{255, 255, 255}));

    // A second, smaller size shows that the scene and its buffer follow the requested dimensions.
    const sim::Picture small = sim::RenderTestScene(176, 144, 0);
    EXPECT_EQ(small.width, 176);
    EXPECT_EQ(small.rgb.size(), 176u * 144u * 3u);
}

TEST(TestScene, ResizeTakesTheNearestPixel) {
    // The source is a 2 x 2 picture whose top row holds 1 and 2 and whose bottom row holds 3 and
    // 4, the same in every channel.
    sim::Picture source{2, 2, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}};
    // At 4 x 6, each source pixel covers 2 columns and 3 rows, so (1, 2) still reads 1, (2, 2)
    // crosses into 2, and (1, 3) crosses into 3.
    const sim::Picture big = sim::Resized(source, 4, 6);
    EXPECT_EQ(At(big, 0, 0)[0], 1);
    EXPECT_EQ(At(big, 1, 2)[0], 1);
    EXPECT_EQ(At(big, 2, 2)[0], 2);
    EXPECT_EQ(At(big, 1, 3)[0], 3);
    EXPECT_EQ(At(big, 3, 5)[0], 4);
}

class PixmapFile : public testing::Test {
  protected:
    std::string Write(const std::string& bytes) {
        const std::string path = (folder_ / "scene.ppm").string();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before LoadPpm opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Each test gets a fresh folder, and TearDown deletes it with everything written into it.
    std::filesystem::path folder_ = testing_support::MakeTempFolder("sim-ppm");
    void TearDown() override { std::filesystem::remove_all(folder_); }
};

TEST_F(PixmapFile, BinaryPixmapIsRead) {
    // The header includes a comment line, declares 2 x 1 pixels with maximum 255, and is followed
    // by exactly six raw bytes.
    const std::string path =
        Write(std::string("P6\n# a comment\n2 1\n255\n") + "\x10\x20\x30" + "\xF0\xE0\xD0");
    std::string error;
    const std::optional<sim::Picture> picture = sim::LoadPpm(path, &error);
    ASSERT_TRUE(picture.has_value()) << error;
    EXPECT_EQ(picture->width, 2);
    EXPECT_EQ(picture->height, 1);
    EXPECT_EQ(picture->rgb, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xF0, 0xE0, 0xD0}));
}

TEST_F(PixmapFile, BadFilesAreRefusedWithAReason) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case fails for a different reason: the text form P3, 2 bytes where a 2 x 2 picture
    // needs 12, a maximum above 255, a zero width, and a header that stops after its magic.
    for (const Case& bad : {Case{"text pixmap", "P3\n1 1\n255\n1 2 3\n"},
                            Case{"short pixels", std::string("P6\n2 2\n255\n") + "\x01\x02"},
                            Case{"16-bit", std::string("P6\n1 1\n65535\n") + "abcdef"},
                            Case{"zero width", "P6\n0 1\n255\n"}, Case{"no header", "P6\n"}}) {
        std::string error;
        EXPECT_FALSE(sim::LoadPpm(Write(bad.bytes), &error).has_value()) << bad.name;
        EXPECT_FALSE(error.empty()) << bad.name;
    }
    std::string error;
    // A missing file must also fail, and its error text must name the file.
    EXPECT_FALSE(sim::LoadPpm((folder_ / "missing.ppm").string(), &error).has_value());
    EXPECT_NE(error.find("missing.ppm"), std::string::npos);
}

}  // namespace
}  // namespace simtest
