#include "platform/kernel/thread.h"

#include <atomic>
#include <thread>

#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/fault.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/object.h"

namespace {

// The thread object: the KTHREAD the package sees, and the references that keep it alive (one
// for the running thread, one per handle, one per ObReferenceObjectByHandle).
struct SystemThread {
    KTHREAD thread;  // first member: a KTHREAD* is a SystemThread*
    std::atomic<LONG> references{0};
};
static_assert(offsetof(SystemThread, thread) == 0);

// Thrown by PsTerminateSystemThread and caught at the thread's start, so that the thread's own
// frames unwind as they would on a normal return.
struct ThreadTermination {};

std::atomic<ULONG> runningThreads{0};
thread_local SystemThread* currentSystemThread = nullptr;
thread_local KTHREAD hostThread{DISPATCHER_HEADER{ThreadObject, {}, 0}, 8};

void Release(SystemThread* object) {
    if (object->references.fetch_sub(1) == 1) {
        delete object;
    }
}

void CloseThreadHandle(PVOID object) {
    Release(static_cast<SystemThread*>(object));
}

}  // namespace

NTSTATUS PsCreateSystemThread(HANDLE* threadHandle, ACCESS_MASK /*desiredAccess*/,
                              PVOID /*objectAttributes*/, HANDLE /*processHandle*/,
                              PVOID /*clientId*/, PKSTART_ROUTINE startRoutine,
                              PVOID startContext) {
    auto* object = new SystemThread{};
    object->thread.Header.Type = ThreadObject;
    object->thread.Priority = 8;
    object->references.store(2);  // the handle and the running thread
    *threadHandle = kernel::CreateHandle(object, ObjectKind::Thread, CloseThreadHandle);
    runningThreads.fetch_add(1);
    std::thread([object, startRoutine, startContext] {
        currentSystemThread = object;
        try {
            startRoutine(startContext);
        } catch (const ThreadTermination&) {
        }
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
            kernel::ReportFault("a system thread ended at a raised IRQL");
        }
        currentSystemThread = nullptr;
        runningThreads.fetch_sub(1);
        kernel::dispatcher::Signal(&object->thread.Header);
        Release(object);
    }).detach();
    return STATUS_SUCCESS;
}

void PsTerminateSystemThread(NTSTATUS /*exitStatus*/) {
    if (currentSystemThread == nullptr) {
        kernel::ReportFault("PsTerminateSystemThread outside a system thread");
    }
    throw ThreadTermination{};
}

PKTHREAD KeGetCurrentThread() {
    return currentSystemThread != nullptr ? &currentSystemThread->thread : &hostThread;
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
    const KPRIORITY previous = std::atomic_ref<KPRIORITY>(thread->Priority).exchange(priority);
    return previous;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK /*desiredAccess*/,
                                   PVOID /*objectType*/, KPROCESSOR_MODE /*accessMode*/,
                                   PVOID* object, PVOID /*handleInformation*/) {
    auto* thread = static_cast<SystemThread*>(kernel::LookupHandle(handle, ObjectKind::Thread));
    if (thread == nullptr) {
        *object = nullptr;
        return STATUS_INVALID_HANDLE;
    }
    thread->references.fetch_add(1);
    *object = &thread->thread;
    return STATUS_SUCCESS;
}

void ObDereferenceObject(PVOID object) {
    auto* thread = static_cast<KTHREAD*>(object);
    if (thread == nullptr || thread->Header.Type != ThreadObject || thread == &hostThread) {
        kernel::ReportFault("ObDereferenceObject of an object that was not referenced");
        return;
    }
    Release(reinterpret_cast<SystemThread*>(thread));
}

namespace kernel {

ULONG RunningSystemThreads() {
    return runningThreads.load();
}

}  // namespace kernel
