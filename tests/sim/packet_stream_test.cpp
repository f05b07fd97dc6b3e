/*
 * Records the camera's isochronous packets with sim::RecordPackets under chosen RecordOptions,
 * regroups them into frames with WalkPackets, and checks each frame's data packets, its 64-byte
 * status packet and its JPEG payload, decoded independently through the probe. The status fields
 * read are the mean brightness at byte 2, a centre-weighted one at 3, the frame number at 4, the
 * damage bit in 14, the payload size at 16, the button byte at 20, the quality at 22 and the red,
 * green and blue windows from 24, 34 and 44. Fault cases compare a faulted recording with one made
 * without faults.
 */
#include <gtest/gtest.h>

#include "sim/packet_recorder.h"
#include "tests/sim/jpeg_probe.h"
#include "tests/sim/packet_walk.h"

namespace simtest {
namespace {

using sim::RecordOptions;
using sim::StreamFault;

// Walks the packets before handing them back, since they are moved out afterwards; callers that
// pass keep get the raw packets to check positions and USB statuses.
std::vector<SeenFrame> Record(const RecordOptions& options,
                              std::vector<sim::RecordedPacket>* keep = nullptr) {
    std::vector<sim::RecordedPacket> packets = sim::RecordPackets(options);
    std::vector<SeenFrame> frames = WalkPackets(packets);
    if (keep != nullptr) {
        *keep = std::move(packets);
    }
    return frames;
}

TEST(PacketStream, FramesGoInSlicesOfThePacketSizeFollowedByTheirStatus) {
    for (std::uint8_t setting : {std::uint8_t{1}, std::uint8_t{2}}) {
        // Alternate setting 1 sends 768-byte packets and setting 2 sends 1024-byte ones; every
        // data packet but a frame's last is full.
        const std::size_t packetSize = setting == 1 ? 768 : 1024;
        RecordOptions options;
        options.frames = 3;
        options.alternateSetting = setting;
        std::vector<sim::RecordedPacket> packets;
        const std::vector<SeenFrame> frames = Record(options, &packets);
        ASSERT_EQ(frames.size(), 3u);
        std::size_t expectedFirst = 0;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const SeenFrame& frame = frames[f];
            SCOPED_TRACE(testing::Message() << "setting " << int{setting} << " frame " << f);
            // The toggle starts at 1 and changes with every frame.
            EXPECT_EQ(frame.toggle, f % 2 == 0 ? 1 : 0);
            EXPECT_EQ(frame.firstPacket, expectedFirst);
            for (std::size_t p = 0; p + 1 < frame.dataLengths.size(); ++p) {
                EXPECT_EQ(frame.dataLengths[p], packetSize);
            }
            EXPECT_GT(frame.dataLengths.back(), 2u);
            EXPECT_LE(frame.dataLengths.back(), packetSize);
            // The status packet comes right after the last data packet.
            const std::size_t statusIndex = frame.firstPacket + frame.dataLengths.size();
            ASSERT_LT(statusIndex, packets.size());
            EXPECT_EQ(packets[statusIndex].bytes, frame.status);
            // With no frame period, the next frame's data starts on the packet right after this
            // status.
            expectedFirst = statusIndex + 1;

            ASSERT_EQ(frame.status.size(), 64u);
            // The size field at byte 16 counts every payload byte; bit 0 of byte 14 is the damage
            // flag, byte 20 the button byte and byte 22 the quality, all at rest here; byte 4
            // numbers frames from 0.
            EXPECT_EQ(U32At(frame.status, 16), frame.payload.size());
            EXPECT_EQ(frame.status[14] & 1, 0);
            EXPECT_EQ(frame.status[20], 0);
            EXPECT_EQ(frame.status[22], sim::kDefaultQuality);
            EXPECT_EQ(U32At(frame.status, 4), f);

            const DecodedJpeg decoded = DecodeJpeg(frame.payload);
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.width, 640);
            EXPECT_EQ(decoded.height, 480);
        }
        EXPECT_EQ(packets.size(), expectedFirst);
        for (const sim::RecordedPacket& packet : packets) {
            EXPECT_EQ(packet.status, USBD_STATUS_SUCCESS);
        }
    }
}

