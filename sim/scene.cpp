/*
 * Holds the scene light now in force and a map of changes keyed by the frame they start at.
 * ChangeAt merges into that map, Change applies at once, and LightOf applies every due entry in
 * frame order and then discards it, so a past entry never applies twice.
 */
#include "sim/scene.h"

#include <algorithm>

namespace sim {

void SceneSchedule::Merge(SceneChange& into, const SceneChange& change) {
    if (change.percent) {
        into.percent = change.percent;
    }
    if (change.illuminant) {
        into.illuminant = change.illuminant;
    }
}

void SceneSchedule::Apply(const SceneChange& change) {
    if (change.percent) {
        // Out-of-range percentages are clamped to the nearest allowed value rather than refused.
        current_.percent = std::clamp(*change.percent, kLowestSceneLight, kHighestSceneLight);
    }
    if (change.illuminant) {
        current_.illuminant = *change.illuminant;
    }
}

void SceneSchedule::Change(const SceneChange& change) {
    Apply(change);
}

void SceneSchedule::ChangeAt(std::uint32_t frame, const SceneChange& change) {
    Merge(scheduled_[frame], change);
}

SceneLight SceneSchedule::LightOf(std::uint32_t frame) {
    // The map is ordered by frame, so due entries apply earliest first and a later one overrides
    // an earlier one.
    while (!scheduled_.empty() && scheduled_.begin()->first <= frame) {
        Apply(scheduled_.begin()->second);
        scheduled_.erase(scheduled_.begin());
    }
    return current_;
}

}  // namespace sim
