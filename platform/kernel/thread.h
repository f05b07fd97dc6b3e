// System threads. A thread object is a dispatcher object that becomes signalled when the thread
// ends; it lives until its last reference and its last handle are gone.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/ntstatus.h"

struct KTHREAD {
    DISPATCHER_HEADER Header;
    KPRIORITY Priority;
};
using PKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;

using PKSTART_ROUTINE = void (*)(PVOID startContext);

constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x001FFFFF;

// Starts `startRoutine(startContext)` on a new system thread at PASSIVE_LEVEL, priority 8.
NTSTATUS PsCreateSystemThread(HANDLE* threadHandle, ACCESS_MASK desiredAccess,
                              PVOID objectAttributes, HANDLE processHandle, PVOID clientId,
                              PKSTART_ROUTINE startRoutine, PVOID startContext);
// Ends the calling system thread (unwinds to the thread's start).
[[noreturn]] void PsTerminateSystemThread(NTSTATUS exitStatus);
PKTHREAD KeGetCurrentThread();
// Returns the previous priority. The priority is recorded; the host scheduler is not changed.
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);

namespace kernel {

// Number of system threads that have been created and not yet ended.
ULONG RunningSystemThreads();

}  // namespace kernel
