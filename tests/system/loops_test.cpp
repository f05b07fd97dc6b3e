// The picture settles by itself: auto exposure brings the frame brightness into the sensor's
// target window from a dark and from a bright scene and follows a change of light. Checked as a
// user sees it, through orcactl stream --loops on the simulated camera, whose picture follows the
// exposure and the gain. The loops measure the same at every size, so the small format keeps the
// sanitizer builds quick.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// Illuminant classes for the driver's white balance, as a tuning would install them: red and
// blue gain ranges (in 32nds) that balance grey under daylight (class 2), tungsten (class 1)
// and fluorescent light (class 3).
void InstallIlluminantClasses() {
    const std::int32_t classes[4][14] = {
        {0, 0, 0, 0, 0},
        {18, 25, 54, 75, 30},
        {27, 37, 27, 37, 30},
        {38, 48, 31, 42, 30},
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
        "stream --fast --format 160x120 --frames 400 --loops --change-at 300 --scene-light 30");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<LoopLine> lines = LoopLines(run.out);
    ASSERT_EQ(lines.size(), 400u);
    // The change comes at camera frame 300. In fast mode the camera sends frames while no read
    // waits, so the delivered frame that shows it depends on the machine: find it. Before it
    // the loop has settled: ten frames in a row inside the window. (An idle machine shows the
    // change at about delivered frame 280 and settles by 30; a loaded one, whose camera ran four
    // times ahead of the reads, showed a change at 150 before the loop had settled.)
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

// A grey card lit from one side (a ramp of greys across the picture) with a red and a blue patch:
// what a white balance is tuned on. A binary PPM of 320 x 240.
std::filesystem::path WriteGreyCard(const std::filesystem::path& folder) {
    constexpr int kWidth = 320, kHeight = 240;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const auto grey = static_cast<std::uint8_t>(60 + 150 * x / kWidth);
            std::uint8_t pixel[3] = {grey, grey, grey};
            if (y >= 30 && y < 90 && x >= 40 && x < 100) {
                pixel[0] = 170, pixel[1] = 60, pixel[2] = 50;  // red patch
            } else if (y >= 150 && y < 210 && x >= 220 && x < 280) {
                pixel[0] = 40, pixel[1] = 70, pixel[2] = 160;  // blue patch
            }
            rgb.insert(rgb.end(), pixel, pixel + 3);
        }
    }
    const std::filesystem::path path = folder / "grey-card.ppm";
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    file.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return path;
}

// Every tenth line's gains, for the message of a failure.
std::string GainsTrace(const std::vector<LoopLine>& lines) {
    std::string trace;
    for (size_t i = 0; i < lines.size(); i += 10) {
        trace += " " + std::to_string(lines[i].frame) + ":" + std::to_string(lines[i].gains[0]) +
                 "/" + std::to_string(lines[i].gains[2]);
    }
    return trace;
}

// The simulated illuminants tint grey: tungsten red x 1.5 and blue x 0.5 of green, fluorescent
// x 0.75 and x 0.88. The gains (in 32nds) that make grey grey again are 32 / tint.
struct IlluminantCase {
    const char* name;
    double red, blue;
};
constexpr IlluminantCase kDaylight{"daylight", 32.0, 32.0};
constexpr IlluminantCase kTungsten{"tungsten", 32.0 / 1.5, 32.0 / 0.5};
constexpr IlluminantCase kFluorescent{"fluorescent", 32.0 / 0.75, 32.0 / 0.88};

// Within 2 32nds of red and 8% of blue: the gains are whole 32nds, and the estimate averages the
// blocks of the class it votes for, patches included.
bool Balances(const LoopLine& line, const IlluminantCase& light) {
    return line.mode == 2 && std::abs(line.gains[0] - light.red) <= 2.0 && line.gains[1] == 32 &&
           std::abs(line.gains[2] - light.blue) <= light.blue * 0.08;
}

// Every line from `from` on balances `light`.
void ExpectBalancedFrom(const std::vector<LoopLine>& lines, size_t from,
                        const IlluminantCase& light, const std::string& what) {
    ASSERT_LT(from, lines.size()) << what;
    for (size_t i = from; i < lines.size(); ++i) {
        if (!Balances(lines[i], light)) {
            ADD_FAILURE() << what << ": frame " << lines[i].frame << " has wb " << lines[i].mode
                          << " gains " << lines[i].gains[0] << " " << lines[i].gains[1] << " "
                          << lines[i].gains[2] << " for " << light.name
                          << "; red/blue every tenth frame:" << GainsTrace(lines);
            return;
        }
    }
}

