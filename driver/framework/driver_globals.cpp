/*
 * Defines the driver-wide variables, defaulting to two isochronous transfers per stream.
 */
#include "driver/framework/driver_globals.h"

ULONG WdmLevel = 0;
LONG DeviceCount = 0;
ULONG IsoTransfersPerStream = 2;
