// The sensor configuration block, read from the device's registry key. Only the values the
// driver already acts on are here; the block grows with the configuration store.
#pragma once

#include "platform/kernel/types.h"

// Configuration state bits (CameraContext::configState).
constexpr ULONG kBlockLoaded = 0x01;
constexpr ULONG kSettingsLoaded = 0x02;

struct SensorConfiguration {
    UCHAR ResFlag;           // 0 to 6: the picture size the video pin offers first
    UCHAR VGATOCIFQCIFFlag;  // nonzero: 352 x 288 and 176 x 144 pictures are made from 640 x 480
                             // frames
    UCHAR nJpegFlag;         // JPEG decoder options
};
