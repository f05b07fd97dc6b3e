// The picture settles by itself: auto exposure brings the frame brightness into the sensor's
// target window from a dark and from a bright scene and follows a change of light, and the
// driver's white balance makes a tinted scene grey again. Checked as a user sees it, through
// orcactl stream --loops on the simulated camera, whose picture follows the exposure, the gain,
// the illuminant and the bridge gains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "orcactl_fixture.h"
#include "platform/registry/winreg.h"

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
    for (const Case c : {Case{25, true}, Case{300, false}}) {
        const Outcome run =
            Orcactl("stream --fast --frames 160 --loops --scene-light " + std::to_string(c.light));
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
    const Outcome run =
        Orcactl("stream --fast --frames 260 --loops --change-at 120 --scene-light 30");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<LoopLine> lines = LoopLines(run.out);
    ASSERT_EQ(lines.size(), 260u);
    // Settled under nominal light before the change (the change comes at camera frame 120, a few
    // frames before delivered frame 120, since the driver drops its first frames).
    size_t dark = 0;
    for (size_t i = 60; i < lines.size(); ++i) {
        if (lines[i].brightness < kLow) {
            dark = i;
            break;
        }
    }
    ASSERT_NE(dark, 0u) << "the change of light never showed";
    for (size_t i = 60; i < dark; ++i) {
        EXPECT_GE(lines[i].brightness, kLow) << "frame " << i;
        EXPECT_LE(lines[i].brightness, kHigh) << "frame " << i;
    }
    const size_t settled = SettledFrom(lines, dark);
    EXPECT_LE(settled, dark + 100)
        << "never settled after the change; last brightness " << lines.back().brightness;
}

// Four illuminant classes that cover the simulated camera's light sources: class 2 daylight (grey
// balances with gains near 32), class 1 tungsten (red 1.5 and blue 0.5 of green: red gain about
// 21, blue about 64), class 3 fluorescent (red 0.75 and blue 0.88 of green: red gain about 43,
// blue about 36); class 0 takes nothing. A tolerance of 100 % lets the locus test pass inside
// the ranges.
void InstallIlluminantClasses() {
    const std::int32_t classes[4][14] = {
        {0, 0, 0, 0, 0},
        {15, 28, 48, 80, 100},
        {26, 38, 26, 40, 100},
        {39, 52, 30, 44, 100},
    };
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE,
                         "SYSTEM\\CurrentControlSet\\Control\\Class\\"
                         "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\\DefaultConfig\\OV7670",
                         &key),
              ERROR_SUCCESS);
    for (int n = 0; n < 4; ++n) {
        const std::string name = "KVNTTemp" + std::to_string(n);
        ASSERT_EQ(RegSetValueEx(key, name.c_str(), 0, REG_BINARY,
                                reinterpret_cast<const BYTE*>(classes[n]), sizeof(classes[n])),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

// Mean red and blue of a 24-bit bitmap against its green.
void ColourBalance(const std::filesystem::path& path, double* redToGreen, double* blueToGreen) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
    ASSERT_GT(bytes.size(), 54u) << path;
    double sum[3] = {};
    for (size_t i = 54; i + 2 < bytes.size(); i += 3) {
        sum[0] += bytes[i];  // blue
        sum[1] += bytes[i + 1];
        sum[2] += bytes[i + 2];
    }
    *redToGreen = sum[2] / sum[1];
    *blueToGreen = sum[0] / sum[1];
}

TEST_F(LoopsTest, DriverWhiteBalanceMakesTintedScenesGreyUnderTwoIlluminants) {
    ASSERT_EQ(Orcactl("install").exitCode, 0);
    InstallIlluminantClasses();
    // What grey looks like in daylight, where no gain is needed.
    const auto out = root_.Path() / "frames";
    Outcome run = Orcactl("stream --fast --frames 40 --out '" + (out / "daylight").string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    double dayRed = 0, dayBlue = 0;
    ColourBalance(out / "daylight" / "frame-00039.bmp", &dayRed, &dayBlue);

    struct Case {
        const char* illuminant;
        unsigned red, blue;  // the gains that balance it, about
    };
    for (const Case c : {Case{"tungsten", 21, 64}, Case{"fluorescent", 43, 36}}) {
        const auto dir = out / c.illuminant;
        run = Orcactl("stream --fast --frames 200 --loops --illuminant " +
                      std::string(c.illuminant) + " --out '" + dir.string() + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<LoopLine> lines = LoopLines(run.out);
        ASSERT_EQ(lines.size(), 200u);
        EXPECT_EQ(lines.back().mode, 2u) << c.illuminant;
        double firstRed = 0, firstBlue = 0, lastRed = 0, lastBlue = 0;
        ColourBalance(dir / "frame-00000.bmp", &firstRed, &firstBlue);
        ColourBalance(dir / "frame-00199.bmp", &lastRed, &lastBlue);
        // Tinted at first, grey at the end: within a tenth of daylight's balance (the gains
        // are whole 32nds and the estimate comes from a scene of many colours).
        EXPECT_GT(std::abs(firstRed - dayRed) + std::abs(firstBlue - dayBlue), 0.2) << c.illuminant;
        EXPECT_NEAR(lastRed, dayRed, 0.1) << c.illuminant;
        EXPECT_NEAR(lastBlue, dayBlue, 0.1) << c.illuminant;
        EXPECT_NEAR(lines.back().gains[0], c.red, 4u) << c.illuminant;
        EXPECT_NEAR(lines.back().gains[2], c.blue, 6u) << c.illuminant;
    }

    // Daylight first, then tungsten from the camera's frame 60: the gains leave grey's and settle
    // on tungsten's.
    run = Orcactl("stream --fast --frames 240 --loops --change-at 60 --illuminant tungsten");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<LoopLine> lines = LoopLines(run.out);
    ASSERT_EQ(lines.size(), 240u);
    // Delivered frames lag the camera's (the driver drops some), so the change shows before
    // delivered frame 60.
    EXPECT_NEAR(lines[10].gains[0], 32u, 4u);
    EXPECT_NEAR(lines[10].gains[2], 32u, 4u);
    EXPECT_LT(lines.back().gains[0], 27u);
    EXPECT_GT(lines.back().gains[2], 52u);
}

}  // namespace
