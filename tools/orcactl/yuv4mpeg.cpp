/*
 * Builds YUV4MPEG2 output. Yuv4MpegHeader writes the stream line with the frame rate as a reduced
 * fraction. AppendYuv4MpegFrame turns one bottom-up BGR picture into a full-size Y plane, followed
 * by Cb and Cr planes at half size in each direction, using integer BT.601 per pixel for luma and
 * per averaged 2 x 2 block for chroma.
 */
#include "tools/orcactl/yuv4mpeg.h"

#include <algorithm>
#include <numeric>

namespace orcactl {
namespace {

constexpr long long kUnitsPerSecond = 10000000;  // frame intervals count 100 ns
constexpr long long kDefaultInterval = 333333;

struct Rgb {
    int r;
    int g;
    int b;
};

// BT.601 in integers, studio range (Y 16-235, Cb and Cr 16-240), as video players expect a
// YUV4MPEG2 stream without a range tag to be.
std::uint8_t Luma(const Rgb& c) {
    // White (255, 255, 255) gives (56228 >> 8) + 16 = 235 and black gives 16; the +128 rounds
    // before the shift.
    return static_cast<std::uint8_t>(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16);
}
std::uint8_t BlueDifference(const Rgb& c) {
    return static_cast<std::uint8_t>(((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128);
}
std::uint8_t RedDifference(const Rgb& c) {
    return static_cast<std::uint8_t>(((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128);
}

}  // namespace

std::string Yuv4MpegHeader(int width, int height, long long frameInterval) {
    const long long interval = frameInterval > 0 ? frameInterval : kDefaultInterval;
    // The rate is reduced by the gcd: an interval of 400000 gives F25:1, while 333333 shares no
    // factor with 10000000 and stays F10000000:333333. In the header, Ip means progressive and
    // A1:1 square pixels.
    const long long common = std::gcd(kUnitsPerSecond, interval);
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
           std::to_string(kUnitsPerSecond / common) + ":" + std::to_string(interval / common) +
           " Ip A1:1 C420jpeg\n";
}

bool AppendYuv4MpegFrame(int width, int height, std::span<const std::uint8_t> bgr,
                         std::vector<std::uint8_t>* out) {
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    // Checked before anything is appended, so a rejected frame leaves `out` unchanged.
    if (width <= 0 || height <= 0 || bgr.size() < w * h * 3) {
        return false;
    }
    // Top-down row `y` of the picture.
    const auto pixel = [&](std::size_t x, std::size_t y) {
        // Rows are stored bottom-up: with w = 4 and h = 3, pixel (1, 0) starts at ((3 - 1 - 0) * 4
        // + 1) * 3 = 27, and its bytes are blue, green, red.
        const std::uint8_t* p = bgr.data() + ((h - 1 - y) * w + x) * 3;
        return Rgb{p[2], p[1], p[0]};
    };
    static constexpr char kFrame[] = "FRAME\n";
    out->insert(out->end(), kFrame, kFrame + sizeof(kFrame) - 1);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            out->push_back(Luma(pixel(x, y)));
        }
    }
    // Each chroma sample stands for the average colour of the (up to) 2 x 2 pixels it covers.
    const std::size_t cw = (w + 1) / 2;
    const std::size_t ch = (h + 1) / 2;
    std::vector<Rgb> averages;
    averages.reserve(cw * ch);
    for (std::size_t cy = 0; cy < ch; ++cy) {
        for (std::size_t cx = 0; cx < cw; ++cx) {
            Rgb sum{0, 0, 0};
            int count = 0;
            for (std::size_t y = 2 * cy; y < std::min(2 * cy + 2, h); ++y) {
                for (std::size_t x = 2 * cx; x < std::min(2 * cx + 2, w); ++x) {
                    const Rgb c = pixel(x, y);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                    ++count;
                }
            }
            // Adding count / 2 rounds to the nearest value: a sum of 10 over 4 pixels gives 3.
            averages.push_back({(sum.r + count / 2) / count, (sum.g + count / 2) / count,
                                (sum.b + count / 2) / count});
        }
    }
    for (const Rgb& c : averages) {
        out->push_back(BlueDifference(c));
    }
    for (const Rgb& c : averages) {
        out->push_back(RedDifference(c));
    }
    return true;
}

}  // namespace orcactl
