// The rundll32-like runner: loads a module and calls one of its exports in the form rundll32
// calls, entry(window, instance, command line, show), with the command line as an ANSI string.
#pragma once

#include <string>

#include "platform/win32/windef.h"

using RUNDLL_ENTRY = void (*)(HWND window, HINSTANCE instance, char* commandLine, int show);

constexpr int SW_SHOWDEFAULT = 10;

namespace win32 {

// Where a module named without a folder is looked for, in order: the folder of the running
// program, then "<system root>/windows/system32". A name with a folder is taken as it is. Empty
// when the module is in none of them.
std::string FindModule(const std::string& name);

// Loads `module` (found as FindModule finds it), calls `entry` with `commandLine` and unloads the
// module. ERROR_SUCCESS, ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND; `detail` (may be nullptr)
// receives the loader's message on failure.
LONG RunDll(const std::string& module, const std::string& entry, const std::string& commandLine,
            std::string* detail = nullptr);

}  // namespace win32
