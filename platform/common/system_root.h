// The system root: the one folder that holds all persistent state of the platform (the registry
// database, the folder that plays the Windows directory). Chosen, in this order, by SetSystemRoot,
// the environment variable ORCA_SYSTEM_ROOT, or "$XDG_DATA_HOME/orca2270" (XDG_DATA_HOME defaulting
// to "$HOME/.local/share").
#pragma once

#include <filesystem>

namespace platform {

// The current system root (created if missing; throws std::filesystem::filesystem_error when it
// cannot be).
std::filesystem::path SystemRoot();
// The folder the system root would be, without creating it.
std::filesystem::path SystemRootPath();
// Chooses the system root for this process; an empty path returns to the default choice.
void SetSystemRoot(const std::filesystem::path& root);
// The folder that plays the Windows directory: "<root>/windows" (created if missing).
std::filesystem::path WindowsDirectory();

}  // namespace platform
