// YUV4MPEG2, the plain video stream ffmpeg, ffplay and most encoders read from a pipe: a header
// line, then per frame a "FRAME" line and the picture's planes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orcactl {

// The stream header of a 4:2:0 video of `width` x `height` at one frame every `frameInterval`
// (100 ns units; 0 or less is taken as 30 frames a second).
std::string Yuv4MpegHeader(int width, int height, long long frameInterval);

// Appends one frame to `out`: "FRAME\n", then the Y plane and the Cb and Cr planes at half the
// size in both directions (rounded up), ITU-R BT.601 studio range, rows top-down. `bgr` holds
// the picture as the driver delivers RGB24 and the JPEG decoder writes it: blue, green, red,
// rows bottom-up without gaps. False when `bgr` is too short for the picture.
bool AppendYuv4MpegFrame(int width, int height, std::span<const std::uint8_t> bgr,
                         std::vector<std::uint8_t>* out);

}  // namespace orcactl
