// Pictures a stream delivers, written as files a person can open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace orcactl {

// The length of the JPEG stream at the start of `data`: up to and including its end-of-image
// marker, or all of `data` when the stream has none.
std::size_t JpegLength(std::span<const std::uint8_t> data);

// Writes a 24-bit bottom-up bitmap whose pixel rows are exactly `pixels` (blue, green, red, rows
// bottom-up, each row padded to four bytes as a bitmap file requires). False with `error` set
// when the file cannot be written or `pixels` is too short for the picture.
bool WriteBitmap(const std::filesystem::path& path, std::int32_t width, std::int32_t height,
                 std::span<const std::uint8_t> pixels, std::string* error);

// The pixels of an RGB32 frame (blue, green, red and an unused byte; rows bottom-up when
// `height` is positive, top-down when negative) as WriteBitmap takes them: three bytes a pixel,
// rows bottom-up. Empty when `frame` is too short for the picture.
std::vector<std::uint8_t> Rgb32ToBitmapRows(std::span<const std::uint8_t> frame,
                                            std::int32_t width, std::int32_t height);

// Writes `data` as it is, under a temporary name until it is complete.
bool WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                std::string* error);

}  // namespace orcactl
