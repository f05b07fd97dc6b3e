// Mirror and flip: the sensor's read-mode bits turn the picture the camera sends around, each
// sensor type at its own register and with its own sense of the bits.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/sim/jpeg_probe.h"
#include "tests/sim/stream_fixture.h"

namespace simtest {
namespace {

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

// The names are indexed by the enumerator's value, so they must stay in the same order as Corner.
std::ostream& operator<<(std::ostream& out, Corner corner) {
    const char* names[] = {"top left", "top right", "bottom left", "bottom right"};
    return out << names[static_cast<int>(corner)];
}

// Each row gives the sensor to plug, the bus address and register of its read mode, whether that
// register takes a 16-bit write, and the value for each orientation.
struct DirectionCase {
    std::uint8_t type;
    const char* variant;
    std::uint8_t address;
    std::uint8_t reg;
    bool wide;
    std::uint16_t upright, mirror, flip, both;  // read-mode values
};

// gtest uses this to label each parameterised run by sensor type and variant instead of by raw
// bytes.
void PrintTo(const DirectionCase& c, std::ostream* out) {
    *out << "type " << int{c.type} << " " << c.variant;
}

// Variants that share a type number get separate rows because their address, register or values
// differ.
const DirectionCase kCases[] = {
    {0, "MICRON", 0xBA, 0x20, true, 0x0201, 0x4201, 0x8201, 0xC201},
    {0, "R74", 0xBA, 0x20, true, 0x4703, 0x4701, 0x4702, 0x4700},
    {1, "P41K", 0xC2, 0x20, true, 0x4000, 0x0000, 0xC000, 0x8000},
    {4, "R31", 0xB8, 0x20, true, 0x0201, 0x4201, 0x8201, 0xC201},
    {5, "OV7670", 0x42, 0x1E, false, 0x31, 0x11, 0x21, 0x01},
    {5, "OV7635", 0x42, 0x1E, false, 0x31, 0x11, 0x21, 0x01},
    {6, "R57B", 0x5A, 0x01, false, 0x10, 0x50, 0x90, 0xD0},
    {6, "GC0305", 0x30, 0x1F, false, 0xDC, 0x5C, 0x9C, 0x1C},
    {7, "SN4417", 0x22, 0xFD, false, 0x41, 0xC1, 0x01, 0x81},
};

class ReadDirection : public CameraStream, public ::testing::WithParamInterface<DirectionCase> {
  protected:
    void SetUp() override {
        // Configuration and setting 2 are repeated after Plug, before the pacing, the picture size
        // and the scene are set.
        CameraStream::SetUp();
        sim::CameraOptions options;
        options.sensorType = GetParam().type;
        options.variant = GetParam().variant;
        Plug(options);
        ASSERT_EQ(client_->Configure(), STATUS_SUCCESS);
        ASSERT_EQ(client_->SelectSetting(2), STATUS_SUCCESS);
        bus_->SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
        // 160 x 120 pictures keep the test quick; the sensor type stays in the low nibble.
        ASSERT_EQ(WriteRegister(0x07, 0x20), STATUS_SUCCESS);
        // A white quarter at the top left of a dark scene.
        sim::Picture scene{2, 2, {}};
        // The pixels are stored row-major as RGB, so only the first pixel, the top left, is
        // bright.
        scene.rgb = {230, 230, 230, 20, 20, 20, 20, 20, 20, 20, 20, 20};
        camera_->Stream().UseScene(scene);
    }

    // The value is split into bytes, so 0x4201 gives low 0x01 and high 0x42. Wide sensors send
    // both bytes through 0x63 and 0x64 with command 0x0D, while narrow sensors send only the low
    // byte through 0x64 with command 0x05.
    void WriteReadMode(std::uint16_t value) {
        const DirectionCase& c = GetParam();
        const auto low = static_cast<std::uint8_t>(value & 0xFF);
        const auto high = static_cast<std::uint8_t>(value >> 8);
        ASSERT_EQ(
            c.wide ? WriteBlock({0x61, c.address, 0x62, c.reg, 0x63, low, 0x64, high, 0x60, 0x0D})
                   : WriteBlock({0x61, c.address, 0x62, c.reg, 0x64, low, 0x60, 0x05}),
            STATUS_SUCCESS);
    }

    // Where the white quarter is in the newest frame.
    Corner WhiteCorner() {
        // Only the last frame received is judged.
        const std::vector<SeenFrame> frames = ReceiveFrames(4);
        EXPECT_FALSE(frames.empty());
        // After recording the failure, returning a fixed corner lets the test carry on without
        // indexing an empty vector or a picture of the wrong size.
        if (frames.empty()) {
            return Corner::TopLeft;
        }
        const DecodedJpeg picture = DecodeJpeg(frames.back().payload);
        EXPECT_TRUE(picture.ok);
        EXPECT_EQ(picture.width, 160);
        EXPECT_EQ(picture.height, 120);
        if (!picture.ok || picture.width != 160 || picture.height != 120) {
            return Corner::TopLeft;
        }
        // The green of the middle of each quarter.
        auto green = [&picture](int x, int y) { return picture.rgb[(y * 160 + x) * 3 + 1]; };
        // Column 40 is checked at rows 30 and 90, the centres of the two left quarters. Row 30 is
        // checked at columns 40 and 120, the centres of the two top quarters.
        const bool left = green(40, 60 - 30) > 128 || green(40, 60 + 30) > 128;
        const bool top = green(40, 30) > 128 || green(120, 30) > 128;
        return top ? (left ? Corner::TopLeft : Corner::TopRight)
                   : (left ? Corner::BottomLeft : Corner::BottomRight);
    }
};

TEST_P(ReadDirection, TheReadModeBitsTurnThePictureAround) {
    EXPECT_EQ(WhiteCorner(), Corner::TopLeft) << "as the sensor comes up";
    const DirectionCase& c = GetParam();
    const struct {
        std::uint16_t value;
        Corner corner;
    } steps[] = {{c.mirror, Corner::TopRight},
                 {c.both, Corner::BottomRight},
                 {c.flip, Corner::BottomLeft},
                 {c.upright, Corner::TopLeft}};
    for (const auto& step : steps) {
        WriteReadMode(step.value);
        EXPECT_EQ(WhiteCorner(), step.corner) << "read mode " << std::hex << step.value;
    }
}

// One run is made per row of kCases, labelled by PrintTo.
INSTANTIATE_TEST_SUITE_P(Sensors, ReadDirection, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace simtest
