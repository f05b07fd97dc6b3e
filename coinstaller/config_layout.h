// The sensor records the co-installer writes for each sensor type: the nineteen REG_DWORD settings
// and the 141 REG_BINARY configuration values, described once by the layout table that the
// override-file parser, the built-in defaults and the writer all walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace coinstaller {

constexpr std::size_t kSensorCount = 14;
extern const char* const kSensorNames[kSensorCount];

constexpr std::size_t kSettingCount = 19;
extern const char* const kSettingNames[kSettingCount];

struct ValueLayout {
    std::string name;
    std::size_t length;  // bytes; for "Reg", the room for 80 pairs
    std::size_t offset;  // in SensorConfig::bytes
};

constexpr std::size_t kValueCount = 141;
constexpr std::size_t kRegCntIndex = 139;
constexpr std::size_t kRegIndex = 140;
constexpr std::size_t kMaxRegisterPairs = 80;

// The 141 values in writing order.
const std::vector<ValueLayout>& ConfigLayout();
// The layout entry of a value name (exact name), or nullptr.
const ValueLayout* FindValue(const std::string& name);

constexpr std::size_t kConfigSize = 2153;

struct SensorSettings {
    std::array<std::int32_t, kSettingCount> values{};
};

struct SensorConfig {
    std::array<std::uint8_t, kConfigSize> bytes{};

    std::uint8_t* At(const ValueLayout& value) { return bytes.data() + value.offset; }
    const std::uint8_t* At(const ValueLayout& value) const { return bytes.data() + value.offset; }
    // RegCnt, never more than the pairs Reg has room for.
    std::size_t RegisterPairs() const;
};

}  // namespace coinstaller
