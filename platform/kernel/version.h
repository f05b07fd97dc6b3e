// The driver-model version the system reports.
#pragma once

#include "platform/kernel/types.h"

// TRUE when the system supports driver-model version major.minor (any version up to its own).
BOOLEAN IoIsWdmVersionAvailable(UCHAR majorVersion, UCHAR minorVersion);

namespace kernel {

// The version the system reports; 6.0 by default.
void SetWdmVersion(UCHAR majorVersion, UCHAR minorVersion);

}  // namespace kernel
