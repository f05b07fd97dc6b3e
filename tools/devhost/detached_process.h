// Starting a program that outlives the device host and is not its child: the still-image service
// starts the applications registered for a device's events this way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace devhost {

// Starts `words` (words[0] is the program: a path, or a name found on PATH) with the host's
// environment plus `environment` ("NAME=VALUE" entries, replacing those of the same name). The
// program runs in a session of its own with standard input from /dev/null and the host's
// standard output and error, with every other descriptor closed and default signal handling.
// It is started through a short-lived middle process that this call reaps, so the program is
// never the host's child and no zombie is left. No shell reads the words. False, with `error`
// set, when the program cannot be found or started; else `pid` is the program's.
bool StartDetached(const std::vector<std::string>& words,
                   const std::vector<std::string>& environment, pid_t* pid, std::string* error);

}  // namespace devhost
