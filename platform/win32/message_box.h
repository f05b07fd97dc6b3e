// Message boxes. Until programs have real windows, a message box is shown the way a program
// without a display shows it: one line on standard error, and one line in the user-interface log
// (ORCA_UI_LOG, when set) that a test or a user reads; it answers as if its first button was
// pressed. The process keeps what it showed, for its own tests.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/windef.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;
constexpr int IDYES = 6;

int MessageBox(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type);

namespace win32 {

struct ShownMessage {
    HWND owner;
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    UINT type;
};

// What this process showed, oldest first; and forgetting it.
std::vector<ShownMessage> ShownMessages();
void ClearShownMessages();

}  // namespace win32
