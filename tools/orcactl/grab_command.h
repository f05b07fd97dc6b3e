// `orcactl grab [--frames N] [--out DIR] [--pin capture|still]`: the camera's pictures as a
// DirectShow program gets them. The capture graph builder renders the chosen pin of the camera's
// capture filter through a sample grabber (RGB32, buffering) into a null renderer; each new
// sample the grabber holds is written as a 24-bit bottom-up bitmap.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orcactl {

struct GrabOptions {
    unsigned frames = 1;
    std::filesystem::path out = ".";
    bool still = false;  // --pin still: the pictures come at button presses
};

// The operands after `grab` (the command word included); nothing, with one line in `problem`,
// on a usage error.
std::optional<GrabOptions> ParseGrabOptions(const std::vector<std::string>& command,
                                            std::string* problem);

// Presses the camera's button; false, with the reason in `error`, when it cannot.
using PressButton = std::function<bool(std::string* error)>;

// COM and the device access are set up by the caller; `press` serves the still pin.
int RunGrab(const GrabOptions& options, const PressButton& press, std::ostream& out);

}  // namespace orcactl
