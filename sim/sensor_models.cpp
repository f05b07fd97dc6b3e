/*
 * Maps the low nibble of a sensor type to the sensor models it can be built as. Wide and Narrow
 * fill in the register width and bus addresses, plus the power-up identity registers and an
 * optional read-direction register. SensorVariants lists the model names, and SensorModelFor picks
 * one by name or falls back to the first. Types without a case get a default SensorModel with no
 * name and no addresses, so the bus acknowledges nothing for them.
 */
#include "sim/sensor_models.h"

namespace sim {
namespace {

SensorModel Wide(std::string name, std::uint8_t address,
                 std::vector<std::pair<std::uint8_t, std::uint16_t>> identity,
                 std::optional<ReadDirection> direction = std::nullopt) {
    return SensorModel{std::move(name), true, {address}, std::move(identity), direction};
}

SensorModel Narrow(std::string name, std::vector<std::uint8_t> addresses,
                   std::vector<std::pair<std::uint8_t, std::uint16_t>> identity,
                   std::optional<ReadDirection> direction = std::nullopt) {
    return SensorModel{std::move(name), false, std::move(addresses), std::move(identity),
                       direction};
}

// Where each chip keeps its read direction. The registers come up reading the right way round.
constexpr ReadDirection kReadMode20 = {0x20, 0x4000, true, 0x8000, true};
// The fields are register, mirror bit, mirror reverses while set, flip bit, and flip reverses
// while set. For example, this model's identity puts 0x4703 in register 0x20. That sets both
// 0x0002 and 0x0001, which reverse only while clear, so Mirrored and Flipped both return false.
constexpr ReadDirection kR74ReadMode = {0x20, 0x0002, false, 0x0001, false};
constexpr ReadDirection kP41KReadMode = {0x20, 0x4000, false, 0x8000, true};
constexpr ReadDirection kR57BReadMode = {0x01, 0x40, true, 0x80, true};
constexpr ReadDirection kOVReadMode = {0x1E, 0x20, false, 0x10, false};
constexpr ReadDirection kGC0305ReadMode = {0x1F, 0x80, false, 0x40, false};
constexpr ReadDirection kSN4417ReadMode = {0xFD, 0x80, true, 0x40, false};

std::vector<SensorModel> Models(std::uint8_t sensorType) {
    // Only the low nibble counts, so types 8 and 12 to 15 reach the default.
    switch (sensorType & 0x0F) {
        case 0:
            return {Wide("MICRON", 0xBA, {{0x00, 0x8243}, {0x20, 0x0201}}, kReadMode20),
                    Wide("R74", 0xBA, {{0x00, 0x1229}, {0x20, 0x4703}}, kR74ReadMode)};
        case 1:
            return {Wide("P41K", 0xC2, {{0x00, 0x3DB1}, {0x20, 0x4000}}, kP41KReadMode)};
        case 2:
            return {Wide("P62K", 0xC2, {{0x00, 0x0062}})};
        case 3:
            return {Wide("W62K", 0xC2, {{0x00, 0x0063}})};
        case 4:
            return {Wide("R31", 0xB8, {{0x36, 0x823A}, {0x20, 0x0201}}, kReadMode20)};
        case 5:
            return {
                Narrow("OV7670", {0x42}, {{0x0A, 0x76}, {0x0B, 0x73}, {0x1E, 0x31}}, kOVReadMode),
                Narrow("OV7635", {0x42}, {{0x0A, 0x76}, {0x0B, 0x30}, {0x1E, 0x31}}, kOVReadMode)};
        case 6:
            return {
                Narrow("R57B", {0x5A}, {{0xB1, 0x00}, {0xB2, 0x57}, {0x01, 0x10}}, kR57BReadMode),
                Narrow("R46", {0x5A}, {{0xB1, 0x01}, {0xB2, 0xCD}}),
                Narrow("GC0305", {0x30}, {{0x00, 0x29}, {0x1F, 0xDC}}, kGC0305ReadMode)};
        case 7:
            // Probed at 0x68; its configuration addresses it at 0x22 afterwards.
            return {Narrow("SN4417", {0x68, 0x22}, {{0xFF, 0x17}, {0xFD, 0x41}}, kSN4417ReadMode)};
        case 9:
            return {Wide("P41J", 0xC2, {{0x00, 0x3DB0}})};
        case 10:
            return {Wide("P62J", 0xC2, {{0x00, 0x0061}})};
        case 11:
            return {Wide("W62J", 0xC2, {{0x00, 0x0064}})};
        default:
            return {SensorModel{}};
    }
}

}  // namespace

std::vector<std::string> SensorVariants(std::uint8_t sensorType) {
    std::vector<std::string> names;
    // For a type with no model this yields one empty name.
    for (const SensorModel& model : Models(sensorType)) {
        names.push_back(model.name);
    }
    return names;
}

SensorModel SensorModelFor(std::uint8_t sensorType, std::string_view variant) {
    std::vector<SensorModel> models = Models(sensorType);
    for (SensorModel& model : models) {
        // An empty variant never matches, so it falls through to the default.
        if (!variant.empty() && model.name == variant) {
            return std::move(model);
        }
    }
    // Models never returns an empty list, so front() always has a model.
    return std::move(models.front());
}

}  // namespace sim
