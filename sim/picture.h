// The picture in front of the lens: 8-bit red, green, blue per pixel, rows top to bottom without
// gaps. The camera renders one per frame at the size the host selected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3 bytes

    const std::uint8_t* Pixel(int x, int y) const {
        return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
    std::uint8_t* Pixel(int x, int y) {
        return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
};

// The built-in test scene: colour bars over the upper half, grey and colour ramps, a band of fine
// detail (lines and a checkerboard of falling pitch) and a small square whose position moves with
// `sceneTime`, so that consecutive frames differ. The same arguments always give the same picture.
Picture RenderTestScene(int width, int height, std::uint32_t sceneTime = 0);
// The same in two steps, so that the still part can be kept between frames: the scene without
// the square, and the square drawn onto it.
Picture RenderStillTestScene(int width, int height);
void DrawMovingSquare(Picture& picture, std::uint32_t sceneTime);

// A binary portable pixmap (P6, maximum value 255). On failure, nullopt and a reason in `error`.
std::optional<Picture> LoadPpm(const std::string& path, std::string* error);

// Reverses the picture left to right (`mirror`) and top to bottom (`flip`), as a sensor reading its
// pixel array from the other end does.
void Reverse(Picture& picture, bool mirror, bool flip);

// `source` brought to width x height by taking the nearest pixel.
Picture Resized(const Picture& source, int width, int height);

}  // namespace sim
