/*
 * Manages the per-root run folder that holds a device host's lock, pid file, socket and log.
 * ClaimRunFolder makes the folder, checks that it is this user's, and takes an exclusive flock on
 * the lock file that lasts as long as the process. Other processes tell whether a host runs by
 * probing that lock with a shared, non-blocking flock, and read the pid file only when the probe
 * is refused. The socket and pid files are removed when the folder is claimed and when it is
 * released.
 */
#include "platform/common/run_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/common/system_root.h"

namespace platform {

namespace {

std::filesystem::path LockPath() {
    return RunFolder() / "devhost.lock";
}

// Whether a process holds the lock; the lock itself is taken only by ClaimRunFolder.
bool LockHeld() {
    // Opens read-only without creating, so a missing lock file means no host.
    const int fd = ::open(LockPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Only EWOULDBLOCK counts as held; any other failure reads as free. A shared lock that
    // succeeds is dropped again by close.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

std::filesystem::path RunFolder() {
    return platform::SystemRootPath() / "run";
}
std::filesystem::path SocketPath() {
    return RunFolder() / "devhost.socket";
}
std::filesystem::path PidPath() {
    return RunFolder() / "devhost.pid";
}
std::filesystem::path LogPath() {
    return RunFolder() / "devhost.log";
}

std::optional<pid_t> RunningHost() {
    if (!LockHeld()) {
        return std::nullopt;
    }
    // A missing or unreadable pid file yields 0, which is still returned as a value.
    std::ifstream file(PidPath());
    pid_t pid = 0;
    file >> pid;
    return pid;
}

bool ClaimRunFolder(std::string* error) {
    const std::filesystem::path folder = RunFolder();
    // An existing folder is accepted; the checks below decide whether it may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot make '" + folder.string() + "': " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    // lstat does not follow a symlink, so a link in place of the folder fails the folder test.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::getuid()) {
        *error = "'" + folder.string() + "' is not a folder of this user's";
        return false;
    }
    ::chmod(folder.c_str(), 0700);
    // Never closed: the lock lasts as long as this process.
    const int lock = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        *error = "cannot open '" + LockPath().string() + "': " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a second host fail at once instead of waiting for the first to exit.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        // The pid is read only for the message; 0 or a missing file leaves it out.
        std::ifstream file(PidPath());
        pid_t pid = 0;
        file >> pid;
        *error = "a device host already runs for this system root" +
                 (pid > 0 ? " (pid " + std::to_string(pid) + ")" : std::string());
        return false;
    }
    // Whatever a host that died left behind.
    ReleaseRunFolder();
    // The leftover files are removed only after the lock is won, so this call never touches the
    // files of a host that still holds it.
    return true;
}

bool WritePidFile(std::string* error) {
    // Truncating drops any pid that a previous host left.
    std::ofstream file(PidPath(), std::ios::trunc);
    file << ::getpid() << "\n";
    file.close();
    // Checked after close, so a failed flush is reported too.
    if (!file) {
        *error = "cannot write '" + PidPath().string() + "'";
        return false;
    }
    return true;
}

void ReleaseRunFolder() {
    std::error_code ignored;
    // Removal errors, including a missing file, are ignored; the lock and log files stay.
    std::filesystem::remove(SocketPath(), ignored);
    std::filesystem::remove(PidPath(), ignored);
}

}  // namespace platform
