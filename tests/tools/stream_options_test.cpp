/*
 * Checks ParseStreamOptions, the operand parser of orcactl stream, at the level of the returned
 * options and error text. It covers the defaults, every option's effect, and the exact wording of
 * range errors, with overlong input cut to 40 characters. It also covers the order of --set
 * settings and how --frames 0 lifts the frame bounds. Numbers may be written in hex, so 0x10 gives
 * 16 frames. Each failing case checks that parsing returns nothing and that the error names the
 * operand or matches the full expected message.
 */
#include <gtest/gtest.h>

#include "tools/orcactl/stream_command.h"

namespace {

using orcactl::ParseStreamOptions;

// With no operands the picture is 640x480 RGB24 and no button press is set.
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

    // An explicit :rgb24 suffix gives the same result as no suffix.
    const auto rgb = ParseStreamOptions({"--format", "800x600:rgb24"}, &error);
    ASSERT_TRUE(rgb);
    EXPECT_FALSE(rgb->mjpg);
    EXPECT_EQ(rgb->width, 800);
}

TEST(StreamOptionsTest, BadOperandsAreNamedInTheError) {
    // --button-at must lie below --frames: 30 is refused under the default frame count, and 5 is
    // refused under --frames 5.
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
        {"--set", "Brightness"},
        {"--set"},
    };
    for (const auto& operands : cases) {
        std::string error;
        EXPECT_FALSE(ParseStreamOptions(operands, &error)) << operands.front();
        // The text that must appear in the error is the value after the option. The option itself
        // is used instead when it has no value, has an empty one, or is --out. So {"--frames",
        // "ten"} must name 'ten' and {"--out", "clip.mjpeg"} must name --out.
        EXPECT_NE(error.find(operands.size() > 1 && !operands[1].empty() && operands[0] != "--out"
                                 ? operands[1]
                                 : operands[0]),
                  std::string::npos)
            << error;
    }
}

// Every numeric option names both of its bounds, and whatever the user typed is shown cut short.
TEST(StreamOptionsTest, RangeErrorsGiveBothBoundsAndCutTheInput) {
    // Quoted input is cut to its first 40 characters plus "...". For an unknown option, the quoted
    // "--" plus 38 characters makes the same 40.
    const std::string overlong(300, '9');
    const std::string shown = "'" + overlong.substr(0, 40) + "...'";
    const struct {
        std::vector<std::string> operands;
        std::string error;
    } cases[] = {
        {{"--frames", "1000001"},
         "--frames takes a number of frames from 0 to 1,000,000 (0: until interrupted), not "
         "'1000001'"},
        {{"--frames", overlong},
         "--frames takes a number of frames from 0 to 1,000,000 (0: until interrupted), not " +
             shown},
        {{"--button-at", "x"}, "--button-at takes a camera frame from 0 to 999,999, not 'x'"},
        {{"--format", "5000x480"},
         "--format takes WxH[:rgb24|:mjpg], W and H from 1 to 4,096, for example 640x480 or "
         "352x288:mjpg, not '5000x480'"},
        {{"--format", overlong + ":yuv"}, "--format takes WxH[:rgb24|:mjpg], not " + shown},
        {{"--scene-light", "0"},
         "--scene-light takes a percentage from 1 to 10,000 (100 = nominal), not '0'"},
        {{"--illuminant", overlong},
         "--illuminant takes daylight, tungsten or fluorescent, not " + shown},
        {{"--change-at", "-1"}, "--change-at takes a camera frame from 0 to 1,000,000, not '-1'"},
        {{"--unplug-at", overlong}, "--unplug-at takes a frame from 1 to 999,999, not " + shown},
        {{"--power-cycle-at", "x"}, "--power-cycle-at takes a frame from 1 to 999,999, not 'x'"},
        {{"--fault", "0:packet"},
         "--fault takes EVERY:KIND, EVERY frames from 1 to 1,000,000 and KIND packet, transfer or "
         "control, not '0:packet'"},
        {{"--" + overlong},
         "unknown stream option '--" + overlong.substr(0, 38) + "...' (see orcactl --help)"},
        {{"--set", overlong}, "--set takes NAME=VALUE (for example Brightness=3), not " + shown},
        {{"--set", "shine=" + overlong},
         "--set: unknown setting 'shine' (one of Mirror, Flip, Backlight, Monitor, Brightness, "
         "Contrast, Gamma, Saturation, Sharpness, WhiteBalance, Rgain, Ggain, Bgain, Flicker, "
         "OpMode, Effect, Led, Bulb)"},
        {{"--set", "gamma=" + overlong},
         "--set Gamma takes a number from 0 to 4,294,967,295, not " + shown},
    };
    // Unlike the substring checks above, the whole message must match.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseStreamOptions(c.operands, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

// Settings keep the order they were given, and duplicates are kept rather than merged. The index
// is the setting's position in the list of the unknown-setting message, so Mirror is 0 and
// Brightness is 4.
TEST(StreamOptionsTest, SettingsForTheCaptureInTheOrderGivenAndAnyCase) {
    std::string error;
    const auto options = ParseStreamOptions(
        {"--set", "brightness=3", "--frames", "4", "--set", "MIRROR=0x1", "--set", "Brightness=5"},
        &error);
    ASSERT_TRUE(options) << error;
    ASSERT_EQ(options->settings.size(), 3u);
    EXPECT_EQ(options->settings[0].index, 4u);  // Brightness
    EXPECT_EQ(options->settings[0].value, 3u);
    EXPECT_EQ(options->settings[1].index, 0u);  // Mirror
    EXPECT_EQ(options->settings[1].value, 1u);
    EXPECT_EQ(options->settings[2].value, 5u);
    EXPECT_TRUE(ParseStreamOptions({}, &error)->settings.empty());
}

// --frames 0 streams until a signal stops it: any later frame is within the stream.
TEST(StreamOptionsTest, FramesZeroStreamsUntilStoppedAndBoundsNothingElse) {
    // With --frames 0, no frame count bounds --button-at or --unplug-at, but --power-cycle-at
    // still needs at least 1.
    std::string error;
    const auto endless = ParseStreamOptions(
        {"--frames", "0", "--button-at", "5000", "--unplug-at", "900", "--out", "clip.avi"},
        &error);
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
