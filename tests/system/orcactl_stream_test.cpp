// orcactl stream as a user runs it: every offered format streams, pictures land on disk in a form
// other programs open, and the snapshot button makes a still and counts in the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/system/orcactl_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class OrcactlStreamTest : public OrcactlTest {
  protected:
    std::filesystem::path Out(const std::string& name) { return root_.Path() / name; }
};

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

std::int32_t I32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
}

// A 24-bit bottom-up bitmap of the format's size whose pixels are not all one value.
void ExpectBitmap(const std::filesystem::path& path, int width, int height) {
    const Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), 54u + static_cast<std::size_t>(width) * height * 3) << path;
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(I32(file, 18), width) << path;
    EXPECT_EQ(I32(file, 22), height) << path;
    EXPECT_EQ(file[28], 24);
    const Bytes pixels(file.begin() + 54, file.end());
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), pixels.front()),
              static_cast<std::ptrdiff_t>(pixels.size()))
        << path << " is a blank picture";
}

// A JPEG stream from its start-of-image to its end-of-image marker, with a frame header of the
// format's size.
void ExpectJpeg(const std::filesystem::path& path, int width, int height) {
    const Bytes file = ReadFile(path);
    ASSERT_GE(file.size(), 4u) << path;
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file[file.size() - 1], 0xD9);
    const Bytes sof = {0xFF, 0xC0};
    const auto at = std::search(file.begin(), file.end(), sof.begin(), sof.end());
    ASSERT_NE(at, file.end()) << path;
    const std::size_t offset = static_cast<std::size_t>(at - file.begin());
    EXPECT_EQ((file[offset + 5] << 8) | file[offset + 6], height) << path;
    EXPECT_EQ((file[offset + 7] << 8) | file[offset + 8], width) << path;
}

struct Format {
    std::string options;  // camera options before the command
    int width;
    int height;
    bool mjpg;
};

std::string FormatArgument(const Format& format) {
    return std::to_string(format.width) + "x" + std::to_string(format.height) +
           (format.mjpg ? ":mjpg" : ":rgb24");
}

const Format kFormats[] = {
    {"", 640, 480, false},  {"", 320, 240, false},           {"", 160, 120, false},
    {"", 352, 288, false},  {"", 176, 144, false},           {"", 800, 600, false},
    {"", 1280, 960, false}, {"--sensor 11", 352, 288, true}, {"--sensor 11", 176, 144, true},
};

TEST_F(OrcactlStreamTest, EveryOfferedFormatStreamsInFastMode) {
    for (const Format& format : kFormats) {
        const std::string folder = "fast-" + FormatArgument(format);
        const Outcome run =
            Orcactl(format.options + " stream --fast --frames 2 --format " +
                    FormatArgument(format) + " --out '" + Out(folder).string() + "'");
        ASSERT_EQ(run.exitCode, 0) << FormatArgument(format) << ": " << run.out;
        EXPECT_EQ(run.out.rfind("2 frames of " + FormatArgument(format), 0), 0u) << run.out;
        for (const char* name : {"frame-00000", "frame-00001"}) {
            if (format.mjpg) {
                ExpectJpeg(Out(folder) / (std::string(name) + ".jpg"), format.width, format.height);
            } else {
                ExpectBitmap(Out(folder) / (std::string(name) + ".bmp"), format.width,
                             format.height);
            }
        }
        EXPECT_FALSE(std::filesystem::exists(Out(folder) / "frame-00002.bmp"));
    }
}

TEST_F(OrcactlStreamTest, RealTimeStreamsTooForBothKindsOfSensor) {
    for (const Format& format : {kFormats[0], kFormats[7]}) {
        const std::string folder = "real-" + FormatArgument(format);
        const Outcome run =
            Orcactl(format.options + " stream --frames 3 --format " + FormatArgument(format) +
                    " --out '" + Out(folder).string() + "'");
        ASSERT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Out(folder)),
                                std::filesystem::directory_iterator()),
                  3);
        // Stream time starts with the run, as the command's own clock does: the frames the driver
        // counts as due are those of the seconds the command shows (30 a second), not of the
        // second or more it spent finding the sensor before.
        std::smatch summary;
        ASSERT_TRUE(
            std::regex_search(run.out, summary, std::regex(R"(in ([0-9.]+) s .*, (\d+) dropped)")))
            << run.out;
        EXPECT_LE(std::stoi(summary[2]), std::stod(summary[1]) * 30 + 3) << run.out;
    }
}

