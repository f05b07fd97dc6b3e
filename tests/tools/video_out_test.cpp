// The pieces behind `orcactl stream --out`: files that get their name only once complete, the
// YUV4MPEG2 frames players read, and which --out names what.
#include "tools/orcactl/video_out.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/temp_root.h"
#include "tools/orcactl/atomic_file.h"
#include "tools/orcactl/yuv4mpeg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFileTest, TheFileHasItsNameOnlyOnceCommittedAndNothingIsLeftWithoutCommit) {
    testing_support::TempRoot root;
    const auto folder = root.Path() / "out";
    std::filesystem::create_directory(folder);
    const auto path = folder / "clip.avi";
    std::string error;
    {
        orcactl::AtomicFile file;
        ASSERT_TRUE(file.Create(path, &error)) << error;
        ASSERT_TRUE(file.Write(Bytes{1, 2, 3}, &error)) << error;
        EXPECT_FALSE(std::filesystem::exists(path));
        ASSERT_EQ(FilesIn(folder).size(), 1u);
        EXPECT_EQ(FilesIn(folder)[0].rfind("clip.avi.part", 0), 0u) << FilesIn(folder)[0];
    }
    EXPECT_TRUE(FilesIn(folder).empty()) << "an abandoned file was left behind";

    // A committed file replaces what had the name before.
    std::ofstream(path) << "older";
    orcactl::AtomicFile file;
    ASSERT_TRUE(file.Create(path, &error)) << error;
    ASSERT_TRUE(file.Write(Bytes{1, 2, 3}, &error)) << error;
    ASSERT_TRUE(file.Commit(&error)) << error;
    EXPECT_EQ(ReadFile(path), (Bytes{1, 2, 3}));
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"clip.avi"});
}

TEST(AtomicFileTest, FailuresNameTheFileAndLeaveNothing) {
    testing_support::TempRoot root;
    std::string error;
    orcactl::AtomicFile missing;
    EXPECT_FALSE(missing.Create(root.Path() / "no-such-folder" / "clip.y4m", &error));
    EXPECT_NE(error.find("cannot write '" + (root.Path() / "no-such-folder" / "clip.y4m").string() +
                         "': No such file or directory"),
              std::string::npos)
        << error;

    // The final name is taken by a folder: the rename fails and the temporary file goes.
    const auto taken = root.Path() / "frame-00000.bmp";
    std::filesystem::create_directories(taken / "inside");
    orcactl::AtomicFile file;
    ASSERT_TRUE(file.Create(taken, &error)) << error;
    ASSERT_TRUE(file.Write(Bytes{1}, &error)) << error;
    EXPECT_FALSE(file.Commit(&error));
    EXPECT_NE(error.find("cannot write '" + taken.string() + "'"), std::string::npos) << error;
    std::vector<std::string> left = FilesIn(root.Path());
    std::erase(left, "registry.db");
    std::erase(left, "windows");
    EXPECT_EQ(left, std::vector<std::string>{"frame-00000.bmp"});
}

TEST(Yuv4MpegTest, HeaderCarriesSizeAndTheFormatsExactFrameRate) {
    EXPECT_EQ(orcactl::Yuv4MpegHeader(640, 480, 400000),
              "YUV4MPEG2 W640 H480 F25:1 Ip A1:1 C420jpeg\n");
    EXPECT_EQ(orcactl::Yuv4MpegHeader(352, 288, 333333),
              "YUV4MPEG2 W352 H288 F10000000:333333 Ip A1:1 C420jpeg\n");
    EXPECT_EQ(orcactl::Yuv4MpegHeader(2, 2, 0),
              "YUV4MPEG2 W2 H2 F10000000:333333 Ip A1:1 C420jpeg\n");
}

// A 3 x 3 picture (odd sizes: the last chroma samples cover fewer pixels) in the driver's
// layout, rows bottom-up and blue first: top row red, middle row white, bottom row blue, and
// one black pixel.
TEST(Yuv4MpegTest, FramesAreTopDownStudioRangeWithChromaAveragedOverTwoByTwo) {
    const Bytes red = {0, 0, 255}, white = {255, 255, 255}, blue = {255, 0, 0}, black = {0, 0, 0};
    Bytes bgr;
    for (const Bytes* pixel : {&blue, &blue, &black, &white, &white, &white, &red, &red, &red}) {
        bgr.insert(bgr.end(), pixel->begin(), pixel->end());
    }
    Bytes frame;
    ASSERT_TRUE(orcactl::AppendYuv4MpegFrame(3, 3, bgr, &frame));
    const std::string start(frame.begin(), frame.begin() + 6);
    ASSERT_EQ(start, "FRAME\n");
    const Bytes planes(frame.begin() + 6, frame.end());
    ASSERT_EQ(planes.size(), 9u + 4u + 4u);
    // BT.601 studio range: red Y 82, white 235, blue 41, black 16; rows top-down.
    EXPECT_EQ(Bytes(planes.begin(), planes.begin() + 9),
              (Bytes{82, 82, 82, 235, 235, 235, 41, 41, 16}));
    // Top-left chroma: two red over two white; top-right: red over white; bottom-left: two
    // blue; bottom-right: black alone.
    const Bytes cb(planes.begin() + 9, planes.begin() + 13);
    const Bytes cr(planes.begin() + 13, planes.end());
    EXPECT_EQ(cb, (Bytes{109, 109, 240, 128}));
    EXPECT_EQ(cr, (Bytes{184, 184, 110, 128}));

    EXPECT_FALSE(orcactl::AppendYuv4MpegFrame(3, 3, Bytes(26), &frame)) << "a frame too short";
}

TEST(VideoOutTest, WhatOutNames) {
    using orcactl::OutKind;
    struct Case {
        const char* out;
        bool mjpg;
        OutKind kind;
        const char* still;  // the still's file name; "" when stills are not written
    };
    const Case cases[] = {
        {"pictures", false, OutKind::Folder, "pictures/still-00007.bmp"},
        {"pictures.d", true, OutKind::Folder, "pictures.d/still-00007.jpg"},
        {"v/clip.MJPEG", true, OutKind::JpegStream, "v/clip-still-00007.jpg"},
        {"clip.mjpg", true, OutKind::JpegStream, "clip-still-00007.jpg"},
        {"v/clip.avi", false, OutKind::Avi, "v/clip-still-00007.bmp"},
        {"clip.Y4M", true, OutKind::Yuv4Mpeg, "clip-still-00007.jpg"},
        {"-", true, OutKind::JpegStream, ""},
        {"-", false, OutKind::Yuv4Mpeg, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orcactl::KindOfOut(c.out, c.mjpg), c.kind) << c.out;
        EXPECT_EQ(orcactl::StillPath(c.out, c.mjpg, 7), std::filesystem::path(c.still)) << c.out;
    }
    const auto refused = orcactl::CheckOut("clip.mjpeg", false);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("--out clip.mjpeg takes JPEG frames"), std::string::npos) << *refused;
    EXPECT_FALSE(orcactl::CheckOut("clip.mjpeg", true));
    EXPECT_FALSE(orcactl::CheckOut("clip.avi", false));
}

}  // namespace
