/*
 * Parses and describes the options that `host start` passes on to the device host.
 * ParseHostCameraOptions accepts --fast anywhere and offers every other operand to the shared
 * scene parser. Afterwards it rejects --loops, completes the scene options, makes the picture path
 * absolute and checks that the picture can be used. DescribeHostCamera turns the camera options
 * and the parsed scene into "key: value" lines.
 */
#include "tools/orcactl/host_start_options.h"

#include <cstdio>
#include <filesystem>

#include "tools/orcactl/output.h"

namespace orcactl {

bool ParseHostCameraOptions(const std::vector<std::string>& operands, SceneOptions* scene,
                            bool* fast, std::string* error) {
    for (std::size_t i = 0; i < operands.size(); ++i) {
        if (operands[i] == "--fast") {
            *fast = true;
            continue;
        }
        // Each operand that is not --fast goes to ParseSceneOption, which either consumes it,
        // reports its own error, or returns NotMine.
        const SceneParse parsed = ParseSceneOption(operands, i, *scene, error);
        if (parsed == SceneParse::Failed) {
            return false;
        }
        if (parsed == SceneParse::NotMine) {
            *error = "unknown host start option " + Quoted(operands[i]) + " (see orcactl --help)";
            return false;
        }
    }
    // --loops is rejected only after all operands are read, so its position among them does not
    // matter.
    if (scene->loops) {
        *error = "--loops belongs to 'stream': the device host reports no frames";
        return false;
    }
    if (!FinishSceneOptions(*scene, error)) {
        return false;
    }
    // The host outlives the command: the picture is named by a path that does not depend on
    // where the command ran.
    if (!scene->picture.empty()) {
        // If absolute() fails, the path stays as given, and CheckScenePicture still judges it.
        std::error_code failed;
        const std::filesystem::path absolute = std::filesystem::absolute(scene->picture, failed);
        if (!failed) {
            // For example, "/work/./pics/../a.ppm" becomes "/work/a.ppm".
            scene->picture = absolute.lexically_normal().string();
        }
    }
    return CheckScenePicture(*scene, error);
}

namespace {

// Each part starts with a space so it can follow "frame N" directly; a change that sets neither
// value gives an empty string.
std::string LightText(const sim::SceneChange& change) {
    std::string text;
    if (change.percent) {
        text += " light " + std::to_string(*change.percent);
    }
    if (change.illuminant) {
        text += " illuminant " + std::string(sim::IlluminantName(*change.illuminant));
    }
    return text;
}

}  // namespace

std::string DescribeHostCamera(const sim::CameraOptions& camera, const SceneOptions& scene,
                               bool fast) {
    char chip[8];
    // Two hex digits with a prefix, so chip id 5 prints as "0x05".
    std::snprintf(chip, sizeof chip, "0x%02x", static_cast<unsigned>(camera.chipId));
    // What the camera starts with where the options leave the light as it is.
    const sim::SceneLight nominal;
    std::string text = "sensor type: " + std::to_string(camera.sensorType) + "\n";
    text += std::string("chip id: ") + chip + "\n";
    text += "variant: " + (camera.variant.empty() ? std::string("default") : camera.variant) + "\n";
    text += std::string("pacing: ") + (fast ? "fast" : "real time") + "\n";
    text +=
        "scene: " + (scene.picture.empty() ? std::string("built-in test scene") : scene.picture) +
        "\n";
    text +=
        "scene light: " + std::to_string(scene.initial.percent.value_or(nominal.percent)) + "\n";
    text +=
        "illuminant: " +
        std::string(sim::IlluminantName(scene.initial.illuminant.value_or(nominal.illuminant))) +
        "\n";
    for (const auto& [frame, change] : scene.changes) {
        // For example: "scene change: frame 120 light 50 illuminant NAME", where either part is
        // missing when the change leaves it unset.
        text += "scene change: frame " + std::to_string(frame) + LightText(change) + "\n";
    }
    return text;
}

}  // namespace orcactl
