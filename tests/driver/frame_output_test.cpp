// What frame processing hands a client of the copying kinds: the frame's own bytes, and for
// header-less Motion-JPEG the header that belongs to that frame.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/camera/camera_frame_context.h"
#include "driver/pipeline/mjpeg_header.h"
#include "driver/pipeline/process_raw_frame.h"
#include "tests/driver/driver_fixture.h"

namespace {

constexpr size_t kLuminanceTable = 56;  // offset of the first quantization table in the header
constexpr UCHAR kStale = 0xAB;

class FrameOutputTest : public driver_testing::DriverTest {
  protected:
    CameraContext* Context() { return &extension_->camera; }

    // A raw buffer whose first `frameBytes` bytes are the frame and the rest what an earlier frame
    // left there; returns what the client receives.
    std::vector<UCHAR> Deliver(CameraFrameContext* frame, ULONG frameBytes, ULONG pictureBytes,
                               ULONG* bytes) {
        std::vector<UCHAR> raw(4096, kStale);
        for (ULONG i = 0; i < frameBytes; ++i) {
            raw[i] = static_cast<UCHAR>(i % 200 + 1);
        }
        std::vector<UCHAR> picture(pictureBytes, 0xEE);
        *bytes = frameBytes;
        EXPECT_EQ(ProcessRawFrame(nullptr, Context(), frame, picture.data(), pictureBytes,
                                  raw.data(), static_cast<ULONG>(raw.size()), 1, bytes,
                                  frameBytes, 0),
                  STATUS_SUCCESS);
        return picture;
    }

    std::unique_ptr<DeviceExtension> extension_ = std::make_unique<DeviceExtension>();
};

// A 300-byte frame in a 4096-byte raw buffer: the client must not see the rest of the buffer.
TEST_F(FrameOutputTest, CopyingKindsGiveNoStaleBytesFromTheRawBuffer) {
    struct Case {
        ULONG kind;
        UCHAR addHeader;
    };
    for (const Case& c : {Case{kOutputRgb565, 0}, Case{kOutputUyvy, 0}, Case{kOutputMjpg, 0},
                          Case{kOutputMjpg, 1}}) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << int(c.addHeader));
        Context()->outputKind = c.kind;
        Context()->addHeader = c.addHeader;
        CameraFrameContext frame{};
        ULONG bytes = 0;
        const std::vector<UCHAR> picture = Deliver(&frame, 300, 2000, &bytes);
        EXPECT_EQ(bytes, 2000U);
        const size_t start = c.addHeader != 0 ? kMjpegHeaderBytes : 0;
        for (size_t i = 0; i < 300; ++i) {
            ASSERT_EQ(picture[start + i], i % 200 + 1) << i;
        }
        for (size_t i = start + 300; i < picture.size(); ++i) {
            ASSERT_EQ(picture[i], 0) << i;
        }
    }
}

// The header's tables follow the quality in the frame's own status packet, not that of the last
// status packet seen, which may belong to a later frame when processing lags. A quality of 0 (a
// status packet too short to carry it) still gives valid tables: no entry is 0.
TEST_F(FrameOutputTest, HeaderTablesFollowTheFramesOwnQuality) {
    Context()->outputKind = kOutputMjpg;
    Context()->addHeader = 1;
    Context()->formatIndex = 3;
    struct Case {
        UCHAR latest;         // quality of the last status packet
        UCHAR statusFirst;    // 0x5A when the frame's status packet arrived
        UCHAR statusQuality;  // byte 22 of the frame's status packet
        UCHAR expected;       // quality the tables are scaled by
    };
    for (const Case& c : {Case{12, 0x5A, 0xE4, 4}, Case{4, 0x5A, 0x1F, 31},
                          Case{9, 0x5A, 0x00, 0}, Case{7, 0x00, 0x03, 7}}) {
        SCOPED_TRACE(testing::Message() << int(c.latest) << " " << int(c.statusQuality));
        Context()->quality = c.latest;
        CameraFrameContext frame{};
        frame.status[0] = c.statusFirst;
        frame.status[22] = c.statusQuality;
        ULONG bytes = 0;
        const std::vector<UCHAR> picture = Deliver(&frame, 100, 1000, &bytes);
        std::vector<UCHAR> header(kMjpegHeaderBytes);
        BuildMjpegHeader(header.data(), 3, c.expected);
        EXPECT_EQ(std::vector<UCHAR>(picture.begin(), picture.begin() + kMjpegHeaderBytes), header);
        for (size_t i = kLuminanceTable; i < kLuminanceTable + 64; ++i) {
            EXPECT_GE(picture[i], 1) << i;
        }
    }
}

}  // namespace
