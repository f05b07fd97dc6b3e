// Faults of the kernel stand-in: what a real kernel would answer with a bug check (a wait at
// DISPATCH_LEVEL, a semaphore released past its limit, a request completed twice). By default a
// fault prints its message and aborts the process, so a test that causes one fails loudly; a test
// that checks the detection itself installs a handler that records the message instead.
#pragma once

#include <functional>
#include <string>

namespace kernel {

using FaultHandler = std::function<void(const std::string& message)>;

// Reports a fault. Returns only when a handler is installed and returns.
void ReportFault(const std::string& message);

// Installs `handler` (an empty one restores the default abort) and returns the previous handler.
FaultHandler SetFaultHandler(FaultHandler handler);

}  // namespace kernel
