#include "sim/illuminant.h"

namespace sim {
namespace {

struct IlluminantEntry {
    Illuminant illuminant;
    std::string_view name;
    std::array<unsigned, 3> cast;  // red + 2 green + blue = 4 x 256 in every row
};

constexpr std::array<IlluminantEntry, 3> kIlluminants = {{
    {Illuminant::Daylight, "daylight", {256, 256, 256}},
    // A red to blue ratio of 3: a warm incandescent lamp seen by a sensor balanced for daylight.
    {Illuminant::Tungsten, "tungsten", {384, 256, 128}},
    // Tubes put out most of their light in the middle of the spectrum.
    {Illuminant::Fluorescent, "fluorescent", {212, 282, 248}},
}};

const IlluminantEntry& EntryOf(Illuminant illuminant) {
    for (const IlluminantEntry& entry : kIlluminants) {
        if (entry.illuminant == illuminant) {
            return entry;
        }
    }
    return kIlluminants.front();
}

}  // namespace

std::array<unsigned, 3> IlluminantCast(Illuminant illuminant) {
    return EntryOf(illuminant).cast;
}

std::optional<Illuminant> IlluminantNamed(std::string_view name) {
    for (const IlluminantEntry& entry : kIlluminants) {
        if (entry.name == name) {
            return entry.illuminant;
        }
    }
    return std::nullopt;
}

std::string_view IlluminantName(Illuminant illuminant) {
    return EntryOf(illuminant).name;
}

}  // namespace sim
