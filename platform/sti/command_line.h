// The command lines of registered still-image applications, and the launch arguments the
// still-image service adds to them.
//
// A registered command line is split into words here and the program is started with them
// directly: no shell ever reads it, so no character but the quoting below has a meaning.
//   - blanks (spaces and tabs) separate words;
//   - '...' keeps everything inside as it is;
//   - "..." keeps everything inside, except that \" and \\ stand for " and \;
//   - outside quotes, a backslash keeps the next character as it is;
//   - quoted and unquoted parts next to each other form one word; "" is an empty word.
// ; | & $ ` * ? ( ) < > and the rest are plain characters. An unterminated quote is an error.
//
// An application started for an event gets two more words at the end of its command line:
//   /StiDevice:NAME    the device's internal name, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\0000"
//   /StiEvent:{GUID}   the event, in the upper-case braced form
// which GetSTILaunchInformation reads back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"

namespace sti {

// The words of `line`; nothing, with `error` set, when it cannot be split or holds no word.
std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line, std::string* error);

// The words the service appends for a device's event.
std::vector<std::string> LaunchArguments(const std::string& deviceName, const GUID& event);

struct LaunchInformation {
    std::string deviceName;
    GUID event{};
};

// The launch information in a program's arguments (prefixes in any case); nothing when the
// program was not started for an event (a word is missing, or the event is not a GUID).
std::optional<LaunchInformation> ParseLaunchArguments(const std::vector<std::string>& arguments);

}  // namespace sti
