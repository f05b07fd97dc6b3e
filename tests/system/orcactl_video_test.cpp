// orcactl stream's video out as users of ffmpeg and ffplay use it: the stream piped into a player,
// video files a player opens, and a stream stopped by a signal or killed.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/system/orcactl_fixture.h"
#include "tests/system/orcactl_process.h"

namespace {

class OrcactlVideoTest : public OrcactlTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(FfmpegInstalled());
        MakeRoot();
    }

    std::filesystem::path Out(const std::string& name) { return root_.Path() / name; }

    // What ffprobe reads of a file: "codec,width,height,frames".
    std::string Probe(const std::filesystem::path& file) {
        return RunScript(root_.Path(), ProbeCommand("'" + file.string() + "'")).out;
    }

    // The files a stream left in the root beside the registry, sorted.
    std::vector<std::string> FilesLeft() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root_.Path())) {
            const std::string name = entry.path().filename().string();
            if (name != "registry.db" && name != "windows" && name.rfind("running-", 0) != 0 &&
                name != "script.sh") {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The number of frames a summary line counts (0 when there is none).
unsigned SummaryFrames(const std::string& text, const std::string& format) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("(\\d+) frames of " + format + " in "))) {
        return 0;
    }
    return static_cast<unsigned>(std::stoul(match[1]));
}

