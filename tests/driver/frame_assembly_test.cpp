// Frame assembly from the camera's packets, on a zeroed device record (no registers needed).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "driver/camera/camera_callbacks.h"
#include "driver/camera/camera_frame_context.h"

namespace {

struct PacketResult {
    ULONG bytes;
    BOOLEAN frameIsNew;
    ULONG flags;
    ULONG offset;
};

std::vector<UCHAR> DataPacket(UCHAR toggle, ULONG payload) {
    std::vector<UCHAR> packet(2 + payload, 0x11);
    packet[0] = 0x02;
    packet[1] = static_cast<UCHAR>(0xA0 | toggle);
    return packet;
}

std::vector<UCHAR> StatusPacket(ULONG length, ULONG frameBytes, UCHAR button, UCHAR quality = 7,
                                UCHAR frameFlag = 0) {
    // Built at full size and cut to `length`, so that short packets carry what fits.
    std::vector<UCHAR> packet(std::max<ULONG>(length, 53), 0);
    packet[0] = 0x5A;
    packet[1] = 0xA5;
    packet[14] = frameFlag;
    packet[16] = static_cast<UCHAR>(frameBytes);
    packet[17] = static_cast<UCHAR>(frameBytes >> 8);
    packet[18] = static_cast<UCHAR>(frameBytes >> 16);
    packet[19] = static_cast<UCHAR>(frameBytes >> 24);
    packet[20] = button;
    packet[22] = static_cast<UCHAR>(0xE0 | quality);  // the upper bits are not the quality
    for (ULONG i = 24; i < packet.size(); ++i) {
        packet[i] = static_cast<UCHAR>(i);
    }
    packet.resize(length);
    return packet;
}

class FrameAssemblyTest : public ::testing::Test {
  protected:
    CameraContext* Context() { return &extension_->camera; }

    PacketResult Feed(std::vector<UCHAR> packet, CameraFrameContext* frameContext,
                      USBD_STATUS status = USBD_STATUS_SUCCESS) {
        USBD_ISO_PACKET_DESCRIPTOR descriptor{0, static_cast<ULONG>(packet.size()), status};
        PacketResult result{0xDEAD, 0x77, 0xDEAD, 0xDEAD};
        result.bytes =
            ProcessPacket(nullptr, Context(), frameContext, nullptr, nullptr, &descriptor,
                          packet.data(), &result.frameIsNew, &result.flags, &result.offset);
        return result;
    }

    // A frame of `payload` bytes in one data packet, as the packet walk starts it.
    void StartFrame(CameraFrameContext* frameContext, UCHAR toggle, ULONG payload) {
        const PacketResult result = Feed(DataPacket(toggle, payload), frameContext);
        ASSERT_TRUE(result.frameIsNew);
        NewFrame(Context(), frameContext, 0, nullptr);
    }

