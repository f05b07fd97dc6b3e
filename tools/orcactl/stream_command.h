// orcactl stream: opens the video pin (and, when asked, the still pin beside it), runs the
// stream, receives frames and writes them as files.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/streamclass/client.h"
#include "tools/orcactl/scene_options.h"
#include "tools/orcactl/stream_faults.h"
#include "tools/orcactl/stream_settings.h"

namespace orcactl {

struct StreamOptions {
    LONG width = 640;
    LONG height = 480;
    bool mjpg = false;     // false: RGB24
    unsigned frames = 30;  // video frames to receive; 0: until a signal stops the stream
    bool still = false;    // also open the still pin and keep a still read waiting
    bool fast = false;     // the simulated camera sends as fast as the host takes its transfers
    std::filesystem::path out;         // empty: no files; see video_out.h
    std::optional<unsigned> buttonAt;  // press the camera's button at this frame
    SceneOptions scene;                // the simulated camera's scene, and --loops
    StreamFaultOptions faults;         // unplug, power cycle, injected faults
    unsigned waitScale = 1;            // time scale while the video pin opens (not an operand)

    // --set: user settings the capture is made with, in the order given.
    std::vector<StreamSetting> settings;
};

// Called after each delivered frame with its number (from 0, as in the picture file names).
using DeliveredFrame = std::function<void(unsigned frame)>;

// Parses the operands after "stream"; on a bad one returns nothing with `error` set.
std::optional<StreamOptions> ParseStreamOptions(const std::vector<std::string>& operands,
                                                std::string* error);

// Streams from an open filter of the camera; returns the exit code (128 + the signal's number
// when SIGINT or SIGTERM stopped it). Progress goes to stderr, the summary to stdout (to stderr
// when the video goes to stdout), errors are one line on stderr. `delivered` is called after each
// frame. `host` is the camera in this process, which the fault options act on; null when the
// camera is a device host's.
int RunStream(host::CameraHost* host, streamclass::KsFilter& filter, const StreamOptions& options,
              const DeliveredFrame& delivered = {});

}  // namespace orcactl
