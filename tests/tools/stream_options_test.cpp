#include <gtest/gtest.h>

#include "tools/orcactl/stream_command.h"

namespace {

using orcactl::ParseStreamOptions;

TEST(StreamOptionsTest, DefaultsAndEveryOption) {
    std::string error;
    const auto defaults = ParseStreamOptions({}, &error);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->width, 640);
    EXPECT_EQ(defaults->height, 480);
    EXPECT_FALSE(defaults->mjpg);
    EXPECT_FALSE(defaults->buttonAt);

    const auto all = ParseStreamOptions({"--format", "352x288:mjpg", "--frames", "0x10", "--still",
                                         "--fast", "--out", "pictures", "--button-at", "3"},
                                        &error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->width, 352);
    EXPECT_EQ(all->height, 288);
    EXPECT_TRUE(all->mjpg);
    EXPECT_EQ(all->frames, 16u);
    EXPECT_TRUE(all->still);
    EXPECT_TRUE(all->fast);
    EXPECT_EQ(all->out, "pictures");
    EXPECT_EQ(all->buttonAt, 3u);

    const auto rgb = ParseStreamOptions({"--format", "800x600:rgb24"}, &error);
    ASSERT_TRUE(rgb);
    EXPECT_FALSE(rgb->mjpg);
    EXPECT_EQ(rgb->width, 800);
}

TEST(StreamOptionsTest, BadOperandsAreNamedInTheError) {
    const std::vector<std::vector<std::string>> cases = {
        {"--format", "640"},
        {"--format", "640x"},
        {"--format", "x480"},
        {"--format", "0x0"},
        {"--format", "640x480:yuv"},
        {"--frames", "1000001"},
        {"--frames", "ten"},
        {"--frames"},
        {"--out", ""},
        {"--out", "clip.mjpeg"},  // RGB24 frames are not JPEG pictures
        {"--button-at", "-1"},
        {"--button-at", "30"},  // the default --frames
        {"--frames", "5", "--button-at", "5"},
        {"--loud"},
    };
    for (const auto& operands : cases) {
        std::string error;
        EXPECT_FALSE(ParseStreamOptions(operands, &error)) << operands.front();
        EXPECT_NE(error.find(operands.size() > 1 && !operands[1].empty() && operands[0] != "--out"
                                 ? operands[1]
                                 : operands[0]),
                  std::string::npos)
            << error;
    }
}

// --frames 0 streams until a signal stops it: any later frame is within the stream.
TEST(StreamOptionsTest, FramesZeroStreamsUntilStoppedAndBoundsNothingElse) {
    std::string error;
    const auto endless = ParseStreamOptions(
        {"--frames", "0", "--button-at", "5000", "--unplug-at", "900", "--out", "clip.avi"}, &error);
    ASSERT_TRUE(endless) << error;
    EXPECT_EQ(endless->frames, 0u);
    EXPECT_EQ(endless->buttonAt, 5000u);
    EXPECT_EQ(endless->faults.unplugAt, 900u);

    EXPECT_FALSE(ParseStreamOptions({"--frames", "0", "--power-cycle-at", "0"}, &error));
    EXPECT_NE(error.find("--power-cycle-at takes a frame from 1 to 1,000,000, not 0"),
              std::string::npos)
        << error;
}

}  // namespace
