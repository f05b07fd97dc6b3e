// Decoding one camera frame: a complete baseline (or progressive) JPEG stream in memory becomes a
// picture of 3 bytes per pixel (blue, green, red), rows bottom-up without gaps.
#pragma once

#include "platform/kernel/types.h"

// Decode option bits (the low 7 bits of the configuration's nJpegFlag).
constexpr ULONG kDecodeMergedUpsampling = 0x04;  // one chroma pair serves two pixels as it is

// Returns 1 when the picture was decoded, 0 when the data could not be decoded. A frame that is
// not a three-component picture, or whose picture does not fit in `destinationLength` bytes,
// fails without writing anything; on any failure the rows decoded so far stay written. Data cut
// short decodes to the full picture with the missing part filled in, and counts as decoded. A frame
// of more scans than a real encoder writes fails as soon as the extra scans begin.
ULONG DecodeJpegFrame(UCHAR* destination, ULONG destinationLength, const UCHAR* source,
                      ULONG sourceLength, ULONG options);