// A scene of nine solid windows: each window of the bridge's 3 x 3 grid sees one colour.
sim::Picture NineWindows() {
    // One pixel per window: pixel k of the 3 x 3 picture stands for window k, with red 20 to 220,
    // green 240 to 80 and blue alternating 250 and 10 so that neighbours differ.
    sim::Picture scene{3, 3, {}};
    for (int k = 0; k < 9; ++k) {
        scene.rgb.push_back(static_cast<std::uint8_t>(20 + 25 * k));   // red rises
        scene.rgb.push_back(static_cast<std::uint8_t>(240 - 20 * k));  // green falls
        scene.rgb.push_back(static_cast<std::uint8_t>(k % 2 == 0 ? 250 : 10));
    }
    return scene;
}

TEST(PacketStream, StatusCarriesTheWindowStatisticsOfThePicture) {
    RecordOptions options;
    options.scene = NineWindows();
    const std::vector<SeenFrame> frames = Record(options);
    ASSERT_EQ(frames.size(), 1u);
    const std::vector<std::uint8_t>& status = frames[0].status;
    ASSERT_EQ(status.size(), 64u);
    // Window values are the channel mean scaled by 231 / 250, rounded half up: 250 gives 231 and
    // 20 gives 4745 / 250 = 18.
    auto window = [](int value) { return (value * 231 + 125) / 250; };
    int brightnessSum = 0;
    for (int k = 0; k < 9; ++k) {
        const int red = 20 + 25 * k;
        const int green = 240 - 20 * k;
        const int blue = k % 2 == 0 ? 250 : 10;
        EXPECT_EQ(status[24 + k], window(red)) << "window " << k;
        EXPECT_EQ(status[34 + k], window(green)) << "window " << k;
        EXPECT_EQ(status[44 + k], window(blue)) << "window " << k;
        brightnessSum += (red + 2 * green + blue) / 4;
    }
    // 640 x 480 splits into windows of unequal sizes; the mean is close to the windows' mean.
    EXPECT_NEAR(status[2], brightnessSum / 9, 2);
    // Byte 3 weighs the centre window 8 times and the other eight once each, 16 shares in all; the
    // centre k = 4 has red 120, green 160 and blue 250, so its brightness is 172.
    const int centre = (20 + 100 + 2 * (240 - 80) + 250) / 4;
    EXPECT_NEAR(status[3], (8 * centre + brightnessSum - centre) / 16, 2);
}

TEST(PacketStream, StatisticsFollowTheTestScene) {
    RecordOptions options;
    const std::vector<SeenFrame> frames = Record(options);
    ASSERT_EQ(frames.size(), 1u);
    const DecodedJpeg picture = DecodeJpeg(frames[0].payload);
    ASSERT_TRUE(picture.ok);
    // Window means measured on what the frame shows, against what the status packet says.
    for (int k = 0; k < 9; ++k) {
        // The windows are thirds of the decoded picture: for 640 columns the bounds are 0, 213,
        // 426 and 640.
        const int x0 = (k % 3) * picture.width / 3;
        const int x1 = (k % 3 + 1) * picture.width / 3;
        const int y0 = (k / 3) * picture.height / 3;
        const int y1 = (k / 3 + 1) * picture.height / 3;
        for (int c = 0; c < 3; ++c) {
            long long sum = 0;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    sum += picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3 +
                                       static_cast<std::size_t>(c)];
                }
            }
            // The mean is taken on the decoded pixels, then scaled by 231 / 250 like the status
            // values but truncated, which the tolerance absorbs.
            const long long mean = sum / ((x1 - x0) * (y1 - y0));
            // Fine lines lose some contrast in the compression.
            EXPECT_NEAR(frames[0].status[24 + 10 * c + k], mean * 231 / 250, 6)
                << "window " << k << " channel " << c;
        }
    }
}

struct SizeCase {
    std::uint8_t sensorRegister;
    int width;
    int height;
};

TEST(PacketStream, SizeCodeOfRegister7SelectsThePictureSize) {
    for (const SizeCase& size :
         {SizeCase{0x05, 640, 480}, SizeCase{0x15, 320, 240}, SizeCase{0x25, 160, 120},
          SizeCase{0x45, 352, 288}, SizeCase{0x5D, 176, 144}, SizeCase{0x35, 640, 480}}) {
        RecordOptions options;
        // Code 0x35 gives 640 x 480, as 0x05 does.
        options.sensorRegister = size.sensorRegister;
        const std::vector<SeenFrame> frames = Record(options);
        ASSERT_EQ(frames.size(), 1u);
        const DecodedJpeg decoded = DecodeJpeg(frames[0].payload);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, size.width) << std::hex << int{size.sensorRegister};
        EXPECT_EQ(decoded.height, size.height) << std::hex << int{size.sensorRegister};
    }
}

