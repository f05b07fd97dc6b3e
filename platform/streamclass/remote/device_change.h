// What a client registered for device notifications hears from the device host.
#pragma once

#include <string>

#include "platform/kernel/types.h"

namespace streamclass::remote {

// A device interface that arrived (was enabled: its device started) or was removed (disabled:
// its device was unplugged or stopped).
struct DeviceChange {
    enum class Kind { kArrival, kRemoval };
    Kind kind = Kind::kArrival;
    std::string path;
    GUID interfaceClass{};
};

}  // namespace streamclass::remote
