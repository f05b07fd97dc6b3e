// Debug strings of user-mode programs: they go where the kernel's DbgPrint goes, to the debugger
// (here the process's debug output, which a tool or a test reads).
#pragma once

// Sends `text` (null: nothing) to the debugger as it is; a line ends where the text says so.
void OutputDebugString(const char* text);
