/*
 * Forwards a user-mode debug string to the kernel's debug print, skipping null.
 */
#include "platform/win32/debug_string.h"

#include "platform/kernel/debug.h"

void OutputDebugString(const char* text) {
    if (text != nullptr) {
        kernel::debug::Print(text);
    }
}
