// The colour converter: 24-bit RGB video in, 32-bit RGB of the same size out, rows kept in the
// same order (a bottom-up picture stays bottom-up), into samples of its own pool.
#pragma once

#include "platform/com/unknown.h"
#include "platform/common/win_types.h"

namespace dshow {

HRESULT CreateColourConverter(IUnknown* outer, REFIID iid, void** object);

// Bytes of one row of a picture with `bitsPerPixel`, rows padded to 4 bytes as bitmaps are.
LONG BitmapStride(LONG width, int bitsPerPixel);
// Converts `height` rows of `width` BGR pixels (rows BitmapStride(width, 24) apart) into BGRX
// pixels with X = 0, rows width × 4 bytes apart.
void ConvertRgb24ToRgb32(const BYTE* source, BYTE* target, LONG width, LONG height);

}  // namespace dshow
