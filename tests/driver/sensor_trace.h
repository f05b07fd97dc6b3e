// What the driver wrote to the simulated camera, read back from its traces: sensor register
// writes through the bridge's serial bus, single bridge register writes and block writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "sim/camera.h"

namespace driver_testing {

struct Write {
    std::uint8_t reg;
    std::uint16_t value;
    bool operator==(const Write&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Write& write) {
    return out << std::hex << "0x" << int{write.reg} << "=0x" << write.value << std::dec;
}

inline std::vector<Write> SensorWrites(sim::Camera& camera) {
    std::vector<Write> writes;
    for (const sim::SensorAccess& access : camera.SensorTrace()) {
        if (!access.read) {
            EXPECT_TRUE(access.acknowledged) << "write of " << int{access.reg} << " unanswered";
            writes.push_back({access.reg, access.value});
        }
    }
    return writes;
}

// Single-register bridge writes, as (register, value).
inline std::vector<Write> BridgeWrites(sim::Camera& camera) {
    std::vector<Write> writes;
    for (const sim::ControlRecord& record : camera.Trace()) {
        if (record.setup.bmRequestType == 0x40 && record.setup.wValue == 0) {
            writes.push_back({static_cast<std::uint8_t>(record.setup.wIndex & 0xFF),
                              static_cast<std::uint16_t>(record.setup.wIndex >> 8)});
        }
    }
    return writes;
}

// Block writes, each as its (register, value) pairs.
using Pairs = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
inline std::vector<Pairs> BlockWrites(sim::Camera& camera) {
    std::vector<Pairs> blocks;
    for (const sim::ControlRecord& record : camera.Trace()) {
        if (record.setup.bmRequestType == 0x40 && record.setup.wValue == 1) {
            Pairs pairs;
            for (size_t i = 0; i + 1 < record.data.size(); i += 2) {
                pairs.emplace_back(record.data[i], record.data[i + 1]);
            }
            blocks.push_back(std::move(pairs));
        }
    }
    return blocks;
}

}  // namespace driver_testing
