// The few user-mode Windows types that kernel-streaming layouts share with user mode: BOOL,
// DWORD, RECT and SIZE. They live here, not in a kernel-streaming header, so that user-mode
// stand-ins written later can include this header instead of declaring them a second time.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

using BOOL = std::int32_t;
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
