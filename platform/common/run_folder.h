// The device host's files under the system root: "run/" (mode 0700) holds its socket, its pid
// file, its log and the lock that makes it the only host of the root. The host keeps them, and
// every program of the root finds the host through them. The lock is held for the
// host's life, so a host that died leaves nothing that stops the next one: its socket and pid
// file are stale, and the next host replaces them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

std::filesystem::path RunFolder();
std::filesystem::path SocketPath();
std::filesystem::path PidPath();
std::filesystem::path LogPath();

// The pid the running host wrote, when a host holds the root's lock; nothing when none runs.
std::optional<pid_t> RunningHost();

// Makes this process the root's host: takes the lock (kept until the process ends) and clears
// what a dead host left. False, with `error` set, when another host runs or the folder cannot
// be made.
bool ClaimRunFolder(std::string* error);
// Writes this process's pid; removes the pid file and the socket at exit with ReleaseRunFolder.
bool WritePidFile(std::string* error);
void ReleaseRunFolder();

}  // namespace platform
