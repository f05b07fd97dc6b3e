// A readable listing of a registry key and everything below it, for the command-line tool.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "platform/registry/winerror.h"

namespace registry {

// Writes `key` ("HKLM\...", "HKEY_LOCAL_MACHINE\...", "HKCR\...", "HKEY_CLASSES_ROOT\...", the root
// name in any case; empty: the whole registry) and its subkeys, each as a line "[HKLM\PATH]" with
// the names as stored, followed by one line "NAME TYPE DATA" per value (the default value named
// "@"). Subkeys and values come in name order without regard to case. ERROR_FILE_NOT_FOUND when
// the key does not exist, ERROR_INVALID_PARAMETER for a name that is not a key path.
// Control characters in names and string data are shown escaped (see Printable), so that no name
// can forge a line of the listing.
LONG Dump(std::ostream& out, std::string_view key);

// ERROR_SUCCESS when the registry of the current system root can be read (a fresh root gets an
// empty registry); else why not: ERROR_BADDB (the store is not a registry database: it is left as
// it is), ERROR_WRITE_PROTECT (a fresh store cannot be made in a read-only root), ERROR_BUSY,
// ERROR_REGISTRY_IO_FAILED.
LONG CheckStore();

// `text` (UTF-8) made safe to print on one line of a terminal: control characters (C0, DEL and C1)
// become "\xNN" (C1 as "\u00NN"), and bytes that are not UTF-8 become "\xNN"; everything else
// is kept.
std::string Printable(std::string_view text);

}  // namespace registry
