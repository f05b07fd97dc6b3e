// Driver-wide variables: one set per loaded driver, shared by all of its devices.
#pragma once

#include "platform/kernel/types.h"

// Driver-model level of the system, set once at entry: 5 for version 6.0, 4 for 1.20, 3 for
// 1.10, 2 for 1.05, 1 for 1.0, 0 otherwise. Levels 1 and 2 are the two oldest systems.
extern ULONG WdmLevel;
// The two oldest systems: streams read into five raw buffers taken at open, and the JPEG decode
// uses merged upsampling.
inline bool OldestSystem() {
    return WdmLevel == 1 || WdmLevel == 2;
}
// Incremented at entry, decremented when a device is torn down.
extern LONG DeviceCount;
// Isochronous transfers kept in flight per stream; the stream record has room for 1 or 2.
extern ULONG IsoTransfersPerStream;
