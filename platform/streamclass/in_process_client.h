// The client interfaces implemented directly on the port, for clients in the device's process.
#pragma once

#include <memory>

#include "platform/streamclass/client.h"

namespace streamclass::detail {

class PortDevice;

std::unique_ptr<KsFilter> MakeInProcessFilter(std::shared_ptr<PortDevice> device);

}  // namespace streamclass::detail
