/*
 * Builds the camera's pictures: a fixed test scene, a white square whose place depends on the
 * scene time, and pixmaps loaded from disk, plus in-place reversal and nearest-pixel resizing.
 * Every pixel is reached through Picture::Pixel, which assumes rows of width * 3 bytes with no
 * gaps, so each producer sizes `rgb` before writing. RenderTestScene is RenderStillTestScene
 * followed by DrawMovingSquare, which lets a caller keep the still scene and redraw only the
 * square each frame. Nothing here checks coordinates against the picture's size.
 */
#include "sim/picture.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>

namespace sim {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// Bars at three quarters of full scale, as a signal generator draws them.
constexpr std::array<Rgb, 8> kBars = {{{191, 191, 191},
                                       {191, 191, 0},
                                       {0, 191, 191},
                                       {0, 191, 0},
                                       {191, 0, 191},
                                       {191, 0, 0},
                                       {0, 0, 191},
                                       {16, 16, 16}}};

// Writes through a raw pointer with no bounds check, so (x, y) must lie inside the picture and
// `rgb` must already hold width * height * 3 bytes.
void Put(Picture& picture, int x, int y, Rgb colour) {
    std::uint8_t* pixel = picture.Pixel(x, y);
    pixel[0] = colour.r;
    pixel[1] = colour.g;
    pixel[2] = colour.b;
}

// Spreads positions 0 to length - 1 evenly over 0 to 255, truncating. For example, length 640 and
// position 320 give 320 * 255 / 639 = 127. A length of 0 or 1 gives 0 instead of dividing by zero.
std::uint8_t Ramp(int position, int length) {
    return static_cast<std::uint8_t>(length <= 1 ? 0 : position * 255 / (length - 1));
}

// Picks the band by row. For height 480 the bars cover rows 0 to 239, the grey ramp rows 240 to
// 299, the colour ramp rows 300 to 359, and the detail band rows 360 to 479.
Rgb SceneColour(int x, int y, int width, int height) {
    const int barsEnd = height / 2;
    const int greyEnd = barsEnd + height / 8;
    const int colourEnd = greyEnd + height / 8;
    if (y < barsEnd) {
        // Because x < width, x * 8 / width stays in 0 to 7. For example, width 640 and x 639 give
        // 5112 / 640 = 7.
        return kBars[static_cast<std::size_t>(x * 8 / width)];
    }
    if (y < greyEnd) {
        const std::uint8_t v = Ramp(x, width);
        return {v, v, v};
    }
    if (y < colourEnd) {
        // Red rising left to right against blue falling, green rising down the band.
        const std::uint8_t r = Ramp(x, width);
        // Measured from the band's top row, so green runs from 0 to 255 within the colour band
        // whatever its height.
        const std::uint8_t g = Ramp(y - greyEnd, colourEnd - greyEnd);
        return {r, g, static_cast<std::uint8_t>(255 - r)};
    }
    // Detail: vertical lines on the left half, a checkerboard whose squares shrink to the right.
    if (x < width / 2) {
        // Lines are two pixels wide: x 0 and 1 are light, x 2 and 3 are dark, and so on.
        const bool line = (x / 2) % 2 == 0;
        return line ? Rgb{230, 230, 230} : Rgb{30, 30, 60};
    }
    // The pitch shrinks from 5 at the middle to 1 at the right edge. For width 640, x 320 gives 1
    // + 320 * 8 / 640 = 5, and x 639 gives 1 + 8 / 640 = 1.
    const int pitch = 1 + (width - x) * 8 / width;
    const bool light = ((x / pitch) + (y / pitch)) % 2 == 0;
    return light ? Rgb{240, 200, 40} : Rgb{20, 60, 120};
}

// Skips blanks and comments of a pixmap header.
void SkipBlanks(std::istream& in) {
    while (in) {
        const int c = in.peek();
        if (c == '#') {
            std::string comment;
            // Drops the rest of the comment line, newline included.
            std::getline(in, comment);
        } else if (std::isspace(c) != 0) {
            in.get();
        } else {
            return;
        }
    }
}

// Returns false when extraction fails, for example on a non-digit, on an out-of-range number, or
// at the end of the file.
bool ReadNumber(std::istream& in, int& value) {
    SkipBlanks(in);
    in >> value;
    return static_cast<bool>(in);
}

}  // namespace

Picture RenderStillTestScene(int width, int height) {
    Picture picture{width, height, {}};
    // Sized before any Put, since Put writes through a raw pointer.
    picture.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Put(picture, x, y, SceneColour(x, y, width, height));
        }
    }
    return picture;
}

