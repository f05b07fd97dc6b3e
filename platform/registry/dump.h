// A readable listing of a registry key and everything below it, for the command-line tool.
#pragma once

#include <ostream>
#include <string_view>

#include "platform/registry/winerror.h"

namespace registry {

// Writes `key` ("HKLM\...", "HKEY_LOCAL_MACHINE\...", "HKCR\...", "HKEY_CLASSES_ROOT\...", the root
// name in any case; empty: the whole registry) and its subkeys, each as a line "[HKLM\PATH]" with
// the names as stored, followed by one line "NAME TYPE DATA" per value (the default value named
// "@"). Subkeys and values come in name order without regard to case. ERROR_FILE_NOT_FOUND when
// the key does not exist, ERROR_INVALID_PARAMETER for a name that is not a key path.
LONG Dump(std::ostream& out, std::string_view key);

}  // namespace registry
