// A signal during `orcactl stream`, in process with the driver: the stream stops in order, the
// video file is complete, and the pins, reads and everything the driver took are given back.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/kernel/kernel.h"
#include "tests/support/kernel_baseline.h"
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

class StreamStopTest : public ::testing::Test {
  protected:
    struct Stopped {
        int code;
        std::string summary;
    };

    // Streams with `operands` from a fresh camera of `sensorType` in fast mode; `atFrame` is
    // called as each frame is handled. The exit code and the summary, once the camera is gone.
    Stopped Stream(std::uint8_t sensorType, const std::vector<std::string>& operands,
                   const std::function<void(host::CameraHost&, unsigned)>& atFrame) {
        Stopped stopped{-1, {}};
        sim::CameraOptions camera;
        camera.sensorType = sensorType;
        host::CameraHost host(camera);
        EXPECT_EQ(host.Start(), STATUS_SUCCESS);
        host.Bus().SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
        host.Camera().Stream().SetFramePeriod(0);
        std::unique_ptr<streamclass::KsFilter> filter;
        EXPECT_EQ(host.OpenFilter(&filter), STATUS_SUCCESS);
        std::string error;
        const auto options = orcactl::ParseStreamOptions(operands, &error);
        if (filter == nullptr || !options) {
            ADD_FAILURE() << error;
            return stopped;
        }
        testing::internal::CaptureStdout();
        stopped.code = orcactl::RunStream(&host, *filter, *options,
                                          [&](unsigned frame) { atFrame(host, frame); });
        stopped.summary = testing::internal::GetCapturedStdout();
        return stopped;
    }

    // Everything the driver and the stream took is back.
    void ExpectNothingLeft() { baseline_.ExpectNothingLeft(); }

    testing_support::TempRoot root_;
    kernel::clock::ScopedTimeScale fast_{25};

  private:
    const testing_support::KernelBaseline baseline_;
};

// The signal comes while frame 3 is handled, with the still pin open beside the video pin: the
// stream ends after that frame.
TEST_F(StreamStopTest, ASignalStopsTheStreamInOrderAndLeavesNothingBehind) {
    struct Case {
        int signal;
        int exitCode;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(c.signal);
        const auto clip = root_.Path() / ("clip-" + std::to_string(c.signal) + ".mjpeg");
        const Stopped run =
            Stream(11,  // an MJPG camera
                   {"--format", "176x144:mjpg", "--frames", "0", "--still", "--out", clip.string()},
                   [&](host::CameraHost&, unsigned frame) {
                       if (frame == 3) {
                           std::raise(c.signal);
                       }
                   });
        EXPECT_EQ(run.code, c.exitCode);
        EXPECT_EQ(run.summary.rfind("4 frames of 176x144:mjpg", 0), 0u) << run.summary;
        EXPECT_NE(run.summary.find("; video in " + clip.string()), std::string::npos)
            << run.summary;
        std::ifstream file(clip, std::ios::binary);
        EXPECT_EQ(JpegPictures(Bytes(std::istreambuf_iterator<char>(file), {})), 4u);
        ExpectNothingLeft();
    }
    // The signals have their usual handling back.
    struct sigaction action = {};
    sigaction(SIGINT, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

// The camera leaves the bus as the signal comes: the stream still stops, its video is complete,
// and everything is given back.
TEST_F(StreamStopTest, ASignalAsTheCameraIsPulledOutStillEndsTheStream) {
    const auto clip = root_.Path() / "clip.y4m";
    const Stopped run = Stream(5, {"--format", "160x120", "--frames", "0", "--out", clip.string()},
                               [](host::CameraHost& host, unsigned frame) {
                                   if (frame == 2) {
                                       host.PullOut();
                                       std::raise(SIGINT);
                                   }
                               });
    EXPECT_EQ(run.code, 130);
    EXPECT_EQ(run.summary.rfind("3 frames of 160x120:rgb24", 0), 0u) << run.summary;
    const std::string header = "YUV4MPEG2 W160 H120 F10000000:333333 Ip A1:1 C420jpeg\n";
    EXPECT_EQ(std::filesystem::file_size(clip), header.size() + 3 * (6 + 160 * 120 * 3 / 2));
    ExpectNothingLeft();
}

}  // namespace