TEST(PacketStream, WithoutHeaderTheFrameIsTheScanThatTheHostHeaderCompletes) {
    RecordOptions options;
    options.withHeader = false;
    options.sensorRegister = 0x45;
    options.quality = 11;
    const std::vector<SeenFrame> frames = Record(options);
    ASSERT_EQ(frames.size(), 1u);
    const std::vector<std::uint8_t>& payload = frames[0].payload;
    ASSERT_GT(payload.size(), 2u);
    // The payload lacks the start-of-image marker FF D8 but ends with the end-of-image marker FF
    // D9, and the size field and quality byte describe just that scan.
    EXPECT_FALSE(payload[0] == 0xFF && payload[1] == 0xD8);
    EXPECT_EQ(payload[payload.size() - 2], 0xFF);
    EXPECT_EQ(payload[payload.size() - 1], 0xD9);
    EXPECT_EQ(U32At(frames[0].status, 16), payload.size());
    EXPECT_EQ(frames[0].status[22], 11);

    // The 638-byte header for Q 11 and 352 x 288, the size that code 0x45 selects, prepended to
    // the scan makes a stream libjpeg decodes at that size.
    std::vector<std::uint8_t> completed = HostHeaderTemplate(11, 352, 288);
    completed.insert(completed.end(), payload.begin(), payload.end());
    const DecodedJpeg decoded = DecodeJpeg(completed);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, 352);
    EXPECT_EQ(decoded.height, 288);
}

TEST(PacketStream, QualitySettingReachesTablesAndStatus) {
    RecordOptions options;
    options.quality = 20;
    const std::vector<SeenFrame> frames = Record(options);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].status[22], 20);
    // Entry 0 of stored table 0, in zig-zag order, is the base value 6 scaled by Q 20.
    EXPECT_EQ(StoredQuantTable(frames[0].payload, 0)[0], ScaleByQuality(6, 20));
    // Q 40 does not fit five bits: the bridge stays at its highest value.
    options.quality = 40;
    const std::vector<SeenFrame> capped = Record(options);
    ASSERT_EQ(capped.size(), 1u);
    EXPECT_EQ(capped[0].status[22], 31);
}

TEST(PacketStream, ButtonIsHeldInTheStatusOfTheFramesItCovers) {
    RecordOptions options;
    options.frames = 5;
    options.sensorRegister = 0x25;
    // The pair gives the first and last frame held, both included: frames 1, 2 and 3 carry 0x80 in
    // byte 20.
    options.buttonHeld = std::pair<std::uint32_t, std::uint32_t>{1, 3};
    const std::vector<SeenFrame> frames = Record(options);
    ASSERT_EQ(frames.size(), 5u);
    const std::array<std::uint8_t, 5> expected = {0x00, 0x80, 0x80, 0x80, 0x00};
    for (std::size_t f = 0; f < frames.size(); ++f) {
        EXPECT_EQ(frames[f].status[20], expected[f]) << "frame " << f;
    }
}

TEST(PacketStream, FramePeriodLeavesEmptyPacketsBetweenFrames) {
    RecordOptions options;
    options.frames = 3;
    options.sensorRegister = 0x25;
    // With a period of 40 packets, frames start at packets 0, 40 and 80, and the packets between a
    // status and the next frame are empty.
    options.framePeriod = 40;
    std::vector<sim::RecordedPacket> packets;
    const std::vector<SeenFrame> frames = Record(options, &packets);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].firstPacket, 40u);
    EXPECT_EQ(frames[2].firstPacket, 80u);
    // From the packet after frame 0's status up to packet 39, just before frame 1.
    for (std::size_t i = frames[0].firstPacket + frames[0].dataLengths.size() + 1; i < 40; ++i) {
        EXPECT_TRUE(packets[i].bytes.empty()) << "packet " << i;
    }
}

struct FaultCase {
    const char* name;
    StreamFault fault;
};

class PacketFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(PacketFaults, OnlyTheScriptedFrameIsHit) {
    RecordOptions options;
    options.frames = 3;
    // Only frame 1 of three carries the fault; the same options without faults make the reference.
    options.faults = {{1, GetParam().fault}};
    std::vector<sim::RecordedPacket> packets;
    const std::vector<SeenFrame> frames = Record(options, &packets);
    ASSERT_EQ(frames.size(), 3u);
    RecordOptions clean = options;
    clean.faults.clear();
    const std::vector<SeenFrame> reference = Record(clean);
    ASSERT_EQ(reference.size(), 3u);

