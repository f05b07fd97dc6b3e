// Bridge registers the driver addresses by number.
#pragma once

#include "platform/kernel/types.h"

constexpr UCHAR kRegChipId = 0x06;    // identity of the bridge; bit 3: video formats available
constexpr UCHAR kRegSizeCode = 0x07;  // low nibble: sensor type (read only); high nibble: size code
constexpr UCHAR kRegHeaderControl = 0x12;  // bit 0: frames come without their JPEG header
constexpr UCHAR kRegOutputFormat = 0x13;
constexpr UCHAR kRegWindowTable = 0xB3;  // eight registers 0xB3 to 0xBA
