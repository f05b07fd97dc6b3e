// Names of NTSTATUS values, for messages meant for people.
#pragma once

#include <string>

#include "platform/kernel/ntstatus.h"

namespace kernel {

// "STATUS_IO_TIMEOUT (0xC00000B5)", or just the number for a value without a name here.
std::string StatusText(NTSTATUS status);

}  // namespace kernel