    std::unique_ptr<DeviceExtension> extension_ = std::make_unique<DeviceExtension>();
    CameraFrameContext first_{};
    CameraFrameContext second_{};
};

TEST_F(FrameAssemblyTest, DataPacketsCountPayloadAndTheToggleStartsFrames) {
    PacketResult result = Feed(DataPacket(1, 100), &first_);
    EXPECT_EQ(result.bytes, 100U);
    EXPECT_EQ(result.offset, 2U);
    EXPECT_TRUE(result.frameIsNew);
    EXPECT_EQ(result.flags, 0U);
    EXPECT_EQ(Context()->frameSequence, 1U);
    NewFrame(Context(), &first_, 0, nullptr);

    result = Feed(DataPacket(1, 50), &first_);
    EXPECT_EQ(result.bytes, 50U);
    EXPECT_FALSE(result.frameIsNew);
    EXPECT_EQ(first_.sequence, 1U);
    EXPECT_EQ(Context()->frameBytes, 150U);

    result = Feed(DataPacket(0, 10), &first_);
    EXPECT_TRUE(result.frameIsNew);
    EXPECT_EQ(Context()->frameSequence, 2U);
    EXPECT_EQ(Context()->frameBytes, 10U);
    EXPECT_EQ(Context()->frameToggle, 0);
}

// 02 A1 ..., status, 02 A0 ...: the first frame's count is compared with the announced size when
// the next frame starts, and the result lands in the first frame's context.
TEST_F(FrameAssemblyTest, ToggleChangeComparesTheFinishedFrameWithItsAnnouncedSize) {
    struct Case {
        ULONG announced;
        bool mismatch;
    };
    for (const Case& c : {Case{300, false}, Case{301, true}, Case{0, true}}) {
        SCOPED_TRACE(c.announced);
        extension_ = std::make_unique<DeviceExtension>();
        first_ = {};
        StartFrame(&first_, 1, 200);
        Feed(DataPacket(1, 100), &first_);
        EXPECT_EQ(Feed(StatusPacket(53, c.announced, 0), &first_).bytes, 0U);
        EXPECT_EQ(first_.frameFlags & kFrameFlagSizeMismatch, 0U);

        const PacketResult next = Feed(DataPacket(0, 40), &first_);
        EXPECT_TRUE(next.frameIsNew);
        EXPECT_EQ((first_.frameFlags & kFrameFlagSizeMismatch) != 0, c.mismatch);
        NewFrame(Context(), &second_, 0, nullptr);
        EXPECT_EQ(second_.frameFlags, 0U);
        EXPECT_EQ(Context()->expectedFrameBytes, 0U);
    }
}

// The packet walk keeps a packet only when all of it fits in the read's raw buffer (the bytes
// available NewFrame is told of): a frame that overflows counts only what was kept and is marked
// as not matching its announced size, even though the camera sent every byte it announced.
TEST_F(FrameAssemblyTest, FrameLargerThanItsRawBufferIsMarked) {
    struct Case {
        ULONG room;
        bool mismatch;
    };
    for (const Case& c : {Case{600, false}, Case{599, true}, Case{450, true}, Case{100, true}}) {
        SCOPED_TRACE(c.room);
        extension_ = std::make_unique<DeviceExtension>();
        first_ = {};
        ULONG room = c.room;
        ASSERT_TRUE(Feed(DataPacket(1, 200), &first_).frameIsNew);
        NewFrame(Context(), &first_, 0, &room);
        Feed(DataPacket(1, 200), &first_);
        Feed(DataPacket(1, 150), &first_);
        Feed(DataPacket(1, 50), &first_);  // fits again after a packet that did not
        Feed(StatusPacket(53, 600, 0), &first_);
        ASSERT_TRUE(Feed(DataPacket(0, 40), &first_).frameIsNew);
        EXPECT_EQ((first_.frameFlags & kFrameFlagSizeMismatch) != 0, c.mismatch);
    }
}

// A frame without a status packet is a mismatch unless it is empty.
TEST_F(FrameAssemblyTest, FrameWithoutStatusPacketIsMismatchedUnlessEmpty) {
    StartFrame(&first_, 1, 0);
    Feed(DataPacket(0, 5), &first_);
    EXPECT_EQ(first_.frameFlags & kFrameFlagSizeMismatch, 0U);
    NewFrame(Context(), &second_, 0, nullptr);
    Feed(DataPacket(1, 5), &second_);
    EXPECT_NE(second_.frameFlags & kFrameFlagSizeMismatch, 0U);
}

TEST_F(FrameAssemblyTest, StatusPacketLengthDecidesWhatIsTaken) {
    struct Case {
        ULONG length;
        bool taken;
        bool statistics;
    };
    for (const Case& c : {Case{19, false, false}, Case{20, true, false}, Case{52, true, false},
                          Case{53, true, true}, Case{64, true, true}}) {
        SCOPED_TRACE(c.length);
        extension_ = std::make_unique<DeviceExtension>();
        first_ = {};
        StartFrame(&first_, 1, 10);
        const PacketResult result = Feed(StatusPacket(c.length, 1234, 0x80, 9), &first_);
        EXPECT_EQ(result.bytes, 0U);
        EXPECT_EQ(result.offset, 2U);
        EXPECT_EQ(result.flags & kPacketDropFrame, 0U);
        EXPECT_EQ(Context()->expectedFrameBytes, c.taken ? 1234U : 0U);
        EXPECT_EQ(first_.status[0], c.taken ? 0x5A : 0);
        EXPECT_EQ(Context()->statusBlock[1], c.taken ? 0xA5 : 0);
        // A 20-byte packet has no button or quality byte: they read as 0.
        EXPECT_EQ(Context()->buttonState, c.length > 20 ? 0x80 : 0);
        EXPECT_EQ(Context()->quality, c.length > 22 ? 9 : 0);
        EXPECT_EQ(Context()->statistics[0], c.statistics ? 24 : 0);
        EXPECT_EQ(Context()->statistics[28], c.statistics ? 52 : 0);
        if (c.taken && c.length < 53) {
            // Bytes the packet did not carry are not taken from beyond it.
            EXPECT_EQ(first_.status[52], 0);
        }
    }
}

// The button byte is a state: 0x80, 0x80 is one press; 0x80, 0x00, 0x80 two.
TEST_F(FrameAssemblyTest, ButtonCountsPressesNotHeldStates) {
    struct Case {
        std::vector<UCHAR> buttons;
        int presses;
    };
    for (const Case& c : {Case{{0x80, 0x80}, 1}, Case{{0x80, 0x00, 0x80}, 2}, Case{{0x00, 0x00}, 0},
                          Case{{0x81, 0x80, 0x7F, 0xFF}, 2}}) {
        extension_ = std::make_unique<DeviceExtension>();
        int stills = 0;
        UCHAR toggle = 1;
        for (UCHAR button : c.buttons) {
            CameraFrameContext frame{};
            StartFrame(&frame, toggle, 10);
            toggle ^= 1;
            const PacketResult result = Feed(StatusPacket(53, 10, button), &frame);
            if ((result.flags & kPacketFrameIsStill) != 0) {
                ++stills;
                EXPECT_NE(EventFlags(Context()) & kEventButtonPressed, 0);
                ClearEventFlags(Context(), kEventButtonPressed);
            }
        }
        EXPECT_EQ(stills, c.presses) << "after " << c.buttons.size() << " status packets";
        EXPECT_EQ(EventFlags(Context()) & kEventButtonPressed, 0);
    }
}

// With the frame flag set the button byte is not looked at.
TEST_F(FrameAssemblyTest, FrameFlagIsCopiedAndHidesTheButton) {
    StartFrame(&first_, 1, 10);
    const PacketResult result = Feed(StatusPacket(53, 10, 0x80, 7, 0x01), &first_);
    EXPECT_NE(first_.frameFlags & kFrameFlagStatus, 0U);
    EXPECT_EQ(result.flags, 0U);
    EXPECT_EQ(Context()->buttonState, 0);
}

TEST_F(FrameAssemblyTest, SnapshotRequestMarksTheFrameOnce) {
    RequestSnapshot(Context());
    StartFrame(&first_, 1, 10);
    EXPECT_EQ(Feed(StatusPacket(53, 10, 0), &first_).flags, kPacketFrameIsStill);
    EXPECT_EQ(Context()->snapshotRequested, 0);
    EXPECT_EQ(EventFlags(Context()) & kEventButtonPressed, 0);  // not a press: nothing to count
    StartFrame(&second_, 0, 10);
    EXPECT_EQ(Feed(StatusPacket(53, 10, 0), &second_).flags, 0U);
}

// Without a read the status packet drops the frame and a press in it is seen only later.
TEST_F(FrameAssemblyTest, StatusPacketWithoutReadDropsTheFrameAndLeavesTheButton) {
    StartFrame(&first_, 1, 10);
    const PacketResult result = Feed(StatusPacket(53, 10, 0x80), nullptr);
    EXPECT_EQ(result.flags, kPacketDropFrame);
    EXPECT_EQ(result.bytes, 0U);
    EXPECT_EQ(Context()->buttonState, 0);
    EXPECT_EQ(Context()->expectedFrameBytes, 0U);
    EXPECT_EQ(EventFlags(Context()), 0);

    // The press shows again with the next frame that has a read.
    StartFrame(&second_, 0, 10);
    EXPECT_EQ(Feed(StatusPacket(53, 10, 0x80), &second_).flags, kPacketFrameIsStill);
}

TEST_F(FrameAssemblyTest, BadPacketsDropTheFrame) {
    StartFrame(&first_, 1, 10);
    struct Case {
        const char* what;
        std::vector<UCHAR> packet;
        USBD_STATUS status;
    };
    const Case cases[] = {
        {"bus error on a data packet", DataPacket(0, 20), USBD_STATUS_ISOCH_REQUEST_FAILED},
        {"bus error on a status packet", StatusPacket(53, 10, 0x80), USBD_STATUS_STALL_PID},
        {"unknown first byte", {0x03, 0xA0, 1, 2}, USBD_STATUS_SUCCESS},
        {"data marker with a wrong nibble", {0x02, 0xB0, 1, 2}, USBD_STATUS_SUCCESS},
        {"one byte", {0x02}, USBD_STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PacketResult result = Feed(c.packet, &first_, c.status);
        EXPECT_EQ(result.bytes, 0U);
        EXPECT_EQ(result.flags, kPacketDropFrame);
        EXPECT_FALSE(result.frameIsNew);
        EXPECT_EQ(Context()->frameToggle, 1);  // a damaged packet starts no frame
        EXPECT_EQ(Context()->frameBytes, 10U);
        EXPECT_EQ(Context()->buttonState, 0);
    }
}

TEST_F(FrameAssemblyTest, EmptyPacketOnlyClearsTheOffset) {
    const PacketResult result = Feed({}, &first_);
    EXPECT_EQ(result.bytes, 0U);
    EXPECT_EQ(result.offset, 0U);
    EXPECT_EQ(result.flags, 0xDEADU);
    EXPECT_EQ(result.frameIsNew, 0x77);
}

TEST_F(FrameAssemblyTest, NewFrameWithoutReadResetsOnlyTheExpectedSize) {
    StartFrame(&first_, 1, 10);
    Feed(StatusPacket(53, 10, 0), &first_);
    first_.frameFlags = kFrameFlagStatus;
    NewFrame(Context(), nullptr, 0, nullptr);
    EXPECT_EQ(Context()->expectedFrameBytes, 0U);
    EXPECT_EQ(first_.frameFlags, kFrameFlagStatus);
    NewFrame(Context(), &first_, 0, nullptr);
    EXPECT_EQ(first_.frameFlags, 0U);
    EXPECT_EQ(first_.status[0], 0);
}

}  // namespace