// In real time and at a small size: the driver sees the button only in frames that arrive with a
// read waiting, and a camera in fast mode outruns the reads (most of its frames find none, and
// then the three frames the button is held may all pass unseen).
TEST_F(OrcactlStreamTest, ButtonPressMakesAStillAndCountsInTheRegistry) {
    const Outcome run =
        Orcactl("stream --format 320x240 --frames 30 --still --button-at 10 --out '" +
                Out("button").string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find(", 1 stills"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    ExpectBitmap(Out("button") / "still-00000.bmp", 320, 240);
    const Outcome dump = Orcactl("registry dump 'HKLM\\SOFTWARE\\Lensworks'");
    EXPECT_NE(dump.out.find("orca2270 REG_DWORD 1\n"), std::string::npos) << dump.out;
}

// The driver drops the camera's first frames while the sensor settles: a press in them makes no
// still, and the user is told so rather than left with a counted press and no picture.
TEST_F(OrcactlStreamTest, ButtonPressedWhileTheFirstFramesAreDroppedIsWarnedOf) {
    const Outcome run = Orcactl("stream --format 320x240 --frames 10 --still --button-at 0");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(", 0 stills"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("orcactl: warning: the button press at camera frame 0 came while the "
                           "driver still dropped"),
              std::string::npos)
        << run.err;
}

TEST_F(OrcactlStreamTest, FormatsTheCameraDoesNotOfferAreRefused) {
    for (const std::string& arguments :
         {std::string("stream --format 640x480:mjpg"), std::string("stream --format 1024x768"),
          std::string("--sensor 11 stream --format 640x480")}) {
        const Outcome run = Orcactl(arguments);
        EXPECT_EQ(run.exitCode, 1) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
    }
}

// The mean of a 24-bit bitmap's pixel bytes.
double BitmapMean(const std::filesystem::path& path) {
    const Bytes file = ReadFile(path);
    if (file.size() <= 54) {
        ADD_FAILURE() << path << " holds no pixels";
        return 0;
    }
    return std::accumulate(file.begin() + 54, file.end(), 0.0) /
           static_cast<double>(file.size() - 54);
}

TEST_F(OrcactlStreamTest, LoopsPrintOneLinePerDeliveredFrameBeforeTheSummary) {
    const Outcome run = Orcactl("stream --fast --frames 6 --loops");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::regex form(
        R"(frame (\d+): exposure \d+ gain \d+ brightness \d+ wb \d+ gains \d+ \d+ \d+)");
    std::istringstream lines(run.out);
    std::string line;
    unsigned next = 0;
    while (std::getline(lines, line) && line.rfind("frame ", 0) == 0) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, form)) << line;
        EXPECT_EQ(std::stoul(match[1].str()), next) << line;
        ++next;
    }
    EXPECT_EQ(next, 6u) << run.out;
    EXPECT_EQ(line.rfind("6 frames of", 0), 0u) << run.out;
}