TEST_F(LoopsTest, DriverWhiteBalanceFindsEachIlluminantsGainsAndFollowsAChange) {
    ASSERT_EQ(Orcactl("install").exitCode, 0);
    InstallIlluminantClasses();
    const std::string scene = " --scene '" + WriteGreyCard(root_.Path()).string() + "'";
    for (const IlluminantCase& light : {kDaylight, kTungsten, kFluorescent}) {
        const Outcome run = Orcactl("stream --fast --format 160x120 --frames 200 --loops" + scene +
                                    " --illuminant " + light.name);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<LoopLine> lines = LoopLines(run.out);
        ASSERT_EQ(lines.size(), 200u);
        // From the unit gains the capture starts with to the illuminant's within 160 frames, and
        // there they stay.
        EXPECT_EQ(lines.front().gains[0], 32u) << light.name;
        EXPECT_EQ(lines.front().gains[2], 32u) << light.name;
        ExpectBalancedFrom(lines, 160, light, light.name);
    }

    // Daylight, then tungsten from the camera's frame 120 (where that falls among the delivered
    // frames depends on how many frames fast mode skips): the gains leave daylight's and settle
    // on tungsten's.
    const Outcome run = Orcactl("stream --fast --format 160x120 --frames 300 --loops" + scene +
                                " --change-at 120 --illuminant tungsten");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<LoopLine> lines = LoopLines(run.out);
    ASSERT_EQ(lines.size(), 300u);
    size_t change = 0;
    while (change < lines.size() && lines[change].gains[0] + 2 >= 32) {
        ++change;
    }
    ASSERT_LT(change, lines.size()) << "the gains never left daylight's:" << GainsTrace(lines);
    ASSERT_GT(change, 20u) << "the gains left daylight's before the light changed:"
                           << GainsTrace(lines);
    EXPECT_TRUE(Balances(lines[change - 1], kDaylight)) << GainsTrace(lines);
    // Settled on tungsten's within 160 frames of the change.
    ExpectBalancedFrom(lines, change + 160, kTungsten, "after the change");
}

// The mean red, green and blue of a rectangle of a 24-bit bottom-up bitmap (x and y from the
// top left, ends excluded).
std::array<double, 3> BitmapRegionMean(const std::filesystem::path& path, int left, int top,
                                       int right, int bottom) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
    std::array<double, 3> mean{};
    if (bytes.size() < 54) {
        ADD_FAILURE() << path << " is no bitmap";
        return mean;
    }
    const auto i32 = [&bytes](std::size_t at) {
        return static_cast<int>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                (bytes[at + 3] << 24));
    };
    const int width = i32(18);
    const int height = i32(22);
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    if (bytes.size() < 54 + stride * height || right > width || bottom > height) {
        ADD_FAILURE() << path << " is too small";
        return mean;
    }
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* row = bytes.data() + 54 + stride * (height - 1 - y);
        for (int x = left; x < right; ++x) {
            mean[0] += row[x * 3 + 2];
            mean[1] += row[x * 3 + 1];
            mean[2] += row[x * 3];
        }
    }
    for (double& channel : mean) {
        channel /= static_cast<double>((right - left) * (bottom - top));
    }
    return mean;
}

TEST_F(LoopsTest, TheBridgesOwnBalanceMakesGreyGreyUnderTungsten) {
    // The built-in configuration has no illuminant classes: the driver leaves white balance to
    // the bridge (wb 1). Grey, where no channel clips, comes out grey at the end of the stream,
    // the same in every run: on the built-in scene's grey ramp and on the grey card between its
    // patches.
    MakeRoot();  // the grey card's file goes into the root
    struct Scene {
        const char* name;
        std::string option;
        int left, top, right, bottom;  // grey without clipping, in the 160 x 120 picture
    };
    const Scene scenes[] = {
        {"built-in scene", "", 40, 62, 100, 73},
        {"grey card", " --scene '" + WriteGreyCard(root_.Path()).string() + "'", 10, 50, 90, 70},
    };
    for (const Scene& scene : scenes) {
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(::testing::Message() << scene.name << ", run " << run);
            const std::filesystem::path out =
                root_.Path() / (std::string("tungsten-") + std::to_string(run));
            std::filesystem::remove_all(out);
            const Outcome stream = Orcactl(
                "stream --fast --format 160x120 --frames 150 --loops --illuminant tungsten" +
                scene.option + " --out '" + out.string() + "'");
            ASSERT_EQ(stream.exitCode, 0) << stream.err;
            const std::vector<LoopLine> lines = LoopLines(stream.out);
            ASSERT_EQ(lines.size(), 150u);
            EXPECT_EQ(lines.back().mode, 1u);
            const std::array<double, 3> grey = BitmapRegionMean(
                out / "frame-00149.bmp", scene.left, scene.top, scene.right, scene.bottom);
            ASSERT_GT(grey[1], 20.0);
            EXPECT_NEAR(grey[0] / grey[1], 1.0, 0.08) << "red/green";
            EXPECT_NEAR(grey[2] / grey[1], 1.0, 0.08) << "blue/green";
        }
    }
}

}  // namespace
