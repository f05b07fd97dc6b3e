// What orcactl stream tells the user agrees with what happened: the bytes of a still as written,
// one frame rate in the progress line and the summary, the frame the camera was pulled out at,
// and no claim of pictures when they could not be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/system/orcactl_fixture.h"

namespace {

class OrcactlStreamReportTest : public OrcactlTest {
  protected:
    void SetUp() override { MakeRoot(); }
    std::filesystem::path Out(const std::string& name) { return root_.Path() / name; }
};

// In real time, so that the press finds a read waiting (see the button test of the stream tests).
TEST_F(OrcactlStreamReportTest, AJpegStillIsReportedWithTheBytesWritten) {
    const Outcome run = Orcactl(
        "--sensor 11 stream --format 352x288:mjpg --frames 30 --still --button-at 12 "
        "--out '" +
        Out("clip.avi").string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(", 1 stills"), std::string::npos) << run.out;
    std::smatch received;
    ASSERT_TRUE(
        std::regex_search(run.err, received, std::regex(R"(still 0 received \((\d+) bytes\))")))
        << run.err;
    // Stills of a video file go beside it.
    const auto still = Out("clip-still-00000.jpg");
    ASSERT_TRUE(std::filesystem::exists(still)) << run.err;
    EXPECT_EQ(std::stoull(received[1]), std::filesystem::file_size(still)) << run.err;
}

TEST_F(OrcactlStreamReportTest, TheLastProgressLineAndTheSummaryGiveOneRate) {
    const Outcome run = Orcactl("stream --fast --format 160x120 --frames 20 --still");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::smatch progress;
    std::smatch summary;
    ASSERT_TRUE(std::regex_search(run.err, progress,
                                  std::regex(R"(frames 20/20  ([0-9.]+) fps  dropped (\d+)\n)")))
        << run.err;
    ASSERT_TRUE(
        std::regex_search(run.out, summary, std::regex(R"(\(([0-9.]+) fps\), (\d+) dropped)")))
        << run.out;
    EXPECT_EQ(progress[1], summary[1]) << run.err << run.out;
    EXPECT_EQ(progress[2], summary[2]) << run.err << run.out;
}

// The camera leaves the bus once 5 frames have been delivered; a frame already on its way may
// still arrive, and is counted as that, not as the frame of the unplug.
TEST_F(OrcactlStreamReportTest, AnUnplugAtFrameFiveIsReportedAtFrameFive) {
    const Outcome run =
        Orcactl("stream --fast --format 160x120 --frames 100000 --unplug-at 5 --out '" +
                Out("frames").string() + "'");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("unplugging the camera at frame 5\n"), std::string::npos) << run.err;
    std::smatch gone;
    ASSERT_TRUE(std::regex_search(
        run.err, gone,
        std::regex(
            R"(the camera is gone: it was unplugged after frame (\d+)( \((\d+) frames? already on the way arrived after it\))?;)")))
        << run.err;
    EXPECT_EQ(gone[1], "5") << run.err;
    std::smatch summary;
    ASSERT_TRUE(std::regex_search(run.out, summary, std::regex(R"(^(\d+) frames of)"))) << run.out;
    const unsigned delivered = static_cast<unsigned>(std::stoul(summary[1]));
    const unsigned late = gone[3].matched ? static_cast<unsigned>(std::stoul(gone[3])) : 0;
    EXPECT_EQ(delivered, 5 + late) << run.err << run.out;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Out("frames")),
                            std::filesystem::directory_iterator()),
              delivered);
}

// An --out that cannot be written ends the command with exit code 1 and the reason, and the
// summary does not claim pictures that are not there.
TEST_F(OrcactlStreamReportTest, AFailingOutIsReportedAndNotClaimed) {
    // The first picture's name is taken by a folder.
    std::filesystem::create_directories(Out("taken") / "frame-00000.bmp" / "inside");
    std::filesystem::create_directories(Out("folder.avi"));
    std::ofstream(Out("a-file")) << "not a folder";
    struct Case {
        std::string out;
        std::string reason;
    };
    const Case cases[] = {
        {Out("taken").string(),
         "cannot write '" + (Out("taken") / "frame-00000.bmp").string() + "'"},
        {(Out("a-file") / "pictures").string(),
         "cannot use '" + (Out("a-file") / "pictures").string() + "' for the pictures"},
        {Out("folder.avi").string(),
         "cannot write '" + Out("folder.avi").string() + "': it is a folder"},
        {(Out("missing") / "clip.avi").string(), "cannot write '" +
                                                     (Out("missing") / "clip.avi").string() +
                                                     "': No such file or directory"},
    };
    for (const Case& c : cases) {
        const Outcome run =
            Orcactl("stream --fast --format 160x120 --frames 3 --out '" + c.out + "'");
        EXPECT_EQ(run.exitCode, 1) << c.out;
        EXPECT_NE(run.err.find("orcactl: " + c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find(" in " + c.out), std::string::npos) << run.out;
    }
    EXPECT_FALSE(std::filesystem::exists(Out("missing")));
}

}  // namespace
