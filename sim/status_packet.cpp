/*
 * Measures a picture the way the bridge reports it and packs the results into the status packet.
 * MeasurePicture divides the picture into a 3 x 3 grid of windows. It sums each channel and the
 * brightness per window, then derives scaled channel means, a whole-picture mean and a
 * centre-weighted mean. BuildStatusPacket places these, with the frame fields, at fixed offsets in
 * a zero-filled packet, leaving unused bytes zero.
 */
#include "sim/status_packet.h"

#include <algorithm>

namespace sim {
namespace {

constexpr std::uint8_t kStatusSignature0 = 0x5A;
constexpr std::uint8_t kStatusSignature1 = 0xA5;

unsigned Brightness(const std::uint8_t* pixel) {
    // Green counts twice, so pure red (255, 0, 0) has brightness 63.
    return (pixel[0] + 2u * pixel[1] + pixel[2]) / 4u;
}

std::uint8_t RoundedMean(std::uint64_t sum, std::uint64_t count) {
    // Rounds to the nearest value, and a count of zero gives 0.
    return static_cast<std::uint8_t>(count == 0 ? 0 : (sum + count / 2) / count);
}

void PutU32(std::vector<std::uint8_t>& packet, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        // Little-endian, low byte first.
        packet[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

PictureMeasures MeasurePicture(const Picture& picture) {
    PictureMeasures measures;
    std::array<std::array<std::uint64_t, 3>, 9> sums{};
    std::array<std::uint64_t, 9> counts{};
    std::array<std::uint64_t, 9> brightness{};
    // Window column k covers the x with x * 3 / width == k: from ceil(k * width / 3) on.
    std::array<int, 4> columnStart{};
    for (int k = 0; k <= 3; ++k) {
        // For width 10 the starts are 0, 4, 7 and 10, matching x * 3 / 10 over x 0 to 9.
        columnStart[static_cast<std::size_t>(k)] = (k * picture.width + 2) / 3;
    }
    for (int y = 0; y < picture.height; ++y) {
        const int row = y * 3 / picture.height;
        for (int column = 0; column < 3; ++column) {
            const auto window = static_cast<std::size_t>(row * 3 + column);
            const int from = columnStart[static_cast<std::size_t>(column)];
            const int to = columnStart[static_cast<std::size_t>(column) + 1];
            // Pictures narrower than three pixels leave some columns empty, and those are skipped.
            if (from >= to) {
                continue;
            }
            std::uint64_t red = 0, green = 0, blue = 0, bright = 0;
            const std::uint8_t* pixel = picture.Pixel(from, y);
            for (int x = from; x < to; ++x, pixel += 3) {
                red += pixel[0];
                green += pixel[1];
                blue += pixel[2];
                bright += Brightness(pixel);
            }
            sums[window][0] += red;
            sums[window][1] += green;
            sums[window][2] += blue;
            counts[window] += static_cast<std::uint64_t>(to - from);
            brightness[window] += bright;
        }
    }
    constexpr std::array<std::size_t, 3> kChannelStart = {0, 10, 20};
    std::uint64_t allSum = 0;
    std::uint64_t allCount = 0;
    for (std::size_t k = 0; k < 9; ++k) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint64_t mean =
                counts[k] == 0 ? 0 : (sums[k][c] + counts[k] / 2) / counts[k];
            // Full scale 255 becomes (255 * 231 + 125) / 250 = 236. Indexing from 0, 10 and 20
            // leaves statistics bytes 9 and 19 as zero gap bytes.
            measures.statistics[kChannelStart[c] + k] =
                static_cast<std::uint8_t>((mean * 231 + 125) / 250);
        }
        allSum += brightness[k];
        allCount += counts[k];
    }
    // Taken over all pixels, so larger windows weigh more.
    measures.meanAll = RoundedMean(allSum, allCount);
    // The centre window counts as much as the eight around it together.
    constexpr std::size_t kCentre = 4;
    std::uint64_t centreWeighted = 0;
    std::uint64_t centreWeights = 0;
    for (std::size_t k = 0; k < 9; ++k) {
        if (counts[k] == 0) {
            continue;
        }
        const std::uint64_t weight = k == kCentre ? 8 : 1;
        // Each window counts through its own rounded mean. For example, a centre of 200 and eight
        // windows of 100 give (1600 + 800) / 16 = 150.
        centreWeighted += weight * ((brightness[k] + counts[k] / 2) / counts[k]);
        centreWeights += weight;
    }
    measures.meanCentre = RoundedMean(centreWeighted, centreWeights);
    return measures;
}

std::vector<std::uint8_t> BuildStatusPacket(const StatusFields& fields) {
    std::vector<std::uint8_t> packet(kStatusPacketLength, 0);
    packet[0] = kStatusSignature0;
    packet[1] = kStatusSignature1;
    packet[kStatusMeanAll] = fields.measures.meanAll;
    packet[kStatusMeanCentre] = fields.measures.meanCentre;
    PutU32(packet, kStatusFrameNumber, fields.frameNumber);
    packet[kStatusFrameFlag] = fields.frameDamaged ? 0x01 : 0x00;
    PutU32(packet, kStatusJpegBytes, fields.jpegBytes);
    packet[kStatusButton] = fields.buttonHeld ? 0x80 : 0x00;
    // Only 5 bits are kept, so quality 33 is sent as 1.
    packet[kStatusQuality] = static_cast<std::uint8_t>(fields.quality & 0x1F);
    // The 29 statistics bytes fill offsets 24 to 52, the end of the part the host reads.
    std::copy(fields.measures.statistics.begin(), fields.measures.statistics.end(),
              packet.begin() + kStatusStatistics);
    return packet;
}

}  // namespace sim
