/*
 * Resolves the system root: a root chosen with SetSystemRoot wins, and otherwise the default is
 * read from the environment again on every call, so a later change of the variables moves it. The
 * mutex guards only the chosen path, and folders are created outside it.
 */
#include "platform/common/system_root.h"

#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex rootMutex;
std::filesystem::path chosenRoot;

// An empty variable counts as unset. With no HOME either, the default becomes
// ".local/share/orca2270" under the working directory.
std::filesystem::path DefaultRoot() {
    if (const char* root = std::getenv("ORCA_SYSTEM_ROOT"); root != nullptr && *root != '\0') {
        return root;
    }
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
        return std::filesystem::path(data) / "orca2270";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr && *home != '\0' ? home : ".") / ".local" /
           "share" / "orca2270";
}

}  // namespace

std::filesystem::path SystemRootPath() {
    std::lock_guard lock(rootMutex);
    return chosenRoot.empty() ? DefaultRoot() : chosenRoot;
}

std::filesystem::path SystemRoot() {
    std::filesystem::path root = SystemRootPath();
    std::filesystem::create_directories(root);
    return root;
}

void SetSystemRoot(const std::filesystem::path& root) {
    std::lock_guard lock(rootMutex);
    chosenRoot = root;
}

std::filesystem::path WindowsDirectory() {
    std::filesystem::path windows = SystemRoot() / "windows";
    std::filesystem::create_directories(windows);
    return windows;
}

}  // namespace platform
