// Debug output. The package writes no log; DbgPrint text is kept in a buffer that tests read.
#pragma once

#include <string>

#include "platform/kernel/types.h"

ULONG DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace kernel::debug {

// Everything printed since the last call, and clears it.
std::string TakeOutput();

}  // namespace kernel::debug
