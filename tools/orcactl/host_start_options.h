// What `orcactl host start` takes beyond orcactl's own camera options (--sensor, --chip,
// --variant): the simulated camera's scene and light (scene_options.h, without --loops, which
// belongs to a stream) and --fast, the camera sending as fast as its transfers are taken. The
// device host is started with the same operands and reads them with the same parser.
#pragma once

#include <string>
#include <vector>

#include "sim/camera_options.h"
#include "tools/orcactl/scene_options.h"

namespace orcactl {

// Fills `scene` (the picture's path made absolute) and `fast`. False, with one line for the user
// in `error`, on an operand that is unknown or unusable; the scene picture must be a binary PPM
// that can be read.
bool ParseHostCameraOptions(const std::vector<std::string>& operands, SceneOptions* scene,
                            bool* fast, std::string* error);

// "key: value" lines that say how the host's camera was made: sensor type, chip id, variant,
// pacing, scene, light and illuminant, and each scheduled change of the light.
std::string DescribeHostCamera(const sim::CameraOptions& camera, const SceneOptions& scene,
                               bool fast);

}  // namespace orcactl