    // The frames before and after arrive as they would without the fault; a failed transfer may
    // reach into the frame after.
    EXPECT_EQ(frames[0].payload, reference[0].payload);
    EXPECT_EQ(frames[0].status, reference[0].status);
    if (GetParam().fault != StreamFault::FailedTransfer) {
        EXPECT_EQ(frames[2].payload, reference[2].payload);
        EXPECT_EQ(frames[2].status, reference[2].status);
    }
    const SeenFrame& hit = frames[1];
    const SeenFrame& good = reference[1];
    std::size_t errors = 0;
    for (const sim::RecordedPacket& packet : packets) {
        // USBD_SUCCESS sorts out the packets with a failing USB status; the fault cases below say
        // how many there must be.
        errors += USBD_SUCCESS(packet.status) ? 0 : 1;
    }
    switch (GetParam().fault) {
        case StreamFault::PacketError:
            // A packet error marks frame 1's first data packet with kPacketErrorStatus, yet its
            // data still arrives, so the payload matches.
            EXPECT_EQ(errors, 1u);
            EXPECT_EQ(hit.dataStatus[0], sim::kPacketErrorStatus);
            EXPECT_EQ(hit.payload, good.payload);
            break;
        case StreamFault::FailedTransfer: {
            // One whole transfer of 32 packets: the first to start after frame 0's status packet,
            // when frame 1 is next.
            const std::size_t frame0Status = frames[0].firstPacket + frames[0].dataLengths.size();
            // Transfers are 32 packets long: if frame 0's status sits at packet 40, (40 / 32 + 1)
            // x 32 = 64, so packets 64 to 95 fail; a status at 64 would put the failed transfer at
            // 96.
            const std::size_t first = (frame0Status / 32 + 1) * 32;
            ASSERT_LE(first + 32, packets.size());
            EXPECT_EQ(errors, 32u);
            for (std::size_t i = first; i < first + 32; ++i) {
                EXPECT_EQ(packets[i].status, sim::kPacketErrorStatus) << "packet " << i;
            }
            break;
        }
        case StreamFault::CutShort:
            // Cut short: half the payload arrives, as a prefix of the good one, while the size
            // field still gives the full length.
            EXPECT_EQ(hit.payload.size(), good.payload.size() / 2);
            EXPECT_TRUE(std::equal(hit.payload.begin(), hit.payload.end(), good.payload.begin()));
            EXPECT_EQ(U32At(hit.status, 16), good.payload.size());
            break;
        case StreamFault::WrongSize:
            EXPECT_EQ(hit.payload, good.payload);
            // Wrong size: the payload is whole but the size field claims 100 bytes more.
            EXPECT_EQ(U32At(hit.status, 16), good.payload.size() + 100);
            break;
        case StreamFault::ShortStatus:
            // Short and partial status: only the first 16 or 40 bytes of the status arrive,
            // matching the good ones.
            EXPECT_EQ(hit.status.size(), 16u);
            EXPECT_TRUE(std::equal(hit.status.begin(), hit.status.end(), good.status.begin()));
            break;
        case StreamFault::PartialStatus:
            EXPECT_EQ(hit.status.size(), 40u);
            EXPECT_TRUE(std::equal(hit.status.begin(), hit.status.end(), good.status.begin()));
            break;
        case StreamFault::DamagedFrame:
            // Damaged frame: bit 0 of status byte 14 is set while the payload is untouched.
            EXPECT_EQ(hit.status[14], 0x01);
            EXPECT_EQ(hit.payload, good.payload);
            break;
    }
    // The other faults touch only payload or status contents, so every packet's USB status stays
    // successful.
    if (GetParam().fault != StreamFault::PacketError &&
        GetParam().fault != StreamFault::FailedTransfer) {
        EXPECT_EQ(errors, 0u);
    }
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(EachFault, PacketFaults,
                         testing::Values(FaultCase{"PacketError", StreamFault::PacketError},
                                         FaultCase{"FailedTransfer", StreamFault::FailedTransfer},
                                         FaultCase{"CutShort", StreamFault::CutShort},
                                         FaultCase{"WrongSize", StreamFault::WrongSize},
                                         FaultCase{"ShortStatus", StreamFault::ShortStatus},
                                         FaultCase{"PartialStatus", StreamFault::PartialStatus},
                                         FaultCase{"DamagedFrame", StreamFault::DamagedFrame}),
                         [](const testing::TestParamInfo<FaultCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

}  // namespace
}  // namespace simtest
