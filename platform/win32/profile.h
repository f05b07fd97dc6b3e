// The profile (ini file) functions, ANSI forms. A file is read once and kept while it stays the
// same: a call reads it again when its size, modification or status-change time, or the file
// itself (a new file under the name) changed.
//
// The file is a list of lines. "[name]" opens a section (the name is what stands between the
// brackets, blanks around it dropped); "key=value" is an entry of the section above it (key and
// value with their surrounding blanks dropped); a line whose first non-blank character is ';' is a
// comment, and so is any other line without '='. Section and key names are compared without regard
// to case, and the first section (and the first key in it) of a name is the one that counts. A
// value that begins and ends with the same quote character (" or ') is given without those quotes.
// A file name without a folder is looked for in the Windows directory.
#pragma once

#include "platform/common/win_types.h"
#include "platform/win32/system_info.h"

using INT = std::int32_t;

// Copies the names of all sections into `returnedString`, each followed by a zero, with one more
// zero after the last. Returns the number of characters copied without the final zero. When they
// do not fit, the list is cut (the last name ending in two zeros) and the answer is size - 2. A
// missing file gives an empty list.
DWORD GetPrivateProfileSectionNames(char* returnedString, DWORD size, const char* fileName);

// Copies the value of `keyName` in section `appName`, or `defaultValue` (without its trailing
// blanks; null counts as "") when either is missing, and returns its length. A value too long for
// the buffer is cut to size - 1 characters and the answer is size - 1. A null `appName` lists the
// section names and a null `keyName` the keys of the section, as GetPrivateProfileSectionNames
// lists (the answer size - 2 when cut).
DWORD GetPrivateProfileString(const char* appName, const char* keyName, const char* defaultValue,
                              char* returnedString, DWORD size, const char* fileName);

// The value of `keyName` read as a decimal integer: optional sign, then digits up to the first
// other character (none: 0). A missing or empty value gives `defaultValue`.
UINT GetPrivateProfileInt(const char* appName, const char* keyName, INT defaultValue,
                          const char* fileName);
