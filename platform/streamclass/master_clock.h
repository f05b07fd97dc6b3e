// Master clocks clients give pins, under the handles the minidriver is told about.
#pragma once

#include <memory>

#include "platform/streamclass/client.h"

namespace streamclass::detail {

HANDLE RegisterMasterClock(std::shared_ptr<KsClock> clock);
// Unknown or null handles are ignored.
void UnregisterMasterClock(HANDLE handle);

}  // namespace streamclass::detail
