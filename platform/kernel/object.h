// Object handles and reference counting: ZwClose closes any kernel handle (a thread, a registry
// key), ObReferenceObjectByHandle turns a handle into a referenced object pointer.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

enum class ObjectKind : ULONG { Thread = 1, Key = 2 };

namespace kernel {

// What an object type does when its last handle is closed.
using CloseRoutine = void (*)(PVOID object);

// Enters `object` into the handle table. `close` runs when the handle is closed.
HANDLE CreateHandle(PVOID object, ObjectKind kind, CloseRoutine close);
// The object behind `handle` if it is of `kind`, else nullptr.
PVOID LookupHandle(HANDLE handle, ObjectKind kind);
// Number of open handles (tests check that none is left open).
ULONG OpenHandleCount();

}  // namespace kernel

NTSTATUS ZwClose(HANDLE handle);

// Only thread handles are referenced this way in the package; `objectType` may be nullptr.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, PVOID objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   PVOID handleInformation);
void ObDereferenceObject(PVOID object);
#define ObfDereferenceObject ObDereferenceObject
