// The light in front of the camera: how much of it (percent, 100 = nominal) and what kind, now and
// from given frames on. Not thread safe; the video stream guards it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "sim/illuminant.h"

namespace sim {

// Scene light is kept within this range; outside it the picture is black or white anyway.
constexpr unsigned kLowestSceneLight = 1;
constexpr unsigned kHighestSceneLight = 10000;

struct SceneLight {
    unsigned percent = 100;
    Illuminant illuminant = Illuminant::Daylight;
    bool operator==(const SceneLight&) const = default;
};

// A change of either or both; what is not given stays as it was.
struct SceneChange {
    std::optional<unsigned> percent;
    std::optional<Illuminant> illuminant;
};

class SceneSchedule {
  public:
    // From the next frame made on.
    void Change(const SceneChange& change);
    // From frame `frame` on (numbered as the camera numbers the frames it sends). Two changes
    // for the same frame add up, the later one winning where both give a value.
    void ChangeAt(std::uint32_t frame, const SceneChange& change);
    void ClearScheduled() { scheduled_.clear(); }

    // The light of frame `frame`: every change scheduled up to it takes effect for good. Frames
    // are asked for in rising order.
    SceneLight LightOf(std::uint32_t frame);
    const SceneLight& Current() const { return current_; }

  private:
    static void Merge(SceneChange& into, const SceneChange& change);
    void Apply(const SceneChange& change);

    SceneLight current_;
    std::map<std::uint32_t, SceneChange> scheduled_;
};

}  // namespace sim
