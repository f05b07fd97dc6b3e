// What the other parts of the kernel need from the dispatcher.
#pragma once

#include "platform/kernel/dispatcher.h"

namespace kernel::dispatcher {

// Sets a dispatcher object's signal state and wakes its waiters (thread objects at their end).
void Signal(DISPATCHER_HEADER* header);

// Callers inside KeFlushQueuedDpcs right now (lets a test act once a flush is waiting).
int DpcFlushesWaiting();

}  // namespace kernel::dispatcher
