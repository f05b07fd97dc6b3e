// orcactl stream's scene options and the loops' line, below the process boundary.
#include <gtest/gtest.h>

#include "tools/orcactl/stream_command.h"

namespace {

using orcactl::ParseStreamOptions;
using sim::Illuminant;

// Options before the first --change-at set the initial scene, and each later scene option joins
// the change of the latest --change-at. So the second --scene-light 0x14 becomes change 40 with 20
// percent and leaves the initial 50 alone. --loops is a plain flag wherever it stands.
TEST(SceneOptionsTest, ValuesBeforeChangeAtSetTheSceneAndTheOnesAfterItChangeIt) {
    std::string error;
    const auto options =
        ParseStreamOptions({"--scene-light", "50", "--frames", "80", "--illuminant", "fluorescent",
                            "--change-at", "40", "--scene-light", "0x14", "--loops", "--change-at",
                            "60", "--illuminant", "tungsten", "--scene-light", "300", "--fast"},
                           &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->frames, 80u);
    EXPECT_TRUE(options->fast);
    EXPECT_TRUE(options->scene.loops);
    EXPECT_EQ(options->scene.initial.percent, 50u);
    EXPECT_EQ(options->scene.initial.illuminant, Illuminant::Fluorescent);
    ASSERT_EQ(options->scene.changes.size(), 2u);
    EXPECT_EQ(options->scene.changes[0].first, 40u);
    EXPECT_EQ(options->scene.changes[0].second.percent, 20u);
    // A change sets only what follows its --change-at, so change 40 has a light but no illuminant.
    EXPECT_FALSE(options->scene.changes[0].second.illuminant);
    EXPECT_EQ(options->scene.changes[1].first, 60u);
    EXPECT_EQ(options->scene.changes[1].second.percent, 300u);
    EXPECT_EQ(options->scene.changes[1].second.illuminant, Illuminant::Tungsten);
}

TEST(SceneOptionsTest, WithoutSceneOptionsNothingChangesAndNoLoopsArePrinted) {
    std::string error;
    const auto options = ParseStreamOptions({"--frames", "3"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_FALSE(options->scene.loops);
    // percent and illuminant are optionals, empty when not given.
    EXPECT_FALSE(options->scene.initial.percent);
    EXPECT_FALSE(options->scene.initial.illuminant);
    EXPECT_TRUE(options->scene.changes.empty());
}

// Light must be 1 to 10,000 percent, and illuminant names must be lower case. Each --change-at
// must be followed by a scene option before the next --change-at or the end, and --frames does not
// count as one.
TEST(SceneOptionsTest, BadSceneOperandsAreUsageErrorsThatNameTheProblem) {
    struct Case {
        std::vector<std::string> operands;
        std::string named;  // a part of the error
    };
    const std::vector<Case> cases = {
        {{"--scene-light", "0"}, "'0'"},
        {{"--scene-light", "-5"}, "'-5'"},
        {{"--scene-light", "10001"}, "'10001'"},
        {{"--scene-light", "bright"}, "'bright'"},
        {{"--scene-light"}, "--scene-light needs a value"},
        {{"--illuminant", "sodium"}, "'sodium'"},
        {{"--illuminant", "Daylight"}, "'Daylight'"},
        {{"--illuminant"}, "--illuminant needs a value"},
        {{"--scene"}, "--scene needs a value"},
        {{"--scene", ""}, "--scene needs a picture file"},
        {{"--change-at"}, "--change-at needs a value"},
        {{"--change-at", "x"}, "'x'"},
        {{"--change-at", "40"}, "--change-at 40 needs the new"},
        {{"--change-at", "40", "--frames", "80"}, "--change-at 40 needs the new"},
        {{"--change-at", "40", "--change-at", "50", "--scene-light", "20"},
         "--change-at 40 needs the new"},
        {{"--change-at", "40", "--scene-light", "20", "--change-at", "50"},
         "--change-at 50 needs the new"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseStreamOptions(c.operands, &error)) << c.operands.front();
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

// sequence is not printed: the frame number comes from the first argument, and the gains print in
// index order 0, 1, 2.
TEST(SceneOptionsTest, LoopLineHasTheFixedForm) {
    LoopReport report{};
    report.sequence = 99;
    report.exposureIndex = 7;
    report.gain = 170;
    report.brightness = 131;
    report.whiteBalanceMode = 2;
    report.gains[0] = 40;
    report.gains[1] = 32;
    report.gains[2] = 25;
    EXPECT_EQ(orcactl::FormatLoopLine(12, report),
              "frame 12: exposure 7 gain 170 brightness 131 wb 2 gains 40 32 25");
    // A zeroed report still prints every field.
    EXPECT_EQ(orcactl::FormatLoopLine(0, LoopReport{}),
              "frame 0: exposure 0 gain 0 brightness 0 wb 0 gains 0 0 0");
}

TEST(SceneOptionsTest, AppliedOptionsScheduleTheirChangesOnTheCamera) {
    std::string error;
    const auto options = ParseStreamOptions({"--scene-light", "70", "--illuminant", "tungsten",
                                             "--change-at", "5", "--illuminant", "daylight"},
                                            &error);
    ASSERT_TRUE(options) << error;
    // A stream whose frame settings come from a callback that returns defaults.
    sim::VideoStream stream([] { return sim::FrameSettings{}; });
    EXPECT_TRUE(orcactl::ApplySceneOptions(stream, options->scene, &error)) << error;
    // The current light is the initial 70 percent tungsten; the daylight change scheduled for
    // frame 5 is not yet in effect.
    EXPECT_EQ(stream.CurrentSceneLight(), (sim::SceneLight{70, Illuminant::Tungsten}));
}

TEST(SceneOptionsTest, AScenePictureThatCannotBeReadFailsWithItsNameAndLeavesTheLightAlone) {
    std::string error;
    const auto options =
        ParseStreamOptions({"--scene", "/nonexistent/grey.ppm", "--scene-light", "70"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->scene.picture, "/nonexistent/grey.ppm");
    sim::VideoStream stream([] { return sim::FrameSettings{}; });
    // The picture fails before any light is applied, so the stream stays at its 100 percent rather
    // than the 70 asked for.
    EXPECT_FALSE(orcactl::ApplySceneOptions(stream, options->scene, &error));
    EXPECT_NE(error.find("cannot use '/nonexistent/grey.ppm' as the scene"), std::string::npos)
        << error;
    EXPECT_EQ(stream.CurrentSceneLight().percent, 100u);
}

}  // namespace
