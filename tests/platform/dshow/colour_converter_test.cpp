// The colour converter's pixel conversion: BGR rows padded to four bytes in, BGRX rows out.
#include "platform/dshow/colour_converter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every width from 1 to 9 crosses the four-pixel steps and each row padding (0 to 3 bytes);
// each source byte is distinct within a row, the padding is 0xEE and must not show.
TEST(ConvertRgb24ToRgb32Test, EveryPixelKeepsItsBytesWithAZeroFourthByte) {
    constexpr LONG kHeight = 3;
    for (LONG width = 1; width <= 9; ++width) {
        SCOPED_TRACE(width);
        const LONG stride = dshow::BitmapStride(width, 24);
        std::vector<BYTE> source(static_cast<std::size_t>(stride * kHeight), 0xEE);
        std::vector<BYTE> expected;
        for (LONG row = 0; row < kHeight; ++row) {
            for (LONG x = 0; x < width; ++x) {
                for (int channel = 0; channel < 3; ++channel) {
                    const auto value = static_cast<BYTE>(row * 64 + x * 3 + channel + 1);
                    source[static_cast<std::size_t>(row * stride + x * 3 + channel)] = value;
                    expected.push_back(value);
                }
                expected.push_back(0);
            }
        }
        std::vector<BYTE> target(static_cast<std::size_t>(width * 4 * kHeight) + 4, 0x55);
        dshow::ConvertRgb24ToRgb32(source.data(), target.data(), width, kHeight);
        EXPECT_EQ(std::vector<BYTE>(target.begin(), target.end() - 4), expected);
        // Nothing written past the picture.
        EXPECT_EQ(target.back(), 0x55);
    }
}

}  // namespace
