/*
 * Computes white-balance gains relative to green on a scale where 32 stands for 1.0.
 * OwnBalanceTarget samples the picture through the sensor tables and keeps pixels whose red/green
 * and blue/green lie near the polyline through the three lights' casts. It balances on those
 * pixels when there are enough of them, else on all samples. OwnBalanceStep moves the gains in use
 * about a quarter of the way toward such a target per call, and GreyWorldGains balances on the
 * plain channel sums of every pixel.
 */
#include "sim/bridge_balance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "sim/illuminant.h"

namespace sim {
namespace {

// Gains are fixed point with 32 as 1.0, so green always gets 32 and a gain of 64 doubles a
// channel.
constexpr unsigned kUnity = 32;
// A channel below this is too dark to tell colour by; at or above the other it may be clipped.
constexpr unsigned kDarkLevel = 16;
constexpr unsigned kClippedLevel = 250;
// How far (in red/green and blue/green) a pixel may lie from the light locus and still count as
// a grey surface.
constexpr double kLocusTolerance = 0.06;
// The bridge samples every other pixel of every other row.
constexpr int kSampleStep = 2;
// Fewer grey pixels than this share of the samples leave the estimate to grey world.
constexpr std::size_t kGreyShareDivisor = 100;

struct Point {
    double rg;
    double bg;
};

// The colours of a grey surface under each light, ordered by their red/green.
std::vector<Point> LightLocus() {
    std::vector<Point> locus;
    for (const Illuminant light :
         {Illuminant::Daylight, Illuminant::Tungsten, Illuminant::Fluorescent}) {
        const std::array<unsigned, 3> cast = IlluminantCast(light);
        locus.push_back(
            {static_cast<double>(cast[0]) / cast[1], static_cast<double>(cast[2]) / cast[1]});
    }
    // Sorting by red/green makes neighbouring lights consecutive, so the segments run from one end
    // of the locus to the other.
    std::sort(locus.begin(), locus.end(), [](Point a, Point b) { return a.rg < b.rg; });
    return locus;
}

double DistanceToSegment(Point p, Point a, Point b) {
    const double dx = b.rg - a.rg;
    const double dy = b.bg - a.bg;
    const double length = dx * dx + dy * dy;
    // t projects the point onto the segment and is clamped, so a point beyond an end is measured
    // to that end; a zero-length segment is measured to its start. Example: for the segment
    // (1,1)-(2,1) and the point (2.5,1.03), t clamps to 1 and the distance is 0.03.
    const double t =
        length == 0 ? 0 : std::clamp(((p.rg - a.rg) * dx + (p.bg - a.bg) * dy) / length, 0.0, 1.0);
    return std::hypot(p.rg - (a.rg + t * dx), p.bg - (a.bg + t * dy));
}

bool NearLocus(const std::vector<Point>& locus, Point p) {
    // With three lights there are two segments to check; a pixel within 0.06 of either one counts
    // as grey.
    for (std::size_t i = 0; i + 1 < locus.size(); ++i) {
        if (DistanceToSegment(p, locus[i], locus[i + 1]) <= kLocusTolerance) {
            return true;
        }
    }
    return false;
}

std::uint8_t GainToGreen(std::uint64_t green, std::uint64_t channel) {
    if (channel == 0 || green == 0) {
        return kUnity;  // nothing to balance against
    }
    // Division is rounded: a green sum of 6000 and a red sum of 4000 give (192000 + 2000) / 4000 =
    // 48, which scales red by 1.5.
    const std::uint64_t gain = (green * kUnity + channel / 2) / channel;
    // The gain is clamped to 1..255 so it fits a byte and is never zero.
    return static_cast<std::uint8_t>(std::clamp<std::uint64_t>(gain, 1, 255));
}

std::array<std::uint8_t, 3> GainsOf(const std::array<std::uint64_t, 3>& sums) {
    return {GainToGreen(sums[1], sums[0]), static_cast<std::uint8_t>(kUnity),
            GainToGreen(sums[1], sums[2])};
}

}  // namespace

std::array<std::uint8_t, 3> OwnBalanceTarget(const Picture& picture, const ChannelTables& sensor) {
    // The locus is built on the first call and kept for all later calls.
    static const std::vector<Point> locus = LightLocus();
    std::array<std::uint64_t, 3> grey{};
    std::array<std::uint64_t, 3> all{};
    std::size_t greyCount = 0;
    std::size_t samples = 0;
    for (int y = 0; y < picture.height; y += kSampleStep) {
        for (int x = 0; x < picture.width; x += kSampleStep) {
            const std::uint8_t* pixel = picture.Pixel(x, y);
            // Each channel is first mapped through its own sensor table.
            const std::array<unsigned, 3> value = {sensor[0][pixel[0]], sensor[1][pixel[1]],
                                                   sensor[2][pixel[2]]};
            ++samples;
            for (std::size_t c = 0; c < 3; ++c) {
                // Every sample, dark or clipped ones included, feeds the fallback sums.
                all[c] += value[c];
            }
            // A pixel with any channel below 16, or any at 250 or above, is left out of grey
            // detection. Green is therefore at least 16 below, so the ratios never divide by zero.
            if (*std::min_element(value.begin(), value.end()) < kDarkLevel ||
                *std::max_element(value.begin(), value.end()) >= kClippedLevel) {
                continue;
            }
            const Point colour = {static_cast<double>(value[0]) / value[1],
                                  static_cast<double>(value[2]) / value[1]};
            if (NearLocus(locus, colour)) {
                ++greyCount;
                for (std::size_t c = 0; c < 3; ++c) {
                    grey[c] += value[c];
                }
            }
        }
    }
    // The test needs at least one grey pixel and at least 1% of the samples: 1000 samples need 10
    // grey pixels, while under 100 samples a single one is enough because 99 / 100 is 0.
    const bool enoughGrey = greyCount > 0 && greyCount >= samples / kGreyShareDivisor;
    return GainsOf(enoughGrey ? grey : all);
}

std::array<std::uint8_t, 3> OwnBalanceStep(const std::array<std::uint8_t, 3>& inUse,
                                           const std::array<std::uint8_t, 3>& target) {
    std::array<std::uint8_t, 3> next{};
    for (std::size_t c = 0; c < 3; ++c) {
        const int from = inUse[c];
        const int to = target[c];
        const int difference = to - from;
        // A gain of zero in use is taken as unset and jumps straight to the target.
        if (from == 0) {
            next[c] = target[c];
        } else if (std::abs(difference) <= 1) {
            next[c] = inUse[c];
        } else {
            // The step is a quarter of the gap and at least 1, so it never overshoots: 32 toward
            // 48 steps by 4 to 36, and 32 toward 35 steps by 1 to 33.
            const int step = std::max(1, std::abs(difference) / 4);
            next[c] = static_cast<std::uint8_t>(from + (difference > 0 ? step : -step));
        }
    }
    return next;
}

std::array<std::uint8_t, 3> GreyWorldGains(const Picture& picture) {
    std::array<std::uint64_t, 3> sums{};
    // Every pixel counts here, three bytes at a time with no sensor tables; a trailing partial
    // pixel is ignored.
    for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
        for (std::size_t c = 0; c < 3; ++c) {
            sums[c] += picture.rgb[i + c];
        }
    }
    return GainsOf(sums);
}

}  // namespace sim
