// Whether the registry of the current system root can take the writes a program is about to
// make, and which of its writes the store refused: for tools that must tell their user rather
// than lose a value without a word.
#pragma once

#include <chrono>
#include <functional>

#include "platform/registry/winerror.h"

namespace registry {

// ERROR_SUCCESS when a write could start now; else why not: ERROR_WRITE_PROTECT (a read-only
// system root), ERROR_BUSY (another process still holds the write lock after `wait`; `waiting`
// is called once, before the wait begins), ERROR_DISK_FULL (the file system of the system root has
// less room than a command's writes may need), ERROR_BADDB (damaged), ERROR_REGISTRY_IO_FAILED.
// Nothing is written.
LONG CheckStoreWritable(std::chrono::milliseconds wait, const std::function<void()>& waiting);

// The Win32 error of the last write in this process that the store refused (read-only, busy,
// full, damaged, input/output error) since the previous call, or ERROR_SUCCESS.
LONG TakeWriteFailure();

}  // namespace registry