TEST_F(OrcactlStreamTest, SceneLightChangedAtAFrameDarkensThePicturesFromThere) {
    // The driver holds its first frames back until the exposure is loaded, and delivers about
    // every other camera frame in fast mode: the change at camera frame 30 comes well after
    // delivered frame 0 and well before delivered frame 29.
    const Outcome run = Orcactl(
        "stream --fast --format 160x120 --frames 30 --change-at 30 --scene-light 1 --out '" +
        Out("dark").string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A hundredth of the light is far more than the whole exposure range makes up for.
    EXPECT_GT(BitmapMean(Out("dark") / "frame-00000.bmp"), 40.0);
    EXPECT_LT(BitmapMean(Out("dark") / "frame-00029.bmp"), 20.0);
}

TEST_F(OrcactlStreamTest, BadSceneOptionsAreUsageErrors) {
    for (const std::string& arguments :
         {std::string("stream --illuminant sodium"), std::string("stream --scene-light 0"),
          std::string("stream --change-at 40"), std::string("stream --change-at 4 --frames 9")}) {
        const Outcome run = Orcactl(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments;
        EXPECT_EQ(run.err.rfind("orcactl: ", 0), 0u) << run.err;
    }
}

}  // namespace

namespace {

// The fault options: the camera pulled out ends the command with an error once every read has
// completed; power cycles and injected faults cost frames at most, and recoveries are reported.
TEST_F(OrcactlStreamTest, FaultOptionsUnplugPowerCycleAndInjectedFaults) {
    // Far more frames than the stream gets: only the unplug ends it.
    const Outcome unplugged =
        Orcactl("stream --fast --format 160x120 --frames 100000 --still --unplug-at 5");
    EXPECT_EQ(unplugged.exitCode, 1) << unplugged.out;
    // The camera leaves the bus before the next read; frames already on their way may still come.
    const std::string gone = "the camera is gone: it was unplugged after frame ";
    const size_t at = unplugged.err.find(gone);
    ASSERT_NE(at, std::string::npos) << unplugged.err;
    const unsigned lastFrame = std::stoul(unplugged.err.substr(at + gone.size()));
    EXPECT_GE(lastFrame, 5u) << unplugged.err;
    EXPECT_LT(lastFrame, 40u) << unplugged.err;  // the stream ended there

    const Outcome cycled = Orcactl("stream --fast --format 160x120 --frames 12 --power-cycle-at 4");
    EXPECT_EQ(cycled.exitCode, 0) << cycled.err;
    EXPECT_NE(cycled.err.find("power cycle at frame 4: D3 STATUS_SUCCESS"), std::string::npos)
        << cycled.err;
    EXPECT_NE(cycled.err.find(", D0 STATUS_SUCCESS"), std::string::npos) << cycled.err;
    EXPECT_EQ(cycled.out.rfind("12 frames of 160x120", 0), 0u) << cycled.out;

    // A power cycle that has run its course leaves a later unplug to happen.
    const Outcome cycledThenUnplugged =
        Orcactl("stream --fast --format 160x120 --frames 200 --power-cycle-at 5 --unplug-at 150");
    EXPECT_EQ(cycledThenUnplugged.exitCode, 1) << cycledThenUnplugged.out;
    EXPECT_NE(cycledThenUnplugged.err.find("power cycle at frame 5"), std::string::npos)
        << cycledThenUnplugged.err;
    EXPECT_NE(cycledThenUnplugged.err.find(gone), std::string::npos) << cycledThenUnplugged.err;

    const Outcome faulted =
        Orcactl("stream --fast --format 160x120 --frames 20 --fault 5:transfer");
    EXPECT_EQ(faulted.exitCode, 0) << faulted.err;
    EXPECT_NE(faulted.err.find("recovered: the pipe was reset"), std::string::npos) << faulted.err;
    EXPECT_NE(faulted.out.find("4 faults injected"), std::string::npos) << faulted.out;

    struct Bad {
        const char* options;
        const char* message;
    };
    const Bad bad[] = {
        {"--fault 5", "--fault takes EVERY:KIND"},
        {"--fault 0:packet", "--fault takes EVERY:KIND"},
        {"--fault 3:usb", "--fault takes EVERY:KIND"},
        {"--unplug-at x", "--unplug-at takes a frame from 1 to 999,999, not 'x'"},
        {"--power-cycle-at", "--power-cycle-at needs a value"},
        {"--unplug-at 0", "--unplug-at takes a frame from 1 to 29 (below --frames 30)"},
        {"--power-cycle-at 0 --frames 9", "--power-cycle-at takes a frame from 1 to 8"},
        {"--unplug-at 20 --frames 20", "--unplug-at takes a frame from 1 to 19"},
        {"--frames 1 --power-cycle-at 1", "--power-cycle-at takes a frame from 1 to one below"},
        {"--fault 5:packet --fault 7:transfer", "--fault may be given once"},
    };
    for (const Bad& b : bad) {
        const Outcome run = Orcactl(std::string("stream ") + b.options);
        EXPECT_EQ(run.exitCode, 2) << b.options;
        EXPECT_NE(run.err.find(b.message), std::string::npos) << b.options << ": " << run.err;
    }
}

}  // namespace
