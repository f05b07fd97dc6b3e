// Decodes a JPEG stream with libjpeg the way any viewer would, and reports what its header says:
// the tests' independent view of the frames the camera sends.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace simtest {

struct DecodedJpeg {
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
    std::array<int, 3> hSampling{};
    std::array<int, 3> vSampling{};
    std::array<int, 3> quantTableOf{};  // table number of each component
    bool progressive = false;
    std::vector<std::uint8_t> rgb;  // top-down, 3 bytes per pixel
};

DecodedJpeg DecodeJpeg(std::span<const std::uint8_t> jpeg);

// The 64 values of the DQT table `id` found in the stream, in the order they are stored
// (zig-zag); empty when there is none.
std::vector<std::uint8_t> StoredQuantTable(std::span<const std::uint8_t> jpeg, int id);

// The 638-byte header a host puts in front of frames the camera sends without one, built from
// its documented layout: quality value `quality`, picture `width` x `height`.
std::vector<std::uint8_t> HostHeaderTemplate(unsigned quality, int width, int height);

// Base tables as documented (zig-zag), and their scaling by Q written out on its own.
extern const std::array<std::uint8_t, 64> kDocumentedLumaBase;
extern const std::array<std::uint8_t, 64> kDocumentedChromaBase;
std::uint8_t ScaleByQuality(std::uint8_t base, unsigned quality);

}  // namespace simtest
