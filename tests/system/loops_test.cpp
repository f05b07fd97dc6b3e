// The picture settles by itself: auto exposure brings the frame brightness into the sensor's
// target window from a dark and from a bright scene and follows a change of light. Checked as a
// user sees it, through orcactl stream --loops on the simulated camera, whose picture follows the
// exposure and the gain. The loops measure the same at every size, so the small format keeps the
// sanitizer builds quick.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "orcactl_fixture.h"

namespace {

// The built-in configuration of the simulated camera's default sensor (OV7670) aims the
// brightness at 96 to 112.
constexpr unsigned kLow = 96;
constexpr unsigned kHigh = 112;

struct LoopLine {
    unsigned frame;
    unsigned exposure, gain, brightness, mode;
    unsigned gains[3];
};

std::vector<LoopLine> LoopLines(const std::string& out) {
    std::vector<LoopLine> lines;
    std::istringstream text(out);
    std::string line;
    while (std::getline(text, line)) {
        LoopLine l{};
        if (std::sscanf(line.c_str(),
                        "frame %u: exposure %u gain %u brightness %u wb %u gains %u %u %u",
                        &l.frame, &l.exposure, &l.gain, &l.brightness, &l.mode, &l.gains[0],
                        &l.gains[1], &l.gains[2]) == 8) {
            lines.push_back(l);
        }
    }
    return lines;
}

// The first delivered frame from which on every frame's brightness is inside the window, or the
// number of lines when the stream ends outside it.
size_t SettledFrom(const std::vector<LoopLine>& lines, size_t from = 0) {
    size_t settled = lines.size();
    for (size_t i = lines.size(); i-- > from;) {
        if (lines[i].brightness < kLow || lines[i].brightness > kHigh) {
            break;
        }
        settled = i;
    }
    return settled;
}

class LoopsTest : public OrcactlTest {};

TEST_F(LoopsTest, ExposureSettlesIntoTheWindowFromADarkAndFromABrightScene) {
    struct Case {
        unsigned light;
        bool exposureRises;
    };
    for (const Case c : {Case{25, true}, Case{250, false}}) {
        const Outcome run =
            Orcactl("stream --fast --format 160x120 --frames 160 --loops --scene-light " +
                    std::to_string(c.light));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<LoopLine> lines = LoopLines(run.out);
        ASSERT_EQ(lines.size(), 160u);
        EXPECT_TRUE(lines.front().brightness < kLow || lines.front().brightness > kHigh)
            << "light " << c.light << " starts inside the window: " << lines.front().brightness;
        const size_t settled = SettledFrom(lines);
        EXPECT_LE(settled, 100u) << "light " << c.light << " never settled; last brightness "
                                 << lines.back().brightness;
        const LoopLine& last = lines.back();
        const std::uint64_t start =
            static_cast<std::uint64_t>(lines.front().exposure) * 1000 + lines.front().gain;
        const std::uint64_t end = static_cast<std::uint64_t>(last.exposure) * 1000 + last.gain;
        EXPECT_EQ(end > start, c.exposureRises) << "light " << c.light;
    }
}

TEST_F(LoopsTest, ExposureFollowsTheSceneWhenTheLightChanges) {
    const Outcome run = Orcactl(
        "stream --fast --format 160x120 --frames 260 --loops --change-at 150 --scene-light 30");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<LoopLine> lines = LoopLines(run.out);
    ASSERT_EQ(lines.size(), 260u);
    // The change comes at camera frame 150. In fast mode the camera sends frames while no read
    // waits, so the delivered frame that shows it depends on the machine: find it. Before it
    // the loop has settled: ten frames in a row inside the window.
    size_t calm = 0;
    for (size_t inARow = 0; calm < lines.size() && inARow < 10; ++calm) {
        const bool inside = lines[calm].brightness >= kLow && lines[calm].brightness <= kHigh;
        inARow = inside ? inARow + 1 : 0;
    }
    ASSERT_LT(calm, lines.size()) << "never settled under nominal light";
    size_t dark = calm;
    while (dark < lines.size() && lines[dark].brightness >= kLow) {
        EXPECT_LE(lines[dark].brightness, kHigh) << "frame " << dark;
        ++dark;
    }
    ASSERT_LT(dark, lines.size()) << "the change of light never showed";
    const size_t settled = SettledFrom(lines, dark);
    EXPECT_LE(settled, dark + 100)
        << "never settled after the change; last brightness " << lines.back().brightness;
    EXPECT_GT(lines.back().exposure * 1000 + lines.back().gain,
              lines[dark].exposure * 1000 + lines[dark].gain);
}

}  // namespace
