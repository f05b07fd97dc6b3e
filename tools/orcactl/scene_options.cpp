/*
 * Collects the scene options of `orcactl stream` into a SceneOptions while the caller walks its
 * operands, then checks them and hands them to a simulated video stream. The caller calls
 * ParseSceneOption on each operand: it either takes the operand and its value, leaves it to the
 * caller, or reports an error. FinishSceneOptions runs after the last operand. CheckScenePicture
 * can test the picture file before any stream exists. ApplySceneOptions loads the picture, sets
 * the initial change and schedules each --change-at in the order given.
 */
#include "tools/orcactl/scene_options.h"

#include "sim/picture.h"
#include "tools/orcactl/arguments.h"
#include "tools/orcactl/output.h"

namespace orcactl {
namespace {

constexpr unsigned kMaxChangeFrame = 1000000;

bool HasValue(const sim::SceneChange& change) {
    return change.percent.has_value() || change.illuminant.has_value();
}

// The change the next --scene-light or --illuminant belongs to.
sim::SceneChange& Target(SceneOptions& scene) {
    // Before any --change-at, values go to `initial`; after one, they go to the latest change. For
    // example, "--scene-light 50 --change-at 30 --illuminant tungsten" sets initial.percent to 50
    // and gives changes[0] frame 30 with a tungsten illuminant. Repeating an option on the same
    // target overwrites the earlier value.
    return scene.changes.empty() ? scene.initial : scene.changes.back().second;
}

std::string UnusableScene(const std::string& picture, const std::string& why) {
    return "cannot use '" + picture + "' as the scene: " + why;
}

std::string ChangeWithoutValues(std::uint32_t frame) {
    return "--change-at " + std::to_string(frame) +
           " needs the new --scene-light or --illuminant after it";
}

}  // namespace

SceneParse ParseSceneOption(const std::vector<std::string>& operands, std::size_t& at,
                            SceneOptions& scene, std::string* error) {
    const std::string& option = operands[at];
    // --loops takes no value, so `at` stays where it is.
    if (option == "--loops") {
        scene.loops = true;
        return SceneParse::Taken;
    }
    if (option != "--scene" && option != "--scene-light" && option != "--illuminant" &&
        option != "--change-at") {
        return SceneParse::NotMine;
    }
    // `at` moves onto the value only once a value is known to exist.
    if (at + 1 >= operands.size()) {
        *error = option + " needs a value";
        return SceneParse::Failed;
    }
    const std::string& text = operands[++at];
    if (option == "--scene") {
        if (text.empty()) {
            *error = "--scene needs a picture file (binary PPM)";
            return SceneParse::Failed;
        }
        scene.picture = text;
    } else if (option == "--scene-light") {
        // ParseNumber enforces the upper bound; the lower bound is checked here separately.
        const auto percent = ParseNumber(text, sim::kHighestSceneLight);
        if (!percent || *percent < sim::kLowestSceneLight) {
            *error = "--scene-light takes a percentage from " +
                     RangeText(sim::kLowestSceneLight, sim::kHighestSceneLight) +
                     " (100 = nominal), not " + Quoted(text);
            return SceneParse::Failed;
        }
        Target(scene).percent = *percent;
    } else if (option == "--illuminant") {
        const auto illuminant = sim::IlluminantNamed(text);
        if (!illuminant) {
            *error = "--illuminant takes daylight, tungsten or fluorescent, not " + Quoted(text);
            return SceneParse::Failed;
        }
        Target(scene).illuminant = *illuminant;
    } else {
        const auto frame = ParseNumber(text, kMaxChangeFrame);
        if (!frame) {
            *error = "--change-at takes a camera frame from " + RangeText(0, kMaxChangeFrame) +
                     ", not " + Quoted(text);
            return SceneParse::Failed;
        }
        // A new --change-at is refused while the one before it still has no value, so two in a row
        // fail on the second.
        if (!scene.changes.empty() && !HasValue(scene.changes.back().second)) {
            *error = ChangeWithoutValues(scene.changes.back().first);
            return SceneParse::Failed;
        }
        // Frames are appended in the order given, with no sorting and no check for repeats.
        scene.changes.emplace_back(*frame, sim::SceneChange{});
    }
    return SceneParse::Taken;
}

bool FinishSceneOptions(const SceneOptions& scene, std::string* error) {
    // Catches a --change-at that was the last scene option and got no value.
    if (!scene.changes.empty() && !HasValue(scene.changes.back().second)) {
        *error = ChangeWithoutValues(scene.changes.back().first);
        return false;
    }
    return true;
}

bool CheckScenePicture(const SceneOptions& scene, std::string* error) {
    std::string why;
    if (!scene.picture.empty() && !sim::LoadPpm(scene.picture, &why)) {
        *error = UnusableScene(scene.picture, why);
        return false;
    }
    return true;
}

bool ApplySceneOptions(sim::VideoStream& stream, const SceneOptions& scene, std::string* error) {
    // The picture is loaded before anything else changes, so a failed load leaves the stream's
    // scene as it was.
    if (!scene.picture.empty()) {
        std::string why;
        if (!stream.LoadScene(scene.picture, &why)) {
            *error = UnusableScene(scene.picture, why);
            return false;
        }
    }
    // The initial change is applied even when it holds no values.
    stream.ChangeScene(scene.initial);
    for (const auto& [frame, change] : scene.changes) {
        stream.ScheduleSceneChange(frame, change);
    }
    return true;
}

std::string FormatLoopLine(unsigned frame, const LoopReport& report) {
    return "frame " + std::to_string(frame) + ": exposure " + std::to_string(report.exposureIndex) +
           " gain " + std::to_string(report.gain) + " brightness " +
           std::to_string(report.brightness) + " wb " + std::to_string(report.whiteBalanceMode) +
           " gains " + std::to_string(report.gains[0]) + " " + std::to_string(report.gains[1]) +
           " " + std::to_string(report.gains[2]);
}

// --loops does not count here, since it only reports.
bool SceneChosen(const SceneOptions& options) {
    return !options.picture.empty() || options.initial.percent || options.initial.illuminant ||
           !options.changes.empty();
}

}  // namespace orcactl
