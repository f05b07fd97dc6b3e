// orcactl stream's options for the simulated camera's scene (its light and illuminant, now and
// from a frame on) and for the per-frame report of the exposure and white-balance loops.
//
//   --scene FILE            the picture the camera films, a binary PPM (P6) instead of the
//                           built-in test scene
//   --scene-light PERCENT   scene light, 100 = nominal (1 to 10000)
//   --illuminant NAME       daylight, tungsten or fluorescent
//   --change-at N           the --scene-light and --illuminant that follow apply from the camera's
//                           frame N on (frames counted from 0 as the camera sends them, as for
//                           --button-at); several --change-at may follow each other
//   --loops                 one line per delivered frame (FormatLoopLine)
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver/camera/loop_report.h"
#include "sim/scene.h"
#include "sim/video_stream.h"

namespace orcactl {

struct SceneOptions {
    std::string picture;       // --scene FILE; empty: the built-in test scene
    sim::SceneChange initial;  // before any --change-at
    std::vector<std::pair<std::uint32_t, sim::SceneChange>> changes;
    bool loops = false;
};

// Whether the options change what the camera films (--loops only reports).
bool SceneChosen(const SceneOptions& options);

enum class SceneParse {
    NotMine,  // not a scene option: the caller goes on with it
    Taken,    // taken, with its value; `at` is on the last operand used
    Failed,   // a usage error, in `error`
};

// Looks at operands[at].
SceneParse ParseSceneOption(const std::vector<std::string>& operands, std::size_t& at,
                            SceneOptions& scene, std::string* error);
// After the last operand: every --change-at must have been followed by a new value.
bool FinishSceneOptions(const SceneOptions& scene, std::string* error);

// Whether the picture file, if any, can be used as the scene; false, with the reason in `error`,
// when it cannot.
bool CheckScenePicture(const SceneOptions& scene, std::string* error);

// Sets the scene before the stream starts; false, with the reason in `error`, when the picture
// file cannot be used.
bool ApplySceneOptions(sim::VideoStream& stream, const SceneOptions& scene, std::string* error);

// "frame N: exposure I gain G brightness Y wb M gains R G B" for delivered frame `frame`.
std::string FormatLoopLine(unsigned frame, const LoopReport& report);

}  // namespace orcactl
