// Fixed-ratio resamplers for the picture sizes the camera does not send itself. Pictures are
// 3 bytes per pixel, rows without gaps, and the resamplers work on rows as stored, so they are
// indifferent to whether rows are top-down or bottom-up.
#pragma once

#include "platform/kernel/types.h"

constexpr ULONG kVgaWidth = 640;
constexpr ULONG kVgaHeight = 480;
constexpr ULONG kVgaPictureBytes = kVgaWidth * kVgaHeight * 3;  // 921600
constexpr ULONG kCifPictureBytes = 352 * 288 * 3;
constexpr ULONG kQcifPictureBytes = 176 * 144 * 3;
constexpr ULONG kSvgaPictureBytes = 800 * 600 * 3;
constexpr ULONG kDoubleVgaPictureBytes = 1280 * 960 * 3;

// From a 640 x 480 picture (kVgaPictureBytes at `vga`) to 352 x 288 / 176 x 144 at the start of
// `destination`, by dropping rows and columns around a fixed crop. False, with nothing written,
// when the destination is too small.
bool DownscaleVgaToCif(const UCHAR* vga, UCHAR* destination, ULONG destinationLength);
bool DownscaleVgaToQcif(const UCHAR* vga, UCHAR* destination, ULONG destinationLength);

// In place: the 640 x 480 picture at the start of `destination` becomes 800 x 600 (every fourth
// row and column repeated) or 1280 x 960 (every row and column doubled) at its start. False, with
// nothing changed, when the buffer cannot hold the result.
bool UpscaleVgaToSvga(UCHAR* destination, ULONG destinationLength);
bool DoubleVga(UCHAR* destination, ULONG destinationLength);
