// The JPEG header the driver puts in front of Motion-JPEG frames when the camera sends them
// without one: the camera's fixed tables, the quantization tables scaled by the frame's quality
// value and the frame size of the format.
#pragma once

#include "platform/kernel/types.h"

constexpr ULONG kMjpegHeaderBytes = 638;

// Writes the header for a frame of quality `quality` (0 to 31; 4 gives the base tables) at the
// format index's size (0 to 4; anything else is a 640 x 480 frame).
void BuildMjpegHeader(UCHAR* header, ULONG formatIndex, UCHAR quality);

// One quantization value scaled by the quality: base x quality / 4 rounded half up, from 1 to 255.
UCHAR ScaleQuantization(UCHAR base, UCHAR quality);