TEST_F(OrcactlVideoTest, TheStreamOnStdoutPipesIntoFfprobeFrameForFrame) {
    struct Case {
        std::string arguments;
        std::string probeFormat;
        std::string probed;
    };
    const Case cases[] = {
        {"--sensor 11 stream --fast --format 352x288:mjpg --frames 100 --out -", "mjpeg",
         "mjpeg,352,288,100\n"},
        {"stream --fast --format 160x120 --frames 12 --out -", "yuv4mpegpipe",
         "rawvideo,160,120,12\n"},
    };
    for (const Case& c : cases) {
        const std::string err = Out("stderr.txt").string();
        const ScriptRun run =
            RunScript(root_.Path(), std::string(ORCACTL_PATH) + " --time-scale 25 --root '" +
                                        root_.Path().string() + "' " + c.arguments + " 2>'" + err +
                                        "' | " + ProbeCommand("-", c.probeFormat));
        EXPECT_EQ(run.exitCode, 0) << c.arguments;
        EXPECT_EQ(run.out, c.probed) << c.arguments;
        std::ifstream file(err);
        const std::string errText((std::istreambuf_iterator<char>(file)), {});
        EXPECT_NE(errText.find("; video on stdout\n"), std::string::npos) << errText;
    }

    // The player goes away (its window closed): the stream stops as for a signal, exit code 0.
    const std::string err = Out("closed.txt").string();
    const ScriptRun closed =
        RunScript(root_.Path(),
                  std::string(ORCACTL_PATH) + " --time-scale 25 --root '" + root_.Path().string() +
                      "' --sensor 11 stream --fast --format 176x144:mjpg --frames 0 --out - "
                      "2>'" +
                      err + "' | head -c 100000 >/dev/null");
    EXPECT_EQ(closed.exitCode, 0);
    std::ifstream closedErr(err);
    const std::string closedText((std::istreambuf_iterator<char>(closedErr)), {});
    EXPECT_NE(closedText.find("the program reading the stream closed the pipe"), std::string::npos)
        << closedText;
    EXPECT_GE(SummaryFrames(closedText, "176x144:mjpg"), 1u) << closedText;

    // Nothing but the stream on stdout: the JPEG frames back to back, the summary on stderr.
    const Outcome jpeg =
        Orcactl("--sensor 11 stream --fast --format 176x144:mjpg --frames 5 --out - --loops");
    ASSERT_EQ(jpeg.exitCode, 0) << jpeg.err;
    ASSERT_GT(jpeg.out.size(), 4u);
    EXPECT_EQ(jpeg.out.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(jpeg.out.substr(jpeg.out.size() - 2), "\xFF\xD9");
    EXPECT_EQ(SummaryFrames(jpeg.err, "176x144:mjpg"), 5u) << jpeg.err;
    EXPECT_NE(jpeg.err.find("frame 4: exposure"), std::string::npos)
        << "--loops lines go to stderr";

    const Outcome y4m = Orcactl("stream --fast --format 160x120 --frames 3 --out -");
    ASSERT_EQ(y4m.exitCode, 0) << y4m.err;
    const std::string header = "YUV4MPEG2 W160 H120 F10000000:333333 Ip A1:1 C420jpeg\n";
    EXPECT_EQ(y4m.out.substr(0, header.size()), header);
    EXPECT_EQ(y4m.out.size(), header.size() + 3 * (6 + 160 * 120 * 3 / 2));
}

TEST_F(OrcactlVideoTest, VideoFilesOpenInFfprobeWithTheirSizeAndEveryFrame) {
    struct Case {
        std::string camera;
        std::string format;
        std::string file;
        std::string probed;
    };
    const Case cases[] = {
        {"", "160x120", "raw.avi", "rawvideo,160,120,12\n"},
        {"--sensor 11", "176x144:mjpg", "jpeg.avi", "mjpeg,176,144,12\n"},
        {"", "320x240", "raw.y4m", "rawvideo,320,240,12\n"},
        {"--sensor 11", "352x288:mjpg", "jpeg.y4m", "rawvideo,352,288,12\n"},
        {"--sensor 11", "176x144:mjpg", "jpeg.MJPEG", "mjpeg,176,144,12\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = Orcactl(c.camera + " stream --fast --frames 12 --format " + c.format +
                                    " --out '" + Out(c.file).string() + "'");
        ASSERT_EQ(run.exitCode, 0) << c.file << ": " << run.err;
        EXPECT_NE(run.out.find("; video in " + Out(c.file).string() + "\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(Probe(Out(c.file)), c.probed) << c.file;
    }
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        expected.push_back(c.file);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesLeft(), expected) << "no temporary file is left";
}

// The camera films a scene red above and blue below: the player shows red above, blue below.
TEST_F(OrcactlVideoTest, PlayersSeeThePictureTheRightWayUpAndInItsColours) {
    {
        std::ofstream scene(Out("scene.ppm"), std::ios::binary);
        scene << "P6 64 48 255\n";
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                scene << (y < 24 ? "\xDC\x1E\x1E" : "\x1E\x1E\xDC");
            }
        }
    }
    for (const std::string& arguments :
         {std::string("stream --format 160x120 --out '") + Out("scene.avi").string() + "'",
          std::string("--sensor 11 stream --format 176x144:mjpg --out '") +
              Out("scene.y4m").string() + "'"}) {
        const Outcome run =
            Orcactl(arguments + " --fast --frames 12 --scene '" + Out("scene.ppm").string() + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string file =
            Out(arguments.find("avi") != std::string::npos ? "scene.avi" : "scene.y4m").string();
        // The last frame as the player decodes it: RGB, rows top-down.
        const ScriptRun decoded = RunScript(
            root_.Path(), "ffmpeg -v error -i '" + file +
                              "' -vf 'select=eq(n\\,11)' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
        ASSERT_EQ(decoded.exitCode, 0) << file;
        const std::size_t width = arguments.find("176x144") != std::string::npos ? 176 : 160;
        const std::size_t height = decoded.out.size() / (width * 3);
        ASSERT_EQ(decoded.out.size(), width * height * 3) << file;
        // Red less blue over the top and the bottom quarter of the picture.
        const auto redOverBlue = [&](std::size_t firstRow, std::size_t rows) {
            long long sum = 0;
            for (std::size_t y = firstRow; y < firstRow + rows; ++y) {
                for (std::size_t x = 0; x < width; ++x) {
                    const auto* pixel =
                        reinterpret_cast<const unsigned char*>(&decoded.out[(y * width + x) * 3]);
                    sum += pixel[0] - pixel[2];
                }
            }
            return sum / static_cast<long long>(rows * width);
        };
        EXPECT_GT(redOverBlue(0, height / 4), 10) << file << ": the top is red";
        EXPECT_LT(redOverBlue(height - height / 4, height / 4), -10) << file << ": the bottom blue";
    }
}

// SIGINT (Ctrl-C) and SIGTERM: the stream stops in order, the summary counts the frames, the
// video file holds every one of them, and the exit code is the one a shell gives the signal.
TEST_F(OrcactlVideoTest, ASignalStopsTheStreamAndTheFileHoldsEveryFrameCounted) {
    struct Case {
        int signal;
        const char* name;
        int exitCode;
    };
    for (const Case c : {Case{SIGINT, "SIGINT", 130}, Case{SIGTERM, "SIGTERM", 143}}) {
        const std::filesystem::path clip = Out(std::string("clip-") + c.name + ".avi");
        RunningOrcactl orcactl(root_.Path(),
                               "stream --fast --format 160x120 --frames 0 --still "
                               "--out '" +
                                   clip.string() + "'");
        ASSERT_TRUE(orcactl.WaitForStderr("frames 1 ")) << orcactl.Stderr();
        orcactl.Signal(c.signal);
        EXPECT_EQ(orcactl.Wait(), c.exitCode) << orcactl.Stderr();
        const std::string summary = orcactl.Stdout();
        const unsigned frames = SummaryFrames(summary, "160x120:rgb24");
        EXPECT_GE(frames, 1u) << summary;
        EXPECT_NE(summary.find("; video in " + clip.string()), std::string::npos) << summary;
        EXPECT_NE(orcactl.Stderr().find(std::string(c.name) + " received: stopping the stream"),
                  std::string::npos)
            << orcactl.Stderr();
        EXPECT_EQ(Probe(clip), "rawvideo,160,120," + std::to_string(frames) + "\n");
    }
    EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"clip-SIGINT.avi", "clip-SIGTERM.avi"}));
}

// A run killed outright leaves no file under the name asked for: the frames went to a
// temporary file beside it.
TEST_F(OrcactlVideoTest, AKilledRunLeavesNoHalfWrittenFile) {
    for (const std::string name : {"killed.avi", "killed.y4m"}) {
        RunningOrcactl orcactl(root_.Path(), "stream --fast --format 160x120 --frames 0 --out '" +
                                                 Out(name).string() + "'");
        ASSERT_TRUE(orcactl.WaitForStderr("frames 1 ")) << orcactl.Stderr();
        orcactl.Signal(SIGKILL);
        EXPECT_EQ(orcactl.Wait(), 128 + SIGKILL);
        EXPECT_FALSE(std::filesystem::exists(Out(name))) << name;
    }
}

}  // namespace
