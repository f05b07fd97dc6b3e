// The handles and message parameters of the window platform.
#pragma once

#include <cstdint>

#include "platform/common/win_types.h"

using HWND = struct HWND__*;
using HINSTANCE = struct HINSTANCE__*;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = LONG_PTR;
using LANGID = std::uint16_t;
