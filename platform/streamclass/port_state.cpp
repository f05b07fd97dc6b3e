#include "platform/streamclass/port_state.h"

namespace streamclass::detail {

PortState& Port() {
    // Never destroyed: driver threads may still complete requests while the process exits.
    static PortState* state = new PortState;
    return *state;
}

}  // namespace streamclass::detail
