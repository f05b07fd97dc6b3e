// What the camera tells the host about itself: its identity and its one configuration, with the
// streaming interface's three alternate settings.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

constexpr std::uint16_t kVendorId = 0x3C5E;
constexpr std::uint16_t kProductId = 0x0752;
constexpr std::uint8_t kConfigurationValue = 1;
constexpr std::uint8_t kStreamingInterface = 0;
constexpr std::uint8_t kVideoEndpoint = 0x81;   // isochronous IN: the picture stream
constexpr std::uint8_t kUnusedEndpoint = 0x82;  // interrupt IN, never used for streaming
// Packet size of the video endpoint in alternate settings 0, 1 and 2.
constexpr std::array<std::uint16_t, 3> kVideoPacketSizes = {0, 768, 1024};
constexpr std::uint8_t kAlternateSettings = kVideoPacketSizes.size();

std::vector<std::uint8_t> DeviceDescriptor();
// The whole configuration: configuration, then per alternate setting the interface and its
// two endpoints.
std::vector<std::uint8_t> ConfigurationDescriptor();

}  // namespace sim