void DrawMovingSquare(Picture& picture, std::uint32_t sceneTime) {
    const int width = picture.width;
    const int height = picture.height;
    // The square crosses the bars once every 64 frames.
    const int side = std::max(2, height / 12);
    const int span = std::max(1, width - side);
    // Slides the square across width - side pixels in 64 steps. For width 640 and height 480, side
    // is 40 and span is 600, so scene time 32 (or 96) puts the left edge at 300.
    const int left = static_cast<int>((sceneTime % 64) * static_cast<std::uint32_t>(span) / 64);
    // Centres the square on row height / 4, the middle of the bars band. For very small heights
    // this can go negative, which the row loop clamps.
    const int top = height / 4 - side / 2;
    for (int y = std::max(0, top); y < std::min(height, top + side); ++y) {
        for (int x = left; x < std::min(width, left + side); ++x) {
            Put(picture, x, y, {255, 255, 255});
        }
    }
}

// Mirroring swaps pixel pairs from both ends toward the middle, so with an odd width the centre
// column stays put. Flipping swaps whole rows the same way. Doing both turns the picture half
// round.
void Reverse(Picture& picture, bool mirror, bool flip) {
    const std::size_t row = static_cast<std::size_t>(picture.width) * 3;
    if (mirror) {
        for (int y = 0; y < picture.height; ++y) {
            for (int left = 0, right = picture.width - 1; left < right; ++left, --right) {
                std::swap_ranges(picture.Pixel(left, y), picture.Pixel(left, y) + 3,
                                 picture.Pixel(right, y));
            }
        }
    }
    if (flip) {
        for (int top = 0, bottom = picture.height - 1; top < bottom; ++top, --bottom) {
            std::swap_ranges(picture.Pixel(0, top), picture.Pixel(0, top) + row,
                             picture.Pixel(0, bottom));
        }
    }
}

Picture RenderTestScene(int width, int height, std::uint32_t sceneTime) {
    Picture picture = RenderStillTestScene(width, height);
    DrawMovingSquare(picture, sceneTime);
    return picture;
}

std::optional<Picture> LoadPpm(const std::string& path, std::string* error) {
    // Stores the reason only when the caller passed somewhere to put it.
    auto fail = [error](const std::string& reason) -> std::optional<Picture> {
        if (error != nullptr) {
            *error = reason;
        }
        return std::nullopt;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("cannot open " + path);
    }
    char magic[2] = {};
    in.read(magic, 2);
    if (!in || magic[0] != 'P' || magic[1] != '6') {
        return fail(path + " is not a binary pixmap (P6)");
    }
    int width = 0;
    int height = 0;
    int maximum = 0;
    if (!ReadNumber(in, width) || !ReadNumber(in, height) || !ReadNumber(in, maximum)) {
        return fail(path + ": damaged pixmap header");
    }
    // The cap bounds the buffer at 8192 * 8192 * 3 bytes. Any maximum other than 255 is refused
    // because the pixel read below assumes one byte per sample.
    constexpr int kLargestSide = 8192;
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide ||
        maximum != 255) {
        return fail(path + ": only pixmaps up to 8192 x 8192 with maximum value 255 are read");
    }
    // Exactly one byte is consumed here rather than calling SkipBlanks, because the first pixel
    // bytes may themselves equal a blank or '#'.
    in.get();  // the single blank before the pixels
    Picture picture{width, height, {}};
    picture.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    // A short read sets the stream's fail state, which the next check reports. Bytes after width *
    // height * 3 are ignored.
    in.read(reinterpret_cast<char*>(picture.rgb.data()),
            static_cast<std::streamsize>(picture.rgb.size()));
    if (!in) {
        return fail(path + ": the pixmap ends early");
    }
    return picture;
}

Picture Resized(const Picture& source, int width, int height) {
    // Same size returns a copy of the source unchanged.
    if (source.width == width && source.height == height) {
        return source;
    }
    Picture picture{width, height, {}};
    picture.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // Scales in long long so that y * source.height cannot overflow int. The result is
        // floored, so row y takes source row floor(y * source.height / height).
        const int sy = static_cast<int>(static_cast<long long>(y) * source.height / height);
        for (int x = 0; x < width; ++x) {
            // For example, shrinking width 640 to 320 takes x 1 from source x 2, and growing 320
            // to 640 takes x 639 from source x 319.
            const int sx = static_cast<int>(static_cast<long long>(x) * source.width / width);
            std::copy_n(source.Pixel(sx, sy), 3, picture.Pixel(x, y));
        }
    }
    return picture;
}

}  // namespace sim
