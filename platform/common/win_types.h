// The basic Windows types shared by the kernel-streaming layouts and the user-mode stand-ins:
// BOOL, BYTE, WORD, DWORD, REFERENCE_TIME, RECT and SIZE.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using DWORD = ULONG;
using WORD = USHORT;
using REFERENCE_TIME = LONGLONG;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
static_assert(sizeof(RECT) == 16);

struct SIZE {
    LONG cx;
    LONG cy;
};
static_assert(sizeof(SIZE) == 8);
