// A signal during `orcactl stream`, in process with the driver: the stream stops in order, the
// video file is complete, and the pins, reads and everything the driver took are given back.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/support/temp_root.h"
#include "tools/host/camera_host.h"
#include "tools/orcactl/picture_files.h"
#include "tools/orcactl/stream_command.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The JPEG pictures of a file of JPEG frames one after the other.
unsigned JpegPictures(const Bytes& file) {
    unsigned pictures = 0;
    std::span<const std::uint8_t> rest(file);
    while (rest.size() >= 4 && rest[0] == 0xFF && rest[1] == 0xD8) {
        const std::size_t length = orcactl::JpegLength(rest);
        if (rest[length - 2] != 0xFF || rest[length - 1] != 0xD9) {
            break;  // cut short
        }
        ++pictures;
        rest = rest.subspan(length);
    }
    return rest.empty() ? pictures : 0;
}

TEST(StreamStopTest, ASignalStopsTheStreamInOrderAndLeavesNothingBehind) {
    testing_support::TempRoot root;
    kernel::clock::ScopedTimeScale fast(25);
    struct Case {
        int signal;
        int exitCode;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(c.signal);
        const ULONG64 blocks = kernel::pool::OutstandingTotal().blocks;
        const ULONG irps = kernel::OutstandingIrps();
        const ULONG handles = kernel::OpenHandleCount();
        const auto clip = root.Path() / ("clip-" + std::to_string(c.signal) + ".mjpeg");
        int code = -1;
        std::string summary;
        {
            sim::CameraOptions camera;
            camera.sensorType = 11;  // an MJPG camera
            host::CameraHost host(camera);
            ASSERT_EQ(host.Start(), STATUS_SUCCESS);
            host.Bus().SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
            host.Camera().Stream().SetFramePeriod(0);
            std::unique_ptr<streamclass::KsFilter> filter;
            ASSERT_EQ(host.OpenFilter(&filter), STATUS_SUCCESS);
            std::string error;
            auto options = orcactl::ParseStreamOptions(
                {"--format", "176x144:mjpg", "--frames", "0", "--still", "--out", clip.string()},
                &error);
            ASSERT_TRUE(options) << error;
            // The signal comes while frame 3 is handled: the stream ends after it, with the
            // still pin open beside the video pin.
            testing::internal::CaptureStdout();
            code = orcactl::RunStream(host, *filter, *options, [&](unsigned frame) {
                if (frame == 3) {
                    std::raise(c.signal);
                }
            });
            summary = testing::internal::GetCapturedStdout();
        }
        kernel::FlushWorkQueues();
        kernel::FlushDpcs();
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(summary.rfind("4 frames of 176x144:mjpg", 0), 0u) << summary;
        EXPECT_NE(summary.find("; video in " + clip.string()), std::string::npos) << summary;
        std::ifstream file(clip, std::ios::binary);
        EXPECT_EQ(JpegPictures(Bytes(std::istreambuf_iterator<char>(file), {})), 4u);
        EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, blocks) << "pool blocks left behind";
        EXPECT_EQ(kernel::OutstandingIrps(), irps) << "IRPs left behind";
        EXPECT_EQ(kernel::OpenHandleCount(), handles) << "handles left open";
    }
    // The signals have their usual handling back.
    struct sigaction action = {};
    sigaction(SIGINT, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

// The camera leaves the bus as the signal comes: the reads waiting end with the camera, the stream
// still stops and gives everything back.
TEST(StreamStopTest, ASignalAsTheCameraIsPulledOutStillEndsTheStream) {
    testing_support::TempRoot root;
    kernel::clock::ScopedTimeScale fast(25);
    const ULONG64 blocks = kernel::pool::OutstandingTotal().blocks;
    const ULONG irps = kernel::OutstandingIrps();
    int code = -1;
    {
        host::CameraHost host;
        ASSERT_EQ(host.Start(), STATUS_SUCCESS);
        host.Bus().SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
        host.Camera().Stream().SetFramePeriod(0);
        std::unique_ptr<streamclass::KsFilter> filter;
        ASSERT_EQ(host.OpenFilter(&filter), STATUS_SUCCESS);
        std::string error;
        auto options = orcactl::ParseStreamOptions(
            {"--format", "160x120", "--frames", "0", "--out", (root.Path() / "clip.y4m").string()},
            &error);
        ASSERT_TRUE(options) << error;
        testing::internal::CaptureStdout();
        code = orcactl::RunStream(host, *filter, *options, [&](unsigned frame) {
            if (frame == 2) {
                host.PullOut();
                std::raise(SIGINT);
            }
        });
        const std::string summary = testing::internal::GetCapturedStdout();
        EXPECT_EQ(summary.rfind("3 frames of 160x120:rgb24", 0), 0u) << summary;
        filter.reset();
        host.Unplug();
    }
    kernel::FlushWorkQueues();
    kernel::FlushDpcs();
    EXPECT_EQ(code, 130);
    // The video holds the three frames, complete.
    const std::string header = "YUV4MPEG2 W160 H120 F10000000:333333 Ip A1:1 C420jpeg\n";
    EXPECT_EQ(std::filesystem::file_size(root.Path() / "clip.y4m"),
              header.size() + 3 * (6 + 160 * 120 * 3 / 2));
    EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, blocks) << "pool blocks left behind";
    EXPECT_EQ(kernel::OutstandingIrps(), irps) << "IRPs left behind";
}

}  // namespace
